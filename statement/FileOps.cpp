/*
 * Forwards file calls to the operating system and turns their errno values into InOutError. The
 * FileOps methods add almost nothing to the calls they wrap, while the free functions hold the
 * decisions: retries, fallbacks and the choice of error. IoErrorOf sorts failures of opening and
 * leaves the rest to WriteErrorOf. UnnamedTemporary calls the system directly, not through a
 * FileOps. Since errno carries the cause, it has to be read or saved before another call can
 * change it.
 */
#include "statement/FileOps.h"

#include "statement/EndingSignals.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace statement {

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // Without this case "/x" would give an empty string. Further down, "a/b/c" gives "a/b".
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool KeepMode(int fd, mode_t mode, FileOps& ops) {
    return ops.Fchmod(fd, mode) == 0 || errno == ENOSYS || errno == EPERM || errno == EOPNOTSUPP;
}

int FileOps::Open(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}
int FileOps::OpenAt(int folder, const char* name, int flags, mode_t mode) {
    return ::openat(folder, name, flags, mode);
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
int FileOps::Stat(const char* path, struct stat* info) {
    return ::stat(path, info);
}
int FileOps::Fstat(int fd, struct stat* info) {
    return ::fstat(fd, info);
}
ssize_t FileOps::Readlink(const char* path, char* buffer, std::size_t size) {
    return ::readlink(path, buffer, size);
}
int FileOps::Fchmod(int fd, mode_t mode) {
    return ::fchmod(fd, mode);
}
int FileOps::Fcntl(int fd, int command, int argument) {
    return ::fcntl(fd, command, argument);
}
int FileOps::Flock(int fd, int operation) {
    return ::flock(fd, operation);
}
int FileOps::Fsync(int fd) {
    return ::fsync(fd);
}
int FileOps::Dup(int fd) {
    // Unlike dup, this sets close-on-exec on the new descriptor, so a program started later does
    // not inherit it.
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}
int FileOps::StartWriteback(int fd, off_t offset, off_t size) {
    // This flag only starts the writing and flushes no metadata, so it cannot stand in for Fsync.
    return ::sync_file_range(fd, offset, size, SYNC_FILE_RANGE_WRITE);
}
int FileOps::Close(int fd) {
    return ::close(fd);
}
int FileOps::LinkAt(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    return ::linkat(fromFolder, from, toFolder, to, flags);
}
int FileOps::RenameAt(int folder, const char* from, const char* to) {
    return ::renameat(folder, from, folder, to);
}
int FileOps::UnlinkAt(int folder, const char* name) {
    return ::unlinkat(folder, name, 0);
}
std::vector<std::string> FileOps::FolderEntries(int folder) {
    std::vector<std::string> names;
    // The folder is opened anew because closedir closes the descriptor it was given; the caller's
    // `folder` stays open with its own read position.
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return names;
    DIR* listing = ::fdopendir(fd);
    // A failed fdopendir has not taken over the descriptor, so it is still ours to close.
    if (listing == nullptr) {
        ::close(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        // The name is copied, as the next readdir may overwrite the entry.
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(listing);
    return names;
}

FileOps& FileOps::System() {
    static FileOps ops;
    return ops;
}

InOutError IoErrorOf(int error, const std::string& path, FileOps& ops) {
    switch (error) {
        case ENOENT: {
            struct stat folder {};
            // ENOENT alone does not tell a missing file from a missing folder, so the folder is
            // looked up: "data/x" without "data" gives kInvalidFilename. An empty path needs its
            // own test, because FolderOf turns it into ".", which normally exists.
            const bool inFolder = ops.Stat(FolderOf(path).c_str(), &folder) == 0 && S_ISDIR(folder.st_mode);
            return InOutError(inFolder && !path.empty() ? InOutError::kFileNotFound : InOutError::kInvalidFilename);
        }
        case ENOTDIR:
        case ENAMETOOLONG:
        case EINVAL:
        case ELOOP:
            return InOutError(InOutError::kInvalidFilename);
        case EMFILE:
        case ENFILE:
            return InOutError(InOutError::kTooManyOpenFiles);
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY:
            return InOutError(InOutError::kFileAccessDenied);
        default:
            // Creating a file can also fail for lack of space, which WriteErrorOf reports as a
            // full disk.
            return WriteErrorOf(error);
    }
}

void WriteAll(int fd, const void* data, std::size_t size, FileOps& ops) {
    const char* bytes = static_cast<const char*>(data);
    // A short write advances `done`: if 6 of 10 bytes are taken, the next call offers the last 4.
    // A size of 0 makes no call.
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ops.Write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 sets no errno, so ENOSPC is supplied for it.
        if (n <= 0) throw WriteErrorOf(n < 0 ? errno : ENOSPC);
        done += static_cast<std::size_t>(n);
    }
}

std::string TemporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

int UnnamedTemporary(UnnamedFallback fallback) {
    const std::string folder = TemporaryFolder();
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // errno still belongs to the failed open here and picks the fallback. One that no branch
    // handles, such as EACCES, passes unchanged to the throw below.
    if (fallback == UnnamedFallback::kInMemory) {
        // Whatever kept the folder from taking it, but a descriptor limit.
        if (errno != EMFILE && errno != ENFILE) fd = ::memfd_create("statement-scratch", MFD_CLOEXEC);
    } else if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
        std::string name = folder + "/statement-import-XXXXXX";
        const HeldEndingSignals held;  // the name is gone before a handler could end the run
        // mkostemp replaces the X's in `name` itself, so the unlink below gets the name really
        // created.
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        // Kept across unlink, so that the throw below sees mkostemp's error.
        const int error = errno;
        if (fd >= 0) ::unlink(name.c_str());
        errno = error;
    }
    // IoErrorOf treats the folder as the file: a missing "/tmp/x" gives kFileNotFound as long as
    // "/tmp" exists.
    if (fd < 0) throw IoErrorOf(errno, folder);
    return fd;
}

InOutError WriteErrorOf(int error) {
    // Permission errors have no case here: EACCES reads "I/O error 13" on Linux, where IoErrorOf
    // would give kFileAccessDenied.
    if (error == ENOSPC || error == EDQUOT || error == EFBIG) return InOutError(InOutError::kDiskFull);
    return InOutError::System(error);
}

}  // namespace statement
