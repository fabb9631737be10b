#include "tool/Output.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "statement/Cp1251.h"
#include "statement/StatementFile.h"

namespace tool {

using namespace statement;

void Output::AppendUtf8(std::string_view text) {
    Append(cp1251::ToUtf8(text));
}

void Output::WriteAll(const char* data, std::size_t size) const {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw OutputError(IoErrorOf(n < 0 ? errno : ENOSPC, file_), file_);
        done += static_cast<std::size_t>(n);
    }
}

OutputFile::OutputFile(const std::string& path) : path_(path), target_(path) {
    struct stat existing {};
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        // A FIFO without a reader fails at once instead of blocking.
        fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) Fail(errno, true);
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
        inPlace_ = true;
        writePath_ = path;
        return;
    }
    if (exists) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) != nullptr) target_ = resolved;
    }
    const std::string folder = FolderOf(target_);
    for (int attempt = 0; fd_ < 0; ++attempt) {
        writePath_ = folder + "/" + StatementWriter::TemporaryName();
        fd_ = ::open(writePath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && (errno != EEXIST || attempt > 100)) {
            const int error = errno;
            writePath_.clear();
            Fail(error, true);
        }
    }
    // Locked while it is written: the statement writer removes only the
    // temporaries it can lock, those of killed runs.
    ::flock(fd_, LOCK_EX | LOCK_NB);
    if (exists && !KeepMode(fd_, existing.st_mode & 07777)) {
        // The destructor does not run for a constructor that throws.
        const int error = errno;
        ::unlink(writePath_.c_str());
        ::close(fd_);
        fd_ = -1;
        writePath_.clear();
        Fail(error, true);
    }
}

OutputFile::~OutputFile() {
    if (!committed_ && !inPlace_ && !writePath_.empty()) ::unlink(writePath_.c_str());
    if (fd_ >= 0) ::close(fd_);
}

void OutputFile::Fail(int error, bool opening) const {
    const InOutError cause = opening ? IoErrorOf(error, path_) : WriteErrorOf(error);
    throw OutputError(cause, path_);
}

void OutputFile::Commit() {
    if (!inPlace_) {
        if (::fsync(fd_) != 0) Fail(errno, false);
        if (::rename(writePath_.c_str(), target_.c_str()) != 0) Fail(errno, true);
        committed_ = true;
        const int folder = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            ::fsync(folder);  // the rename itself to disk; a folder that cannot sync loses nothing written
            ::close(folder);
        }
    }
    committed_ = true;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) Fail(errno, false);
}

KeptStore::~KeptStore() {
    for (const Region& region : regions_) ::munmap(region.start, region.size);
}

char* KeptStore::Block(std::size_t bytes) {
    bytes = std::max(bytes, kBlock);
    std::lock_guard lock(mutex_);
    if (static_cast<std::size_t>(end_ - next_) < bytes) {
        const std::size_t size = std::max(kRegion, bytes);
        void* start = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (start == MAP_FAILED) throw std::bad_alloc();
        ::madvise(start, size, MADV_HUGEPAGE);  // a hint only
        regions_.push_back({static_cast<char*>(start), size});
        next_ = static_cast<char*>(start);
        end_ = next_ + size;
    }
    char* block = next_;
    next_ += bytes;
    return block;
}

}  // namespace tool
