#pragma once
// Writing a statement file: its records in table order, put into place only
// once they are all on disk.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "statement/FileOps.h"
#include "statement/ReplacingFile.h"
#include "statement/StatementRecord.h"

namespace statement {

// Writes a statement file so that a failure never destroys the file it
// replaces: through a ReplacingFile (statement/ReplacingFile.h), which says
// how the path is opened, links followed and the file put into place.
// Throws InOutError.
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

private:
    void Flush();
    void WriteOut(const unsigned char* data, std::size_t size);

    FileOps& ops_;
    std::optional<ReplacingFile> file_;  // none for a stream
    int stream_ = -1;
    bool committed_ = false;
    std::unique_ptr<unsigned char[]> buffer_;
    std::size_t used_ = 0;
};

}  // namespace statement
