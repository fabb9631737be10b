#pragma once
// The statement file: a headerless sequence of 48-byte records, one per
// employee, in table order; Schema.h lays out the record. A trailing fragment
// shorter than a record is never read.

#include <sys/stat.h>
#include <sys/types.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "statement/Errors.h"
#include "statement/Schema.h"

namespace statement {

struct TStatementRecord {
    static constexpr std::size_t kSize = kRecordSize;
    static constexpr std::size_t kNameSize = kNameField.size;

    std::int32_t Number = 0;
    std::uint8_t NameLength = 0;
    char Name[kNameSize] = {};
    std::int32_t Grade = 0;
    double Coefficient = 0;
    double Accrued = 0;
};

void EncodeRecord(const TStatementRecord& record, unsigned char* out);
TStatementRecord DecodeRecord(const unsigned char* in);

// True for a signalling NaN: the quiet bit (51) clear, a payload non-zero.
inline bool IsSignallingNaN(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const std::uint64_t exponent = (bits >> 52) & 0x7FF;
    const std::uint64_t payload = bits & ((1ull << 52) - 1);
    return exponent == 0x7FF && payload != 0 && (payload & (1ull << 51)) == 0;
}

// The operating-system calls the file layer makes, one virtual per call, so
// that tests can make any one of them fail. Each returns what the POSIX call
// returns, with errno set on failure; `folder` arguments are descriptors of
// folders as openat(2) takes them (AT_FDCWD included).
class FileOps {
public:
    virtual ~FileOps() = default;
    virtual int Open(const char* path, int flags, mode_t mode);
    virtual int OpenAt(int folder, const char* name, int flags, mode_t mode);
    virtual ssize_t Read(int fd, void* buffer, std::size_t size);
    virtual ssize_t ReadAt(int fd, void* buffer, std::size_t size, off_t offset);
    virtual ssize_t Write(int fd, const void* buffer, std::size_t size);
    virtual int Stat(const char* path, struct stat* info);
    virtual int Fstat(int fd, struct stat* info);
    virtual ssize_t Readlink(const char* path, char* buffer, std::size_t size);
    virtual int Fchmod(int fd, mode_t mode);
    virtual int Fcntl(int fd, int command, int argument);
    virtual int Flock(int fd, int operation);
    virtual int Fsync(int fd);
    virtual int Dup(int fd);
    // Starts writing bytes [offset, offset + size) of `fd` to disk without
    // waiting (sync_file_range): a hint, whose failure loses nothing, that
    // leaves the final Fsync less to wait for.
    virtual int StartWriteback(int fd, off_t offset, off_t size);
    virtual int Close(int fd);
    virtual int LinkAt(int fromFolder, const char* from, int toFolder, const char* to, int flags);
    virtual int RenameAt(int folder, const char* from, const char* to);
    virtual int UnlinkAt(int folder, const char* name);
    // The names in a folder, "." and ".." left out; empty when it cannot be
    // read.
    virtual std::vector<std::string> FolderEntries(int folder);

    static FileOps& System();
};

// The I/O error for an errno of opening or creating `path`: 2 a missing
// file, 3 a missing folder or a bad or overlong name, 4 too many open files,
// 5 no permission or a read-only file or file system or a folder in place of
// the file; otherwise as WriteErrorOf. `ops` is asked whether the folder of
// `path` exists.
InOutError IoErrorOf(int error, const std::string& path, FileOps& ops = FileOps::System());

// The I/O error for an errno of writing, syncing or closing: 101 "Disk full"
// for a full disk, a full quota or the file-size limit, any other "I/O error"
// with errno's number (EIO: "I/O error 5").
InOutError WriteErrorOf(int error);

// Reads a statement file block by block. Throws InOutError.
class StatementReader {
public:
    // Opens an existing file for reading and writing, as the open command
    // always has: a read-only file cannot be opened.
    StatementReader(const std::string& path, FileOps& ops = FileOps::System());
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
    // delivers a fragment or nothing before its end throws InOutError(100),
    // a failing read its errno's I/O error ("I/O error 5" for EIO), once the
    // whole records before it have been returned; every later call throws
    // the same.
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

// Writes a statement file so that a failure never destroys the file it
// replaces. The path is opened the way a plain create would open it, links
// followed: what cannot be opened fails at once with the open's error (a FIFO
// without a reader included, so nothing blocks), and an existing target that
// is not a regular file (a device, a FIFO with a reader) is written in place.
// Otherwise the records go to a nameless file in the target's folder (a
// named ".statement-XXXXXX.tmp" where the file system has no nameless files
// or /proc cannot link them), which is synced and only then linked or
// renamed over the target; the name a link points at is the one replaced, so
// the link stays. A temporary left by a killed save is removed by the next
// save to that folder. Throws InOutError.
class StatementWriter {
public:
    StatementWriter(const std::string& path, FileOps& ops = FileOps::System());
    // Writes straight to the stream `fd` (standard output, say), which it
    // does not close; Commit only flushes.
    explicit StatementWriter(int fd, FileOps& ops = FileOps::System());
    ~StatementWriter();  // an uncommitted file is removed
    StatementWriter(const StatementWriter&) = delete;
    StatementWriter& operator=(const StatementWriter&) = delete;

    void Write(const TStatementRecord& record);
    // `count` records already encoded by EncodeRecord.
    void WriteEncoded(const unsigned char* records, std::size_t count);

    // Flushes, syncs and puts the file into place.
    void Commit();

    // Whether `name` is one of the writer's temporary names.
    static bool IsTemporaryName(std::string_view name);

private:
    void OpenTemporary();
    void RemoveStaleTemporaries() noexcept;
    int Link(int fd, const std::string& name);
    void Flush();
    void WriteOut(const unsigned char* data, std::size_t size);
    void Discard() noexcept;

    FileOps& ops_;
    int fd_ = -1;
    int folder_ = -1;        // the target's folder; -1 when written in place
    std::string target_;     // the target's path, links followed
    std::string name_;       // the target's name in that folder
    std::string temporary_;  // the temporary's name there, while it has one
    bool nameless_ = false;  // the temporary has no name yet
    bool replaces_ = false;  // a regular file of that name exists
    std::unique_ptr<unsigned char[]> buffer_;
    std::size_t used_ = 0;
    std::uint64_t written_ = 0;    // bytes written to the file so far
    std::uint64_t writeback_ = 0;  // bytes whose writeback has been started
    bool stream_ = false;
};

}  // namespace statement
