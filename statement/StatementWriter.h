#pragma once
// Writing a statement file: its records in table order, put into place only
// once they are all on disk.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "statement/FileOps.h"
#include "statement/StatementRecord.h"

namespace statement {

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

    // A fresh temporary name of fixed length, so that it fits wherever the
    // target's name fits; other writers beside a target use it too, so that
    // a stale one is removed as the writer's own are.
    static std::string TemporaryName();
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
