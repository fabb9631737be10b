#include "sheet/ParallelDeflate.h"

#include <zlib.h>

#include <algorithm>
#include <exception>
#include <new>

#include "statement/Parallel.h"

namespace sheet {
namespace {

constexpr int kLevel = 6;  // zlib's default, as pigz -6
constexpr int kRawWindowBits = -15;
constexpr int kMemLevel = 8;
constexpr std::size_t kWindow = std::size_t{1} << 15;  // how far back deflate reaches: all priming can give
constexpr std::size_t kMostIn = std::size_t{1} << 30;  // what zlib takes at a time (its counts are 32-bit)

const Bytef* BytesOf(std::string_view text) {
    return reinterpret_cast<const Bytef*>(text.data());
}

std::string_view LastOf(std::string_view text, std::size_t most) {
    return text.substr(text.size() - std::min(text.size(), most));
}

// A thread's deflate state, made once and reset for each block.
class Deflater {
public:
    Deflater() = default;
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    ~Deflater() {
        if (ready_) deflateEnd(&z_);
    }

    // Deflates `in`, primed with `dictionary` (the input just before it),
    // into `out`, ending in a sync flush or, with `finish`, the stream's end.
    // Throws std::bad_alloc when zlib has no memory for it.
    void Run(std::string_view dictionary, std::string_view in, bool finish, std::string& out) {
        if (!ready_) {
            if (deflateInit2(&z_, kLevel, Z_DEFLATED, kRawWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
                throw std::bad_alloc();
            ready_ = true;
        } else if (deflateReset(&z_) != Z_OK) {
            throw std::bad_alloc();
        }
        dictionary = LastOf(dictionary, kWindow);
        if (!dictionary.empty() &&
            deflateSetDictionary(&z_, BytesOf(dictionary), static_cast<uInt>(dictionary.size())) != Z_OK)
            throw std::bad_alloc();
        const int flush = finish ? Z_FINISH : Z_SYNC_FLUSH;
        out.resize(deflateBound(&z_, static_cast<uLong>(std::min(in.size(), kMostIn))) + 64);
        std::size_t used = 0;
        for (;;) {
            const std::size_t piece = std::min(in.size(), kMostIn);
            const bool lastPiece = piece == in.size();
            z_.next_in = const_cast<Bytef*>(BytesOf(in));
            z_.avail_in = static_cast<uInt>(piece);
            int result;
            // Again while the output filled up, or the stream's end is not out yet.
            do {
                if (used == out.size()) out.resize(out.size() * 2);
                z_.next_out = reinterpret_cast<Bytef*>(out.data() + used);
                z_.avail_out = static_cast<uInt>(std::min(out.size() - used, kMostIn));
                result = deflate(&z_, lastPiece ? flush : Z_NO_FLUSH);
                used = static_cast<std::size_t>(reinterpret_cast<char*>(z_.next_out) - out.data());
                if (result == Z_STREAM_ERROR) throw std::bad_alloc();
            } while (z_.avail_out == 0 || (lastPiece && finish && result != Z_STREAM_END));
            in.remove_prefix(piece);
            if (lastPiece) break;
        }
        out.resize(used);
    }

private:
    z_stream z_{};
    bool ready_ = false;
};

// A thread's state and buffers for the blocks it makes.
struct Scratch {
    Deflater deflater;
    Text input;
    Text before;         // the previous block's tail
    std::string output;  // room for the most a block can become, of which done.bytes keeps a copy
};

Scratch& ThreadScratch() {
    thread_local Scratch scratch;
    return scratch;
}

}  // namespace

void ParallelDeflate::Add(std::size_t blocks, const Source& source, const Sink& sink) {
    if (blocks == 0) return;
    if (done_.size() < blocks) done_.resize(blocks);
    statement::ParallelEach(blocks, [&](std::size_t i) {
        Done& done = done_[i];
        done.error = nullptr;
        try {
            Scratch& scratch = ThreadScratch();
            auto made = [&](std::size_t block, bool tail, Text& buffer) {
                buffer.Clear();
                source(block, tail, buffer);
                return buffer.View();
            };
            const std::string_view input = made(i, false, scratch.input);
            const std::string_view before = i == 0 ? std::string_view(tail_) : made(i - 1, true, scratch.before);
            scratch.deflater.Run(before, input, false, scratch.output);
            done.bytes.assign(scratch.output);
            done.crc = static_cast<std::uint32_t>(crc32_z(0, BytesOf(input), input.size()));
            done.size = input.size();
            // The next call's first block is primed as the next block here would be.
            if (i + 1 == blocks) nextTail_.assign(LastOf(made(i, true, scratch.before), kWindow));
        } catch (...) {
            done.error = std::current_exception();
        }
    });
    for (std::size_t i = 0; i < blocks; ++i) {
        if (done_[i].error) std::rethrow_exception(done_[i].error);
    }
    tail_.swap(nextTail_);
    for (std::size_t i = 0; i < blocks; ++i) {
        sink(done_[i].bytes);
        crc_ = static_cast<std::uint32_t>(crc32_combine(crc_, done_[i].crc, static_cast<z_off_t>(done_[i].size)));
        size_ += done_[i].size;
    }
}

void ParallelDeflate::Finish(std::string_view last, const Sink& sink) {
    std::string bytes;
    ThreadScratch().deflater.Run(tail_, last, true, bytes);
    sink(bytes);
    crc_ = static_cast<std::uint32_t>(
        crc32_combine(crc_, crc32_z(0, BytesOf(last), last.size()), static_cast<z_off_t>(last.size())));
    size_ += last.size();
    tail_.clear();
}

}  // namespace sheet
