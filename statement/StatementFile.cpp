/*
 * Converts 48-byte records between memory and their fixed byte layout, reads them in sequence or
 * by position, and writes them to a stream or a replacement file. RecordSource lies between a
 * reader and a chunked run: Fetch settles how many rows come next, Start prepares one chunk, and
 * Record decodes a row from the shared window or the chunk's own bytes. A path writer collects
 * records in a block buffer and a temporary file, and the target changes only when Commit renames
 * that file over it. System calls that fail are turned into InOutError from errno, which must
 * therefore be saved before any cleanup call.
 */
#include "statement/StatementFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <random>

#include "statement/Errors.h"

namespace statement {
namespace {

constexpr std::size_t kBlockRecords = 1365;  // about 64 KiB a block
// A whole number of records, 1365 * 48 = 65520 bytes. Since the buffer is filled in whole records
// too, it becomes exactly full, which is what the writer's `used_ == kBlockBytes` tests depend on.
constexpr std::size_t kBlockBytes = kBlockRecords * TStatementRecord::kSize;

// Lowest byte first whatever the machine's own order: 0x01020304 is stored as 04 03 02 01.
void Put32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void Put64(unsigned char* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
// Little-endian loads: one move on a little-endian machine, bytes
// assembled in order elsewhere.
std::uint32_t Get32(const unsigned char* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
std::uint64_t Get64(const unsigned char* p) {
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// "a/b.dat" gives "a", "/b.dat" gives "/", and a bare "b.dat" gives ".", so the result can always
// be opened or prefixed as a folder.
std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// `out` must have room for kSize bytes. Clearing them first gives the gaps and the unused tail of
// the name a fixed value, so equal records encode to equal bytes and no stale memory reaches the
// file.
void EncodeRecord(const TStatementRecord& record, unsigned char* out) {
    std::memset(out, 0, TStatementRecord::kSize);
    Put32(out + 0, static_cast<std::uint32_t>(record.Number));
    // The cap keeps the copy inside the name field, and the length byte stored agrees with what
    // was copied.
    const std::size_t length =
        record.NameLength > TStatementRecord::kNameSize ? TStatementRecord::kNameSize : record.NameLength;
    out[4] = static_cast<unsigned char>(length);
    std::memcpy(out + 5, record.Name, length);
    Put32(out + 28, static_cast<std::uint32_t>(record.Grade));
    Put64(out + 32, std::bit_cast<std::uint64_t>(record.Coefficient));
    Put64(out + 40, std::bit_cast<std::uint64_t>(record.Accrued));
}

// The whole name field is copied and the length byte is kept as stored, without the cap that
// EncodeRecord applies. The doubles are taken over bit for bit.
TStatementRecord DecodeRecord(const unsigned char* in) {
    TStatementRecord record;
    record.Number = static_cast<std::int32_t>(Get32(in + 0));
    record.NameLength = in[4];
    std::memcpy(record.Name, in + 5, TStatementRecord::kNameSize);
    record.Grade = static_cast<std::int32_t>(Get32(in + 28));
    record.Coefficient = std::bit_cast<double>(Get64(in + 32));
    record.Accrued = std::bit_cast<double>(Get64(in + 40));
    return record;
}

// These wrappers pass results and errno through unchanged; retrying after EINTR and continuing
// short transfers is left to the callers.
int FileOps::Open(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}
ssize_t FileOps::Read(int fd, void* buffer, std::size_t size) {
    return ::read(fd, buffer, size);
}
ssize_t FileOps::ReadAt(int fd, void* buffer, std::size_t size, off_t offset) {
    return ::pread(fd, buffer, size, offset);
}
ssize_t FileOps::Write(int fd, const void* buffer, std::size_t size) {
    return ::write(fd, buffer, size);
}
int FileOps::Fstat(int fd, struct stat* info) {
    return ::fstat(fd, info);
}
int FileOps::Fchmod(int fd, mode_t mode) {
    return ::fchmod(fd, mode);
}
int FileOps::Fsync(int fd) {
    return ::fsync(fd);
}
int FileOps::Close(int fd) {
    return ::close(fd);
}
int FileOps::Rename(const char* from, const char* to) {
    return ::rename(from, to);
}
int FileOps::Unlink(const char* path) {
    return ::unlink(path);
}

FileOps& FileOps::System() {
    static FileOps ops;
    return ops;
}

// Takes the error by value because the folder check below makes a system call of its own, which
// may overwrite errno.
int IoCodeOf(int error, const std::string& path) {
    switch (error) {
        case ENOENT:
            // For "/data/a.dat" the code is 2 if /data is a folder and 3 if it is not. An empty
            // path needs its own test: FolderOf turns it into ".", which would otherwise pass as
            // an existing folder.
            return IsFolder(FolderOf(path)) && !path.empty() ? 2 : 3;
        case ENOTDIR:
        case ENAMETOOLONG:
        case EINVAL:
        case ELOOP:
            return 3;
        case EMFILE:
        case ENFILE:
            return 4;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY:
            return 5;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return 101;
        default:
            return error;
    }
}

// --- reading ---------------------------------------------------------------

StatementReader::StatementReader(const std::string& path, FileOps& ops) : ops_(ops) {
    // Opening for both directions means that a file without write permission is refused here, with
    // code 5, although the reader only reads.
    fd_ = ops_.Open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd_ < 0) throw InOutError(IoCodeOf(errno, path));
    struct stat info {};
    if (ops_.Fstat(fd_, &info) != 0) {
        const int error = errno;
        // The destructor does not run when a constructor throws, so the descriptor has to be
        // closed by hand.
        ops_.Close(fd_);
        fd_ = -1;
        throw InOutError(IoCodeOf(error, path));
    }
    if (S_ISDIR(info.st_mode)) {
        ops_.Close(fd_);
        fd_ = -1;
        throw InOutError(5);
    }
    // The division drops a trailing fragment: a file of 100 bytes counts as 2 records, and its
    // last 4 bytes are not read.
    records_ = static_cast<std::uint64_t>(info.st_size) / TStatementRecord::kSize;
}

// A stream's length is unknown, so the count starts at the maximum and ReadBlock lowers it at the
// end of input. The descriptor remains the caller's to close.
StatementReader::StatementReader(int fd, FileOps& ops)
    : ops_(ops), fd_(fd), records_(UINT64_MAX), stream_(true), owned_(false) {}

StatementReader::~StatementReader() {
    if (fd_ >= 0 && owned_) ops_.Close(fd_);
}

// Returns the number of whole records placed in `out`, 0 at the end. It loops because one read may
// bring less than asked, as a pipe often does. If 4 records of a file are wanted and it ends after
// 100 bytes, this call returns 2 and the next throws code 100.
std::size_t StatementReader::ReadBlock(unsigned char* out, std::size_t most) {
    if (most == 0 || read_ >= records_) return 0;
    if (failed_) throw InOutError(100);
    const std::uint64_t left = records_ - read_;
    const std::size_t want = (left < most ? static_cast<std::size_t>(left) : most) * TStatementRecord::kSize;
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n = ops_.Read(fd_, out + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw InOutError(errno == EIO ? 100 : errno);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    const std::size_t whole = got / TStatementRecord::kSize;
    read_ += whole;
    if (got < want && stream_) {
        records_ = read_;  // the end of the stream; a fragment is never read
    } else if (got < want) {
        // The file ended early: deliver what came whole, fail on the next call.
        failed_ = true;
        if (whole == 0) throw InOutError(100);
    }
    return whole;
}

// Reads at an explicit offset and leaves both the descriptor's position and `read_` alone, so
// calls for different ranges don't disturb each other or ReadBlock. Reaching the end of the file
// is no error here: the count returned is just smaller.
std::size_t StatementReader::ReadAt(std::uint64_t first, std::size_t count, unsigned char* out) const {
    const std::size_t want = count * TStatementRecord::kSize;
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n =
            ops_.ReadAt(fd_, out + got, want - got, static_cast<off_t>(first * TStatementRecord::kSize + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw InOutError(errno == EIO ? 100 : errno);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got / TStatementRecord::kSize;
}

void StatementReader::Close() {
    if (fd_ < 0 || !owned_) return;
    const int fd = fd_;
    // Forgotten before the call, so that the destructor doesn't close the same number again if
    // this throws.
    fd_ = -1;
    if (ops_.Close(fd) != 0) throw InOutError(errno);
}

// Without windows nothing is read yet, only counted: with 12 records, first 10 and most 8 give 2.
// With windows the reader's own position decides what is read and `first` merely labels it, so
// calls must follow file order. Each one overwrites the previous window.
std::size_t RecordSource::Fetch(std::size_t first, std::size_t most) {
    if (!inWindows_) {
        const std::uint64_t records = reader_.RecordCount();
        return first < records ? static_cast<std::size_t>(std::min<std::uint64_t>(most, records - first)) : 0;
    }
    window_.resize(most * TStatementRecord::kSize);
    first_ = first;
    return reader_.ReadBlock(window_.data(), most);
}

void RecordSource::Start(Chunk& chunk, std::size_t begin, std::size_t end) const {
    chunk.first = begin;
    chunk.ready = end - begin;
    chunk.error = nullptr;
    if (inWindows_) return;
    chunk.bytes.resize((end - begin) * TStatementRecord::kSize);
    try {
        chunk.ready = reader_.ReadAt(begin, end - begin, chunk.bytes.data());
        // `ready` already holds the short count at this point. With 3 of 4 rows read, Record still
        // decodes those three and rethrows this error for the fourth.
        if (chunk.ready < end - begin) throw InOutError(100);  // the file has shrunk
    } catch (const InOutError&) {
        chunk.error = std::current_exception();
    }
}

TStatementRecord RecordSource::Record(const Chunk& chunk, std::size_t row) const {
    if (inWindows_) return DecodeRecord(window_.data() + (row - first_) * TStatementRecord::kSize);
    if (row - chunk.first >= chunk.ready) std::rethrow_exception(chunk.error);
    return DecodeRecord(chunk.bytes.data() + (row - chunk.first) * TStatementRecord::kSize);
}

// --- writing ---------------------------------------------------------------

StatementWriter::StatementWriter(const std::string& path, FileOps& ops) : ops_(ops), target_(path) {
    // Replace what a link points at, not the link.
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) != nullptr) target_ = resolved;
    }

    // The target must be replaceable the way the file itself would be
    // created: a read-only file or a folder in its place fails as before,
    // and nothing is written.
    struct stat existing {};
    const bool exists = ::stat(target_.c_str(), &existing) == 0;
    if (exists) {
        // Opened without O_CREAT or O_TRUNC, so the probe leaves the existing content untouched.
        const int probe = ops_.Open(target_.c_str(), O_WRONLY | O_CLOEXEC, 0);
        if (probe < 0) throw InOutError(IoCodeOf(errno, target_));
        ops_.Close(probe);
    }

    const std::string folder = FolderOf(target_);
    const std::string base = target_.substr(target_.find_last_of('/') + 1);
    std::random_device entropy;
    for (int attempt = 0; fd_ < 0; ++attempt) {
        // The temporary file sits beside its target because a rename works only within one file
        // system. "/data/a.dat" gets a name such as "/data/.a.dat.123456.tmp".
        temporary_ = folder + "/." + base + "." + std::to_string(entropy() % 1000000) + ".tmp";
        fd_ = ops_.Open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // O_EXCL makes a name already in use fail with EEXIST, and another number is then drawn;
        // any other error ends the loop at once.
        if (fd_ < 0 && (errno != EEXIST || attempt > 100)) {
            const int error = errno;
            temporary_.clear();
            throw InOutError(IoCodeOf(error, target_));
        }
    }
    // The replacement takes over the old file's permission bits, since a rename would otherwise
    // leave it with those of a newly created file.
    if (exists && ops_.Fchmod(fd_, existing.st_mode & 07777) != 0) {
        const int error = errno;
        Discard();
        throw InOutError(IoCodeOf(error, target_));
    }
    buffer_.reset(new unsigned char[kBlockBytes]);
}

StatementWriter::StatementWriter(int fd, FileOps& ops)
    : ops_(ops), fd_(fd), buffer_(new unsigned char[kBlockBytes]), stream_(true) {}

StatementWriter::~StatementWriter() {
    Discard();
}

// Gives up whatever was not committed: buffered records are dropped, and the temporary file is
// removed. After a successful Commit both members are already cleared and this does nothing. A
// stream's descriptor is left open.
void StatementWriter::Discard() noexcept {
    if (fd_ >= 0 && !stream_) ops_.Close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ops_.Unlink(temporary_.c_str());
    temporary_.clear();
}

void StatementWriter::Write(const TStatementRecord& record) {
    if (used_ == kBlockBytes) Flush();
    EncodeRecord(record, buffer_.get() + used_);
    used_ += TStatementRecord::kSize;
}

// Fills the buffer across block borders. With 1000 records buffered and 500 to add, 365 complete
// the block, the next turn flushes it, and 135 start the new one. A count of 0 does nothing.
void StatementWriter::WriteEncoded(const unsigned char* records, std::size_t count) {
    std::size_t bytes = count * TStatementRecord::kSize;
    while (bytes > 0) {
        if (used_ == kBlockBytes) Flush();
        const std::size_t part = std::min(bytes, kBlockBytes - used_);
        std::memcpy(buffer_.get() + used_, records, part);
        used_ += part;
        records += part;
        bytes -= part;
    }
}

void StatementWriter::Flush() {
    std::size_t done = 0;
    while (done < used_) {
        const ssize_t n = ops_.Write(fd_, buffer_.get() + done, used_ - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that accepts nothing sets no errno; treating it as a full disk ends the
            // loop, which would otherwise spin.
            const int error = n < 0 ? errno : ENOSPC;
            throw InOutError(error == ENOSPC || error == EDQUOT || error == EFBIG ? 101 : error);
        }
        done += static_cast<std::size_t>(n);
    }
    used_ = 0;
}

// The order matters: buffer flushed, data synced, file closed, and only then the rename, so the
// target's name never refers to a half-written file. If a step up to the rename throws,
// `temporary_` is still set and the destructor removes the file. A second call returns at once.
void StatementWriter::Commit() {
    if (fd_ < 0) return;
    Flush();
    if (stream_) {
        fd_ = -1;
        return;
    }
    if (ops_.Fsync(fd_) != 0) throw InOutError(errno == ENOSPC || errno == EDQUOT ? 101 : errno);
    const int fd = fd_;
    fd_ = -1;
    if (ops_.Close(fd) != 0) throw InOutError(errno == ENOSPC || errno == EDQUOT ? 101 : errno);
    if (ops_.Rename(temporary_.c_str(), target_.c_str()) != 0) throw InOutError(IoCodeOf(errno, target_));
    temporary_.clear();
    // Make the rename itself durable; a folder that cannot be synced is no
    // reason to report a saved file as lost.
    const int folder = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

}  // namespace statement
