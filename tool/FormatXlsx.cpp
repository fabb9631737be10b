#include <fcntl.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "statement/Cp1251.h"
#include "statement/NumberText.h"
#include "statement/StatementFile.h"
#include "tool/Format.h"

namespace tool {

using namespace statement;

namespace {

// A row's line: per cell a tag, then for a number its double (8 bytes) and
// its text's width (1 byte), for a text its UTF-8 length (2 bytes) and bytes.
constexpr char kNumberCell = 'n';
constexpr char kTextCell = 's';
constexpr char kEmptyCell = 'e';

// The value a number text stands for: the integers, and the reals as
// RealToFixedText writes them ("2,5", "-1,5E10"). INF, NAN and anything
// else are no number.
bool NumberOf(std::string_view text, char separator, double& value) {
    char digits[64];
    if (text.empty() || text.size() >= sizeof digits) return false;
    const std::size_t sign = text[0] == '-' ? 1 : 0;
    if (text.size() == sign || text[sign] < '0' || text[sign] > '9') return false;
    for (std::size_t i = 0; i < text.size(); ++i) digits[i] = text[i] == separator ? '.' : text[i];
    const auto [end, error] = std::from_chars(digits, digits + text.size(), value);
    return error == std::errc() && end == digits + text.size();
}

// The UTF-8 form of a Windows-1251 text; NUL, which the library cannot take
// in a text, written the way the file format escapes a control character.
void Utf8Of(std::string_view text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t nul = std::min(text.find('\0', i), text.size());
        cp1251::AppendUtf8(text.substr(i, nul - i), out);
        if (nul == text.size()) break;
        out += "_x0000_";
        i = nul + 1;
    }
}

std::size_t WidthOf(std::string_view utf8) {
    std::size_t width = 0;
    for (const char ch : utf8) width += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    return width;
}

class Xlsx final : public Format {
public:
    Xlsx(const std::string& path, const std::string& file, Output* copyTo)
        : file_(file), copyTo_(copyTo), separator_(DecimalSeparator()) {
        if (copyTo_ != nullptr) {
            // A stream: the workbook is made in a scratch file first.
            const char* folder = std::getenv("TMPDIR");
            scratch_ = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/statement-XXXXXX";
            const int fd = ::mkstemp(scratch_.data());
            if (fd < 0) {
                scratch_.clear();
                throw OutputError(IoErrorOf(errno, {}), {});
            }
            ::close(fd);
        }
        lxw_workbook_options options{};
        options.constant_memory = 1;  // rows go to the library's scratch files as they come
        // Those scratch files where the user keeps temporary files, as ours.
        const char* folder = std::getenv("TMPDIR");
        std::string scratchFolder = folder != nullptr && *folder != '\0' ? folder : "";
        if (!scratchFolder.empty()) options.tmpdir = scratchFolder.data();
        book_ = workbook_new_opt(copyTo_ != nullptr ? scratch_.c_str() : path.c_str(), &options);
        if (book_ == nullptr) throw std::bad_alloc();
        bold_ = workbook_add_format(book_);
        format_set_bold(bold_);
        whole_ = workbook_add_format(book_);
        format_set_num_format(whole_, "0");
        tenths_ = workbook_add_format(book_);
        format_set_num_format(tenths_, "0.0");
    }

    ~Xlsx() override {
        // Unfinished: the workbook is dropped with its scratch files, unwritten.
        if (book_ != nullptr) lxw_workbook_free(book_);
        if (!scratch_.empty()) ::unlink(scratch_.c_str());
    }

    void Header(Table table, const StatementTable::Row& header) override {
        Sheet& sheet = sheets_.emplace_back();
        sheet.sheet = workbook_add_worksheet(book_, table == Table::kStatement ? "Ведомость" : "Выборка");
        if (sheet.sheet == nullptr) throw std::bad_alloc();
        std::string text;
        for (int c = 0; c < kColumnCount; ++c) {
            std::string_view name = header[c];
            name.remove_prefix(std::min(name.find_first_not_of(' '), name.size()));
            Utf8Of(name, text);
            Check(worksheet_write_string(sheet.sheet, 0, static_cast<lxw_col_t>(c), text.c_str(), bold_));
            sheet.widths[c] = std::max(sheet.widths[c], WidthOf(text));
        }
        worksheet_freeze_panes(sheet.sheet, 1, 0);
        sheet.row = 1;
    }

    void Row(const StatementTable::Row& cells, Text& lines) const override {
        std::size_t most = 0;
        for (const auto& cell : cells) most += 3 + 7 * cell.size() + 10;
        char* p = lines.Room(most);
        thread_local std::string text;
        for (int c = 0; c < kColumnCount; ++c) {
            const std::string_view cell = cells[c];
            double value = 0;
            if (cell.empty()) {
                *p++ = kEmptyCell;
            } else if (kColumns[c].kind != TextKind::kName && NumberOf(cell, separator_, value)) {
                *p++ = kNumberCell;
                std::memcpy(p, &value, sizeof value);
                p += sizeof value;
                *p++ = static_cast<char>(std::min<std::size_t>(cell.size(), 255));
            } else {
                Utf8Of(cell, text);
                const auto size = static_cast<std::uint16_t>(text.size());
                *p++ = kTextCell;
                std::memcpy(p, &size, sizeof size);
                p += sizeof size;
                std::memcpy(p, text.data(), size);
                p += size;
            }
        }
        lines.Advance(p);
    }

