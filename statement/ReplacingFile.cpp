#include "statement/ReplacingFile.h"

#include "statement/EndingSignals.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <random>

namespace statement {
namespace {

// A file's bytes are sent on to the disk a run at a time while the rest is
// still being made, so that the final fsync finds little left.
constexpr std::uint64_t kWritebackRun = std::uint64_t{4} << 20;

constexpr std::string_view kTemporaryPrefix = ".statement-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kTemporaryDigits = 6;
constexpr std::size_t kTemporarySize = kTemporaryPrefix.size() + kTemporaryDigits + kTemporarySuffix.size();

// The named temporaries that exist, each as its folder's descriptor and its
// name, for a signal handler to remove. A slot is taken by setting its
// folder from -1 to kTaking, filled, then published by storing the folder;
// the handler reads only published slots.
struct PendingTemporary {
    std::atomic<int> folder{-1};
    char name[kTemporarySize + 1] = {};
};
constexpr int kTaking = -2;
PendingTemporary pendingTemporaries[8];
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the slots");

std::string NameOf(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

// Follows `path` while it names a symbolic link, as opening it would, and
// returns the path of what the last link points at (existing or not). Fails
// with ELOOP after as many links as the system follows.
std::string FollowLinks(std::string path, FileOps& ops) {
    constexpr int kMostLinks = 40;
    std::string target(PATH_MAX, '\0');
    for (int links = 0;; ++links) {
        const ssize_t n = ops.Readlink(path.c_str(), target.data(), target.size());
        if (n < 0) {
            if (errno == EINVAL || errno == ENOENT) return path;  // not a link, or nothing there
            throw IoErrorOf(errno, path, ops);
        }
        if (links == kMostLinks) throw IoErrorOf(ELOOP, path, ops);
        const std::string_view to(target.data(), static_cast<std::size_t>(n));
        path = to.starts_with('/') ? std::string(to) : FolderOf(path) + "/" + std::string(to);
    }
}

// The descriptor's own entry in /proc, through which a nameless file can be
// linked without privileges.
std::string SelfPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

}  // namespace

void RemovePendingTemporaries() noexcept {
    for (PendingTemporary& pending : pendingTemporaries) {
        const int folder = pending.folder.load(std::memory_order_acquire);
        if (folder >= 0) ::unlinkat(folder, pending.name, 0);
    }
}

std::string ReplacingFile::TemporaryName() {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::string name(kTemporaryPrefix);
    for (std::size_t i = 0; i < kTemporaryDigits; ++i) name += kDigits[random() % 36];
    name += kTemporarySuffix;
    return name;
}

bool ReplacingFile::IsTemporaryName(std::string_view name) {
    if (name.size() != kTemporarySize) return false;
    if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) return false;
    for (const char c : name.substr(kTemporaryPrefix.size(), kTemporaryDigits))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
    return true;
}

ReplacingFile::ReplacingFile(const std::string& path, FileOps& ops) : ops_(ops) {
    // Open the path the way a plain create would, links followed, but
    // without creating, truncating, or waiting for a FIFO's reader.
    const int probe = ops_.Open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    struct stat existing {};
    if (probe >= 0) {
        if (ops_.Fstat(probe, &existing) != 0) {
            const int error = errno;
            ops_.Close(probe);
            throw IoErrorOf(error, path, ops_);
        }
        if (!S_ISREG(existing.st_mode)) {
            // A device or a FIFO with a reader: replacing it would destroy
            // what the user chose to write to.
            const int flags = ops_.Fcntl(probe, F_GETFL, 0);
            if (flags < 0 || ops_.Fcntl(probe, F_SETFL, flags & ~O_NONBLOCK) != 0) {
                const int error = errno;
                ops_.Close(probe);
                throw IoErrorOf(error, path, ops_);
            }
            fd_ = probe;
            return;
        }
        ops_.Close(probe);
        replaces_ = true;
    } else if (errno != ENOENT) {
        throw IoErrorOf(errno, path, ops_);
    }

    target_ = FollowLinks(path, ops_);
    name_ = NameOf(target_);
    if (name_.empty()) throw IoErrorOf(target_.empty() ? ENOENT : EISDIR, target_, ops_);
    folder_ = ops_.Open(FolderOf(target_).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (folder_ < 0) throw IoErrorOf(errno, target_, ops_);
    try {
        RemoveStaleTemporaries();
        OpenTemporary();
        if (replaces_ && !KeepMode(fd_, existing.st_mode & 07777, ops_)) throw IoErrorOf(errno, target_, ops_);
    } catch (...) {
        Discard();
        throw;
    }
}

ReplacingFile::~ReplacingFile() {
    Discard();
}

// Every temporary is locked while its writer runs, so one that can be
// locked belongs to a writer that was killed.
void ReplacingFile::RemoveStaleTemporaries() noexcept {
    for (const std::string& name : ops_.FolderEntries(folder_)) {
        if (!IsTemporaryName(name)) continue;
        const int fd = ops_.OpenAt(folder_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
        if (fd < 0) continue;
        struct stat info {};
        if (ops_.Fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ops_.Flock(fd, LOCK_EX | LOCK_NB) == 0)
            ops_.UnlinkAt(folder_, name.c_str());
        ops_.Close(fd);
    }
}

void ReplacingFile::OpenTemporary() {
    fd_ = ops_.OpenAt(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
        // A nameless file is linked through /proc; without it, use a name.
        struct stat self {};
        if (ops_.Stat(SelfPath(fd_).c_str(), &self) == 0) {
            // Held for the moment the file has a temporary name before its rename.
            ops_.Flock(fd_, LOCK_EX | LOCK_NB);
            nameless_ = true;
            return;
        }
        ops_.Close(fd_);
        fd_ = -1;
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        throw IoErrorOf(errno, target_, ops_);
    }

    // No nameless files here: a named temporary, locked at once.
    for (int attempt = 0;; ++attempt) {
        const std::string name = TemporaryName();
        int fd;
        int error = 0;
        {
            const HeldEndingSignals held;  // no handler between the name and its record
            fd = ops_.OpenAt(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0) Name(name);
            error = errno;
        }
        if (fd < 0) {
            if (error == EEXIST && attempt < 100) continue;
            throw IoErrorOf(error, target_, ops_);
        }
        fd_ = fd;
        // Another writer may have taken it for debris in the instant before
        // the lock: then it is gone or going, and a new name is needed.
        // Where the file system cannot lock, go on unlocked.
        struct stat info {};
        if (ops_.Flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) return;
        } else if (ops_.Fstat(fd, &info) != 0 || info.st_nlink > 0) {
            return;
        }
        Unname();
        ops_.Close(fd);
        fd_ = -1;
        if (attempt >= 100) throw IoErrorOf(EEXIST, target_, ops_);
    }
}

// The temporary has the name `name` in the folder from now on.
void ReplacingFile::Name(const std::string& name) {
    temporary_ = name;
    for (int slot = 0; slot < static_cast<int>(std::size(pendingTemporaries)); ++slot) {
        PendingTemporary& pending = pendingTemporaries[slot];
        int free = -1;
        if (!pending.folder.compare_exchange_strong(free, kTaking, std::memory_order_acquire)) continue;
        std::memcpy(pending.name, name.c_str(), std::min(name.size() + 1, sizeof pending.name));
        pending.folder.store(folder_, std::memory_order_release);
        pending_ = slot;
        return;
    }
    // Every slot taken: this temporary is left to the next writer's sweep.
}

// The temporary has no name any more (renamed or removed).
void ReplacingFile::Unname() noexcept {
    if (pending_ >= 0) pendingTemporaries[pending_].folder.store(-1, std::memory_order_release);
    pending_ = -1;
    temporary_.clear();
}

int ReplacingFile::Link(const std::string& name) {
    return ops_.LinkAt(AT_FDCWD, SelfPath(fd_).c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW);
}

void ReplacingFile::Discard() noexcept {
    if (fd_ >= 0) ops_.Close(fd_);
    fd_ = -1;
    if (!temporary_.empty() && folder_ >= 0) {
        ops_.UnlinkAt(folder_, temporary_.c_str());
        Unname();  // after: a signal in between finds the name already gone
    }
    if (folder_ >= 0) ops_.Close(folder_);
    folder_ = -1;
}

void ReplacingFile::Write(const void* data, std::size_t size) {
    WriteAll(fd_, data, size, ops_);
    written_ += size;
    if (written_ - writeback_ >= kWritebackRun) {
        // Durability rests on Commit's fsync alone: a failed hint changes nothing.
        ops_.StartWriteback(fd_, static_cast<off_t>(writeback_), static_cast<off_t>(written_ - writeback_));
        writeback_ = written_;
    }
}

void ReplacingFile::Commit() {
    if (fd_ < 0) return;
    if (InPlace()) {
        const int fd = fd_;
        fd_ = -1;
        if (ops_.Close(fd) != 0) throw WriteErrorOf(errno);
        return;
    }
    if (ops_.Fsync(fd_) != 0) throw WriteErrorOf(errno);
    // Closing reports the last write errors on some file systems; a second
    // descriptor keeps the lock and lets a nameless file be linked after it.
    const int held = ops_.Dup(fd_);
    if (held < 0) throw IoErrorOf(errno, target_, ops_);
    const int fd = fd_;
    fd_ = held;
    if (ops_.Close(fd) != 0) throw WriteErrorOf(errno);

    if (nameless_ && !(!replaces_ && Link(name_) == 0)) {
        // A file to replace (or one that appeared meanwhile): a link cannot
        // replace it, so link under a temporary name and rename that.
        if (!replaces_ && errno != EEXIST) throw IoErrorOf(errno, target_, ops_);
        for (int attempt = 0; temporary_.empty(); ++attempt) {
            const std::string name = TemporaryName();
            const HeldEndingSignals held;  // no handler between the name and its record
            if (Link(name) == 0) {
                Name(name);
            } else if (errno != EEXIST || attempt >= 100) {
                throw IoErrorOf(errno, target_, ops_);
            }
        }
    }
    nameless_ = false;
    if (!temporary_.empty()) {
        if (ops_.RenameAt(folder_, temporary_.c_str(), name_.c_str()) != 0) throw IoErrorOf(errno, target_, ops_);
        Unname();
    }
    // Make the new name durable; a folder that cannot be synced is no reason
    // to report a saved file as lost.
    const int sync = ops_.OpenAt(folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (sync >= 0) {
        ops_.Fsync(sync);
        ops_.Close(sync);
    }
    Discard();
}

}  // namespace statement
