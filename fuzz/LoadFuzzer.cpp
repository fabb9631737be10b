// libFuzzer target: loading a statement file of arbitrary bytes, then
// processing and saving it, must never crash, and the fast and exact forms
// of the fixed-point texts must agree for every value the file holds.

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "statement/Errors.h"
#include "statement/NumberText.h"
#include "statement/Statement.h"
#include "statement/StatementFile.h"

namespace {

using namespace statement;

// Serves one file from memory and swallows what is written.
class MemoryFiles : public FileOps {
public:
    MemoryFiles(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    int Open(const char* path, int flags, mode_t) override {
        if (std::strcmp(path, "/in.dat") == 0) {
            at_ = 0;
            return 100;
        }
        if (flags & O_CREAT) return 101;
        errno = ENOENT;
        return -1;
    }
    ssize_t Read(int, void* buffer, std::size_t size) override {
        const std::size_t n = std::min(size, size_ - at_);
        std::memcpy(buffer, data_ + at_, n);
        at_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t Write(int, const void*, std::size_t size) override { return static_cast<ssize_t>(size); }
    int Fstat(int, struct stat* info) override {
        *info = {};
        info->st_mode = S_IFREG | 0644;
        info->st_size = static_cast<off_t>(size_);
        return 0;
    }
    int Fchmod(int, mode_t) override { return 0; }
    int Fsync(int) override { return 0; }
    int Close(int) override { return 0; }
    int Rename(const char*, const char*) override { return 0; }
    int Unlink(const char*) override { return 0; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

struct NullSink : MessageSink {
    void ShowMessage(std::string_view) override {}
};

void CheckTexts(double value) {
    for (int decimals : {0, 1}) {
        const std::string fast = RealToFixedText(value, decimals);
        if (fast != detail::RealToFixedTextExact(value, decimals)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SetDecimalSeparator(size > 0 && (data[0] & 1) ? ',' : '.');
    for (std::size_t at = 0; at + 48 <= size; at += 48) {
        const TStatementRecord record = DecodeRecord(data + at);
        CheckTexts(record.Coefficient);
        CheckTexts(record.Accrued);
    }
    MemoryFiles files(data, size);
    NullSink sink;
    Statement core(sink, files);
    core.FormCreate();
    try {
        core.LoadFile("/in.dat");
    } catch (const StatementError&) {
    }
    core.Process("72000", "1000000");
    if (core.RecordCount() != core.StatementRows().RowCount() - 1) std::abort();
    try {
        core.SaveFile("/out.dat");
    } catch (const StatementError&) {
    }
    return 0;
}