    void Lines(std::string_view lines) override {
        Sheet& sheet = sheets_.back();
        std::string text;
        const char* p = lines.data();
        const char* const end = p + lines.size();
        while (p < end) {
            if (sheet.row >= kXlsxRowLimit) throw SheetFullError();
            const auto row = static_cast<lxw_row_t>(sheet.row++);
            for (int c = 0; c < kColumnCount; ++c) {
                const auto col = static_cast<lxw_col_t>(c);
                const char tag = *p++;
                if (tag == kNumberCell) {
                    double value;
                    std::memcpy(&value, p, sizeof value);
                    p += sizeof value;
                    const std::size_t width = static_cast<unsigned char>(*p++);
                    Check(worksheet_write_number(sheet.sheet, row, col, value,
                                                 kColumns[c].decimals > 0 ? tenths_ : whole_));
                    sheet.widths[c] = std::max(sheet.widths[c], width);
                } else if (tag == kTextCell) {
                    std::uint16_t size;
                    std::memcpy(&size, p, sizeof size);
                    p += sizeof size;
                    text.assign(p, size);
                    p += size;
                    // A text cell whatever it holds: never a formula.
                    Check(worksheet_write_string(sheet.sheet, row, col, text.c_str(), nullptr));
                    sheet.widths[c] = std::max(sheet.widths[c], WidthOf(text));
                }
            }
        }
    }

    void EmptySelection() override {
        Sheet& sheet = sheets_.back();
        Check(worksheet_write_number(sheet.sheet, static_cast<lxw_row_t>(sheet.row++), kNumber, 1, whole_));
    }

    void Footer(std::optional<std::uint64_t> count) override {
        Sheet& sheet = sheets_.back();
        if (sheet.row + 2 > kXlsxRowLimit) throw SheetFullError();
        const auto row = static_cast<lxw_row_t>(sheet.row + 1);
        Check(worksheet_write_string(sheet.sheet, row, 0, "Количество записей в выборке:", nullptr));
        if (count) {
            Check(worksheet_write_number(sheet.sheet, row, 1, static_cast<double>(*count), whole_));
        } else {
            Check(worksheet_write_string(sheet.sheet, row, 1, "...", nullptr));
        }
        sheet.row += 2;
    }

    void Finish() override {
        for (const Sheet& sheet : sheets_) {
            for (int c = 0; c < kColumnCount; ++c) {
                // Widths in characters of the default font, with room for the bold header.
                const double width = static_cast<double>(std::min<std::size_t>(sheet.widths[c], 60)) + 2;
                worksheet_set_column(sheet.sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), width, nullptr);
            }
        }
        errno = 0;
        lxw_workbook* const book = book_;
        book_ = nullptr;
        if (workbook_close(book) != LXW_NO_ERROR) Fail(errno != 0 ? errno : EIO);
        if (copyTo_ == nullptr) return;
        const int fd = ::open(scratch_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) Fail(errno);
        std::unique_ptr<char[]> block(new char[Output::kBlock]);
        for (;;) {
            const ssize_t n = ::read(fd, block.get(), Output::kBlock);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                const int error = errno;
                ::close(fd);
                Fail(error);
            }
            if (n == 0) break;
            try {
                copyTo_->Append(std::string_view(block.get(), static_cast<std::size_t>(n)));
            } catch (...) {
                ::close(fd);
                throw;
            }
        }
        ::close(fd);
    }

private:
    struct Sheet {
        lxw_worksheet* sheet = nullptr;
        std::uint64_t row = 0;
        std::array<std::size_t, kColumnCount> widths{};
    };

    // The library refuses a cell only for a reason of its own (memory, a
    // scratch file it cannot write).
    void Check(lxw_error error) const {
        if (error == LXW_ERROR_MEMORY_MALLOC_FAILED) throw std::bad_alloc();
        if (error != LXW_NO_ERROR) Fail(EIO);
    }
    [[noreturn]] void Fail(int error) const { throw OutputError(WriteErrorOf(error), file_); }

    std::string file_;
    Output* copyTo_;
    char separator_;
    std::string scratch_;
    lxw_workbook* book_ = nullptr;
    lxw_format* bold_ = nullptr;
    lxw_format* whole_ = nullptr;
    lxw_format* tenths_ = nullptr;
    std::vector<Sheet> sheets_;
};

}  // namespace

SheetFullError::SheetFullError()
    : StatementError("the table has more rows than a sheet holds (" + std::to_string(kXlsxRowLimit - 1) + ")") {}

std::unique_ptr<Format> MakeXlsx(const std::string& path, const std::string& file, Output* copyTo) {
    return std::make_unique<Xlsx>(path, file, copyTo);
}

}  // namespace tool
