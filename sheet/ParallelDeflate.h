#pragma once
// One raw deflate stream made on the core's pool, block by block, the way
// pigz makes one: each block is deflated on its own, primed with the input
// just before it, and ends in a sync flush, which leaves the stream at a
// byte boundary, so that the blocks' outputs joined in order are the stream.
// The CRC-32 of all the input is combined from the blocks'. Where the input
// is cut into blocks is the caller's choice; the bytes made depend on that
// alone, never on how many threads the pool has.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sheet/Text.h"

namespace sheet {

class ParallelDeflate {
public:
    // Writes the input of block `block` into `buffer`, which comes empty
    // (and keeps its room from call to call). With `tail`, only some last
    // part of the block's input, for priming the block after it: up to
    // 32 KiB of it are used. Runs on the pool: changes nothing but `buffer`,
    // the same for the same block.
    using Source = std::function<void(std::size_t block, bool tail, Text& buffer)>;
    // Gets the compressed bytes, in stream order; may throw, which ends the
    // call it came from.
    using Sink = std::function<void(std::string_view)>;

    // Makes and deflates `blocks` blocks, which continue the stream in order,
    // and hands their output to `sink`. Throws what `source` throws, or
    // std::bad_alloc.
    void Add(std::size_t blocks, const Source& source, const Sink& sink);
    // Deflates `last` and ends the stream.
    void Finish(std::string_view last, const Sink& sink);

    // The CRC-32 and size of the input since the stream began, Finish's
    // included.
    std::uint32_t Crc() const noexcept { return crc_; }
    std::uint64_t Size() const noexcept { return size_; }
    // Begins a new stream, its first block unprimed: whatever comes before
    // it in the entry is not deflated here.
    void Restart() noexcept {
        tail_.clear();
        crc_ = 0;
        size_ = 0;
    }

private:
    struct Done {
        std::string bytes;
        std::uint32_t crc = 0;
        std::size_t size = 0;
        std::exception_ptr error;
    };

    std::string tail_;  // the end of the last block's input, to prime the next block
    std::string nextTail_;
    std::vector<Done> done_;
    std::uint32_t crc_ = 0;
    std::uint64_t size_ = 0;
};

}  // namespace sheet
