#pragma once
// Where statement-tool's tables go: a large buffer written to standard output
// or to a file put in place only once it is complete, and the selection's
// lines kept to the end of a run. Rows are written on the pool into
// sheet::Text buffers.

#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sheet/Text.h"
#include "statement/Errors.h"
#include "statement/ReplacingFile.h"

namespace tool {

// A failed write of the table: `file` is the output file, empty for
// standard output (where no file of the command's is to blame).
class OutputError : public statement::InOutError {
public:
    OutputError(const statement::InOutError& error, std::string file)
        : statement::InOutError(error), file(std::move(file)) {}
    std::string file;
};

// A descriptor through one large buffer, written in whole blocks. A failed
// write throws OutputError: a full disk is "Disk full", a closed or broken
// pipe its I/O error.
class Output {
public:
    static constexpr std::size_t kBlock = 1u << 20;
    static constexpr std::size_t kDirect = 1u << 15;

    explicit Output(int fd, std::string file = {}) : fd_(fd), file_(std::move(file)), buffer_(new char[kBlock]) {}

    void Append(std::string_view text) {
        if (text.empty()) return;  // an empty view may have no data at all
        if (used_ + text.size() > kBlock || (text.size() >= kDirect && used_ > 0)) Flush();
        if (text.size() >= kDirect) {  // large parts go straight out, uncopied
            WriteAll(text.data(), text.size());
            return;
        }
        std::memcpy(buffer_.get() + used_, text.data(), text.size());
        used_ += text.size();
    }
    // Windows-1251 text, as UTF-8.
    void AppendUtf8(std::string_view text);

    void Flush() {
        const std::size_t used = used_;
        used_ = 0;
        WriteAll(buffer_.get(), used);
    }
    // Forgets what is not written yet.
    void Drop() noexcept { used_ = 0; }

    // Sends the descriptor elsewhere (a file of the command's); what is
    // buffered goes there too.
    void Redirect(int fd, std::string file) {
        fd_ = fd;
        file_ = std::move(file);
    }

private:
    void WriteAll(const char* data, std::size_t size) const;

    int fd_;
    std::string file_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
};

// An output the tool will not write: `text` (UTF-8, for the error line)
// says why, `file` is the output's path.
class OutputRefused : public std::runtime_error {
public:
    OutputRefused(const std::string& text, std::string file) : std::runtime_error(text), file(std::move(file)) {}
    std::string file;
};

// A file told apart from every other by its device and inode.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};
// The identity of the regular file `path` names ("-": standard input's),
// links followed, or of the one open as `fd`; none for anything else, or
// what cannot be looked at.
std::optional<FileId> RegularFileId(const std::string& path);
std::optional<FileId> RegularFileId(int fd);

// Throws OutputRefused when standard output is the regular file `reading`
// (`what`: "the statement", "the table"): what a command wrote there would go
// into the file it is reading, as "show a.dat >> a.dat" would.
void RefuseStandardOutputInto(std::optional<FileId> reading, std::string_view what);

// The --output file, written as a save writes its statement file (a
// statement::ReplacingFile: in place only once complete, links followed, a
// file its user may not write refused, a temporary left by a killed run
// removed by the next). It never replaces `reading`, the statement the
// command reads, through whatever name or link: that is refused before
// anything is written, as is a FIFO nobody reads. Throws OutputError or
// OutputRefused naming `path`.
class OutputFile {
public:
    explicit OutputFile(const std::string& path, std::optional<FileId> reading = std::nullopt);

    // Where to write: a seekable file, or the target itself when written in place.
    int Descriptor() const noexcept { return file_->Descriptor(); }

    // Syncs the file and puts it into place.
    void Commit();

private:
    std::string path_;  // as given, for messages
    std::optional<statement::ReplacingFile> file_;
};

// The buffer rows are written into, shared with the XLSX writer.
using sheet::Text;

// Room for the kept lines of all chunks: blocks handed out one after
// another from large regions that ask for huge pages, so that the kept half
// of a statement faults in 2 MiB at a time rather than 4 KiB.
class KeptStore {
public:
    static constexpr std::size_t kBlock = std::size_t{1} << 18;

    KeptStore() = default;
    KeptStore(const KeptStore&) = delete;
    KeptStore& operator=(const KeptStore&) = delete;
    ~KeptStore();

    // A block of kBlock bytes, or of `bytes` if more; safe from any thread.
    char* Block(std::size_t bytes);

private:
    static constexpr std::size_t kRegion = std::size_t{64} << 20;  // address space only, until written
    struct Region {
        char* start;
        std::size_t size;
    };
    std::mutex mutex_;
    std::vector<Region> regions_;
    char* next_ = nullptr;
    char* end_ = nullptr;
};

// Lines kept to the end of a run (the selection's), written on the pool by
// one chunk after another into blocks that never move, and handed over in
// row order with Keep, which only records where they lie. Each on cache
// lines of its own: every selected row writes to one.
class alignas(64) KeptLines {
public:
    explicit KeptLines(KeptStore& store) : store_(store) {}

    void Append(std::string_view line) {
        if (used_ + line.size() > capacity_) {
            capacity_ = std::max(KeptStore::kBlock, line.size());
            block_ = store_.Block(capacity_);
            used_ = 0;
            pending_.emplace_back(block_, 0);
        } else if (pending_.empty()) {
            pending_.emplace_back(block_ + used_, 0);
        }
        std::memcpy(block_ + used_, line.data(), line.size());
        used_ += line.size();
        pending_.back() = std::string_view(pending_.back().data(), pending_.back().size() + line.size());
    }
    // The lines appended since the last Keep or Drop, to `ordered`.
    void Keep(std::vector<std::string_view>& ordered) {
        ordered.insert(ordered.end(), pending_.begin(), pending_.end());
        pending_.clear();
    }
    void Drop() { pending_.clear(); }

private:
    KeptStore& store_;
    char* block_ = nullptr;
    std::size_t used_ = 0;
    std::size_t capacity_ = 0;
    std::vector<std::string_view> pending_;
};

}  // namespace tool
