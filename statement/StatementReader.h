#pragma once
// Reading a statement file, or a stream of its records, whole records only:
// a trailing fragment shorter than a record is never read.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "statement/FileOps.h"
#include "statement/StatementRecord.h"

namespace statement {

// Reads a statement file block by block. Throws InOutError.
class StatementReader {
public:
    // How a file is opened: for reading and writing, as the window's open
    // command always has, so that a file the user cannot write cannot be
    // opened; or for reading alone, for a reader that only reads (a
    // read-only share, someone else's readable file).
    enum class Access { kReadWrite, kReadOnly };

    // Opens an existing file for reading and writing (Access::kReadWrite).
    StatementReader(const std::string& path, FileOps& ops = FileOps::System());
    // Opens an existing file with `access`. A FIFO is not waited on for a
    // writer.
    StatementReader(const std::string& path, Access access, FileOps& ops = FileOps::System());
    // Reads the stream `fd` (standard input, say) to its end; a trailing
    // fragment is ignored as in a file. The descriptor is not closed.
    explicit StatementReader(int fd, FileOps& ops = FileOps::System());
    ~StatementReader();
    StatementReader(const StatementReader&) = delete;
    StatementReader& operator=(const StatementReader&) = delete;

    // Whole records in the file when it was opened; 0 for a stream.
    std::uint64_t RecordCount() const noexcept { return stream_ ? 0 : records_; }

    // Up to `most` next records as raw bytes into `out` (room for
    // most * 48 bytes); returns how many whole records arrived. A file that
    // delivers a fragment or nothing before its end throws the I/O error
    // kReadBeyondEndOfFile, a failing read its errno's I/O error ("I/O error
    // 5" for EIO), once the whole records before it have been returned; every
    // later call throws the same.
    std::size_t ReadBlock(unsigned char* out, std::size_t most);

    // Records [first, first + count) of a file (not a stream) into `out`,
    // without moving the file position, so several threads may read at
    // once; returns how many whole records arrived: fewer when the file has
    // shrunk or a read failed after some had. Throws the errno's I/O error
    // when reading fails before a whole record arrived.
    std::size_t ReadAt(std::uint64_t first, std::size_t count, unsigned char* out) const;
    bool IsStream() const noexcept { return stream_; }

    // Closes the file; throws WriteErrorOf's error when closing fails. The destructor
    // closes a file still open, ignoring errors.
    void Close();

private:
    FileOps& ops_;
    int fd_ = -1;
    std::uint64_t records_ = 0;
    std::uint64_t read_ = 0;
    std::exception_ptr failure_;  // what every read after a failed one throws
    bool stream_ = false;
    bool owned_ = true;
};

// The records of a RowJob's rows.
class RecordSource {
public:
    enum class Reading {
        kInChunks,   // each chunk reads its own records, on the pool (a stream cannot)
        kInWindows,  // a window at a time on the calling thread, in file order
    };
    explicit RecordSource(StatementReader& reader, Reading reading = Reading::kInChunks)
        : reader_(reader), inWindows_(reading == Reading::kInWindows || reader.IsStream()) {}

    // The records one chunk reads for itself.
    struct Chunk {
        std::vector<unsigned char> bytes;
        std::size_t first = 0;
        std::size_t ready = 0;     // rows from `first` whose bytes arrived
        std::exception_ptr error;  // for the rows past `ready`
    };

    // RowJob::fetch.
    std::size_t Fetch(std::size_t first, std::size_t most);
    // RowJob::start: a file's rows [begin, end) into `chunk`.
    void Start(Chunk& chunk, std::size_t begin, std::size_t end) const;
    // Row `row` of the chunk being run; throws InOutError for a row that
    // could not be read.
    TStatementRecord Record(const Chunk& chunk, std::size_t row) const;

private:
    StatementReader& reader_;
    bool inWindows_;
    // Left uninitialised: a small file touches only the pages it fills.
    std::unique_ptr<unsigned char[]> window_;
    std::size_t windowSize_ = 0;
    std::size_t first_ = 0;
};

}  // namespace statement
