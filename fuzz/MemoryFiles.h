#pragma once
// File operations on files held in memory, for fuzz targets: each run stays
// off the disk, and the save runs its real steps (probe, nameless file,
// link or rename) against this model.

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "statement/FileOps.h"

namespace fuzzing {

class MemoryFiles : public statement::FileOps {
public:
    // Files by absolute path, all in the one folder "/".
    std::map<std::string, std::string> files;

    int Open(const char* path, int flags, mode_t) override {
        // A folder handle carries null data: Fstat, Dup and Close accept it, but the read, write
        // and link calls need a real buffer.
        if ((flags & O_PATH) == O_PATH) return Add(nullptr);  // the folder
        const auto found = files.find(path);
        if (found == files.end()) return Fail(ENOENT);
        return Add(std::make_shared<std::string>(found->second));
    }
    int OpenAt(int, const char* name, int flags, mode_t) override {
        // O_TMPFILE includes the O_DIRECTORY bit, so the whole mask is compared; a plain folder
        // open would pass a mere non-zero test.
        if ((flags & O_TMPFILE) == O_TMPFILE) return Add(std::make_shared<std::string>());
        (void)name;
        return Fail(EACCES);  // the folder cannot be read or synced
    }
    ssize_t Read(int fd, void* buffer, std::size_t size) override {
        Handle& open = open_.at(fd);
        // The subtraction cannot wrap, since buffers only grow and the position never passes the
        // end. With 10 bytes and the position at 8, a request for 4 gives 2, and the next gives 0.
        const std::size_t n = std::min(size, open.data->size() - open.at);
        std::memcpy(buffer, open.data->data() + open.at, n);
        open.at += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t ReadAt(int fd, void* buffer, std::size_t size, off_t offset) override {
        const std::string& data = *open_.at(fd).data;
        // An offset past the end is clamped, so the read returns 0 as at end of file.
        const std::size_t at = std::min(static_cast<std::size_t>(offset), data.size());
        const std::size_t n = std::min(size, data.size() - at);
        std::memcpy(buffer, data.data() + at, n);
        return static_cast<ssize_t>(n);
    }
    ssize_t Write(int fd, const void* buffer, std::size_t size) override {
        open_.at(fd).data->append(static_cast<const char*>(buffer), size);
        return static_cast<ssize_t>(size);
    }
    int Stat(const char* path, struct stat* info) override {
        *info = {};
        if (std::strcmp(path, "/") == 0) {
            info->st_mode = S_IFDIR | 0755;
            return 0;
        }
        // The prefix is 14 characters long, so "/proc/self/fd/7" leaves "7", which must be an open
        // descriptor.
        if (std::strncmp(path, "/proc/self/fd/", 14) == 0) {
            if (open_.count(std::atoi(path + 14)) == 0) return Fail(ENOENT);
            info->st_mode = S_IFREG | 0644;
            return 0;
        }
        const auto found = files.find(path);
        if (found == files.end()) return Fail(ENOENT);
        info->st_mode = S_IFREG | 0644;
        info->st_size = static_cast<off_t>(found->second.size());
        return 0;
    }
    int Fstat(int fd, struct stat* info) override {
        *info = {};
        const Handle& open = open_.at(fd);
        info->st_mode = open.data ? S_IFREG | 0644 : S_IFDIR | 0755;
        info->st_nlink = 1;
        info->st_size = open.data ? static_cast<off_t>(open.data->size()) : 0;
        return 0;
    }
    ssize_t Readlink(const char*, char*, std::size_t) override { return Fail(EINVAL); }
    int Fchmod(int, mode_t) override { return 0; }
    int Fcntl(int, int, int) override { return 0; }
    int Flock(int, int) override { return 0; }
    int Fsync(int) override { return 0; }
    // Both descriptors share one buffer, so bytes written through either show in both; the read
    // position is separate and starts at 0.
    int Dup(int fd) override { return Add(open_.at(fd).data); }
    int Close(int fd) override {
        if (open_.erase(fd) == 0) std::abort();  // closed twice, or never opened
        return 0;
    }
    int LinkAt(int, const char* from, int, const char* to, int) override {
        const std::string path = std::string("/") + to;
        // An existing name is never replaced here; that takes RenameAt.
        if (files.count(path) != 0) return Fail(EEXIST);
        const char* number = std::strrchr(from, '/');
        if (number == nullptr) return Fail(ENOENT);
        // Copies the bytes as they are now, so later writes to the descriptor don't reach the
        // named file.
        files[path] = *open_.at(std::atoi(number + 1)).data;
        return 0;
    }
    int RenameAt(int, const char* from, const char* to) override {
        const auto found = files.find(std::string("/") + from);
        if (found == files.end()) return Fail(ENOENT);
        // Inserting into a std::map leaves iterators valid, so found still points at the source.
        files[std::string("/") + to] = found->second;
        files.erase(std::string("/") + from);
        return 0;
    }
    int UnlinkAt(int, const char* name) override {
        files.erase(std::string("/") + name);
        return 0;
    }
    std::vector<std::string> FolderEntries(int) override { return {}; }

    // Descriptors still open: a leak when a command has ended.
    std::size_t OpenCount() const { return open_.size(); }

private:
    struct Handle {
        std::shared_ptr<std::string> data;  // null for the folder
        std::size_t at = 0;
    };
    static int Fail(int error) {
        errno = error;
        return -1;
    }
    int Add(std::shared_ptr<std::string> data) {
        const int fd = next_++;
        open_[fd] = Handle{std::move(data)};
        return fd;
    }

    std::map<int, Handle> open_;
    // Numbers start above the standard streams and are never reused, so a second Close of one
    // always aborts.
    int next_ = 3;
};

}  // namespace fuzzing
