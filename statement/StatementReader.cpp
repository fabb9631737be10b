#include "statement/StatementReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace statement {

StatementReader::StatementReader(const std::string& path, FileOps& ops)
    : StatementReader(path, Access::kReadWrite, ops) {}

StatementReader::StatementReader(const std::string& path, Access access, FileOps& ops) : ops_(ops) {
    // Opened for reading alone, a FIFO would wait for someone to write;
    // opened for both, it never does. O_NONBLOCK keeps the two alike and is
    // taken off again for the reads.
    const bool readOnly = access == Access::kReadOnly;
    fd_ = ops_.Open(path.c_str(), (readOnly ? O_RDONLY | O_NONBLOCK : O_RDWR) | O_CLOEXEC, 0);
    if (fd_ < 0) throw IoErrorOf(errno, path, ops_);
    struct stat info {};
    if ((readOnly && ops_.Fcntl(fd_, F_SETFL, 0) != 0) || ops_.Fstat(fd_, &info) != 0) {
        const int error = errno;
        ops_.Close(fd_);
        fd_ = -1;
        throw IoErrorOf(error, path, ops_);
    }
    if (S_ISDIR(info.st_mode)) {
        ops_.Close(fd_);
        fd_ = -1;
        throw InOutError(InOutError::kFileAccessDenied);
    }
    records_ = static_cast<std::uint64_t>(info.st_size) / TStatementRecord::kSize;
}

StatementReader::StatementReader(int fd, FileOps& ops)
    : ops_(ops), fd_(fd), records_(UINT64_MAX), stream_(true), owned_(false) {}

StatementReader::~StatementReader() {
    if (fd_ >= 0 && owned_) ops_.Close(fd_);
}

std::size_t StatementReader::ReadBlock(unsigned char* out, std::size_t most) {
    if (most == 0 || read_ >= records_) return 0;
    if (failure_) std::rethrow_exception(failure_);
    const std::uint64_t left = records_ - read_;
    const std::size_t want = (left < most ? static_cast<std::size_t>(left) : most) * TStatementRecord::kSize;
    std::size_t got = 0;
    int error = 0;
    while (got < want) {
        const ssize_t n = ops_.Read(fd_, out + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    const std::size_t whole = got / TStatementRecord::kSize;
    read_ += whole;
    if (got < want && stream_ && error == 0) {
        records_ = read_;  // the end of the stream; a fragment is never read
    } else if (got < want) {
        // A read failed or the file ended early: deliver what came whole,
        // fail on the next call.
        failure_ = std::make_exception_ptr(error != 0 ? InOutError::System(error)
                                                      : InOutError(InOutError::kReadBeyondEndOfFile));
        if (whole == 0) std::rethrow_exception(failure_);
    }
    return whole;
}

std::size_t StatementReader::ReadAt(std::uint64_t first, std::size_t count, unsigned char* out) const {
    const std::size_t want = count * TStatementRecord::kSize;
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n =
            ops_.ReadAt(fd_, out + got, want - got, static_cast<off_t>(first * TStatementRecord::kSize + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && got < TStatementRecord::kSize) throw InOutError::System(errno);
        if (n <= 0) break;  // the records before a failure are delivered; the next call meets it again
        got += static_cast<std::size_t>(n);
    }
    return got / TStatementRecord::kSize;
}

void StatementReader::Close() {
    if (fd_ < 0 || !owned_) return;
    const int fd = fd_;
    fd_ = -1;
    if (ops_.Close(fd) != 0) throw WriteErrorOf(errno);
}

std::size_t RecordSource::Fetch(std::size_t first, std::size_t most) {
    if (!inWindows_) {
        const std::uint64_t records = reader_.RecordCount();
        return first < records ? static_cast<std::size_t>(std::min<std::uint64_t>(most, records - first)) : 0;
    }
    if (windowSize_ < most) {
        window_.reset(new unsigned char[most * TStatementRecord::kSize]);
        windowSize_ = most;
    }
    first_ = first;
    return reader_.ReadBlock(window_.get(), most);
}

void RecordSource::Start(Chunk& chunk, std::size_t begin, std::size_t end) const {
    chunk.first = begin;
    chunk.error = nullptr;
    if (inWindows_) {
        chunk.ready = end - begin;  // Fetch has read them, or thrown
        return;
    }
    // Nothing counts as read until it has arrived: a failed read must not
    // leave the bytes of an earlier window to be taken for these rows.
    chunk.ready = 0;
    chunk.bytes.resize((end - begin) * TStatementRecord::kSize);
    try {
        while (chunk.ready < end - begin) {
            const std::size_t got = reader_.ReadAt(begin + chunk.ready, end - begin - chunk.ready,
                                                   chunk.bytes.data() + chunk.ready * TStatementRecord::kSize);
            if (got == 0) throw InOutError(InOutError::kReadBeyondEndOfFile);  // the file has shrunk
            chunk.ready += got;
        }
    } catch (const InOutError&) {
        chunk.error = std::current_exception();
    }
}

TStatementRecord RecordSource::Record(const Chunk& chunk, std::size_t row) const {
    if (inWindows_) return DecodeRecord(window_.get() + (row - first_) * TStatementRecord::kSize);
    if (row - chunk.first >= chunk.ready) std::rethrow_exception(chunk.error);
    return DecodeRecord(chunk.bytes.data() + (row - chunk.first) * TStatementRecord::kSize);
}

}  // namespace statement
