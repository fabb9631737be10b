/*
 * Gathers encoded records in a one-block buffer and sends them on to a file opened by path or to a
 * given descriptor. Long runs skip the buffer, but only after it is flushed, so bytes leave in
 * call order. Commit comes last, writing the remainder before it commits the file.
 */
#include "statement/StatementWriter.h"

#include <algorithm>
#include <cstring>

namespace statement {
namespace {

constexpr std::size_t kBlockRecords = 1365;  // about 64 KiB a block
constexpr std::size_t kBlockBytes = kBlockRecords * TStatementRecord::kSize;

}  // namespace

StatementWriter::StatementWriter(const std::string& path, FileOps& ops)
    : ops_(ops), buffer_(new unsigned char[kBlockBytes]) {
    file_.emplace(path, ops_);
}

StatementWriter::StatementWriter(int fd, FileOps& ops)
    : ops_(ops), stream_(fd), buffer_(new unsigned char[kBlockBytes]) {}

// Does not flush: records still buffered are lost without Commit.
StatementWriter::~StatementWriter() = default;

void StatementWriter::Write(const TStatementRecord& record) {
    // Equality is enough, as the buffer grows by whole records and holds exactly 1365.
    if (used_ == kBlockBytes) Flush();
    EncodeRecord(record, buffer_.get() + used_);
    used_ += TStatementRecord::kSize;
}

void StatementWriter::WriteEncoded(const unsigned char* records, std::size_t count) {
    std::size_t bytes = count * TStatementRecord::kSize;
    if (bytes >= kBlockBytes) {  // a long run goes out as it is, uncopied
        if (used_ > 0) Flush();
        WriteOut(records, bytes);
        return;
    }
    while (bytes > 0) {
        if (used_ == kBlockBytes) Flush();
        // With 1364 records buffered and 3 arriving, one fills the block and two follow the flush.
        const std::size_t part = std::min(bytes, kBlockBytes - used_);
        std::memcpy(buffer_.get() + used_, records, part);
        used_ += part;
        records += part;
        bytes -= part;
    }
}

void StatementWriter::Flush() {
    WriteOut(buffer_.get(), used_);
    used_ = 0;
}

void StatementWriter::WriteOut(const unsigned char* data, std::size_t size) {
    if (file_) {
        file_->Write(data, size);
    } else {
        WriteAll(stream_, data, size, ops_);
    }
}

void StatementWriter::Commit() {
    if (committed_) return;
    Flush();
    if (file_) file_->Commit();
    // Set last, so a Commit that threw can be called again.
    committed_ = true;
}

}  // namespace statement
