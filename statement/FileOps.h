#pragma once
// The file system as the statement file sees it: the calls it makes, behind
// one seam that tests can make fail, and the I/O errors their errno values
// become.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "statement/Errors.h"

namespace statement {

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

// The I/O error for an errno of opening or creating `path`: kFileNotFound
// for a missing file, kInvalidFilename for a missing folder or a bad or
// overlong name, kTooManyOpenFiles, kFileAccessDenied for no permission or a
// read-only file or file system or a folder in place of the file; otherwise
// as WriteErrorOf. `ops` is asked whether the folder of `path` exists.
InOutError IoErrorOf(int error, const std::string& path, FileOps& ops = FileOps::System());

// The I/O error for an errno of writing, syncing or closing: kDiskFull for a
// full disk, a full quota or the file-size limit, any other "I/O error" with
// errno's number (EIO: "I/O error 5").
InOutError WriteErrorOf(int error);

// Writes all `size` bytes of `data` to `fd`, again after an interruption or
// a short write; throws WriteErrorOf's error (a write that stores nothing
// counts as a full disk).
void WriteAll(int fd, const void* data, std::size_t size, FileOps& ops = FileOps::System());

// The folder for scratch files: $TMPDIR, else /tmp.
std::string TemporaryFolder();

// What UnnamedTemporary makes where its folder cannot hold a file without a
// name: a file there removed at once (scratch data that may outgrow memory),
// or one in memory (never a name anywhere, even for an instant).
enum class UnnamedFallback { kNamedThenRemoved, kInMemory };

// A file without a name for scratch data, open for reading and writing, in
// TemporaryFolder(), as O_TMPFILE makes one; where that
// folder's file system has none, `fallback`'s. Nothing of it outlives the
// descriptor, whatever ends the run. Throws IoErrorOf's error naming the
// folder (kInMemory: only for a descriptor limit or memory).
int UnnamedTemporary(UnnamedFallback fallback);

// Gives the file `fd` the mode `mode`, as a save over an existing file
// keeps the old one. Keeping it is a courtesy: where the file system keeps
// no modes (ENOSYS, EPERM, EOPNOTSUPP) a plain create would have saved, so
// that counts as done. False, errno set, for any other failure.
bool KeepMode(int fd, mode_t mode, FileOps& ops = FileOps::System());

// The folder a path names its last part in: "." for a bare name, "/" for a
// name at the root.
std::string FolderOf(const std::string& path);

}  // namespace statement
