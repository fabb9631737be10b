#pragma once
// A file that replaces another only once it is complete: the one way the
// program writes over a file, for the statement file's save and for the
// tool's tables alike.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "statement/FileOps.h"

namespace statement {

// Writes a file so that a failure never destroys the file it replaces. The
// path is opened the way a plain create would open it, links followed: what
// cannot be opened fails at once with the open's error (a file its user may
// not write, a link loop, a FIFO without a reader, so nothing blocks), and
// an existing target that is not a regular file (a device, a FIFO with a
// reader) is written in place. Otherwise the bytes go to a nameless file in
// the target's folder (a named ".statement-XXXXXX.tmp" where the file system
// has no nameless files or /proc cannot link them), which Commit syncs and
// only then links or renames over the target: the name a link points at is
// the one replaced (created, for a dangling link), so the link stays, and a
// replaced file's mode is kept. A temporary left by a killed writer is
// removed by the next one in that folder; one whose process is ended by a
// signal can be removed by the signal's handler (RemovePendingTemporaries).
// Throws InOutError.
class ReplacingFile {
public:
    explicit ReplacingFile(const std::string& path, FileOps& ops = FileOps::System());
    ~ReplacingFile();  // an uncommitted file is removed
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Where the bytes go: the temporary, or the target when written in place.
    int Descriptor() const noexcept { return fd_; }
    bool InPlace() const noexcept { return folder_ < 0; }

    // Writes all `size` bytes at the descriptor's position; throws
    // WriteErrorOf's error. A few MiB at a time are sent on to the disk
    // while the rest is still being made, so that Commit finds little left.
    void Write(const void* data, std::size_t size);

    // Syncs the file, puts it into place and closes it. Nothing may be
    // written after.
    void Commit();

    // A fresh temporary name of fixed length, so that it fits wherever the
    // target's name fits.
    static std::string TemporaryName();
    // Whether `name` is one of the temporary names.
    static bool IsTemporaryName(std::string_view name);

private:
    void OpenTemporary();
    void RemoveStaleTemporaries() noexcept;
    int Link(const std::string& name);
    void Name(const std::string& name);
    void Unname() noexcept;
    void Discard() noexcept;

    FileOps& ops_;
    int fd_ = -1;
    int folder_ = -1;              // the target's folder; -1 when written in place
    std::string target_;           // the target's path, links followed
    std::string name_;             // the target's name in that folder
    std::string temporary_;        // the temporary's name there, while it has one
    int pending_ = -1;             // its slot for RemovePendingTemporaries, while it has one
    bool nameless_ = false;        // the temporary has no name yet
    bool replaces_ = false;        // a regular file of that name exists
    std::uint64_t written_ = 0;    // bytes written so far
    std::uint64_t writeback_ = 0;  // bytes whose writeback has been started
};

// Removes the named temporaries of every ReplacingFile not yet committed
// or discarded. Async-signal-safe: for the handler of a signal that ends the
// process, which then re-raises the signal.
void RemovePendingTemporaries() noexcept;

}  // namespace statement
