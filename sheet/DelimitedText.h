#pragma once
// Delimited text (TSV, CSV) as spreadsheets and table tools write it. One
// record a line, fields split by a delimiter (a tab, or "," or ";"); a field
// in double quotes is dequoted ("" inside is one "), and may hold delimiters
// and line breaks; in TSV an unquoted field
// reads \t, \n, \r and \\ as tab, LF, CR and backslash. The text is UTF-8
// with or without a BOM, UTF-16 with a BOM, or Windows-1251 when asked for;
// the reader hands on UTF-8 either way (Windows-1251 and UTF-16 converted,
// UTF-8 as it is, checked later row by row).

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "sheet/TableSource.h"

namespace sheet {

enum class TextEncoding { kUtf8, kUtf16Le, kUtf16Be, kCp1251 };

struct TableStyle {
    // 0: "," or ";", whichever the first record with two or more of them
    // holds more of (a title line above the header may hold neither).
    char delimiter = '\t';
    bool escapes = true;  // TSV's backslash escapes in unquoted fields
    bool cp1251 = false;  // a file without a BOM is Windows-1251, not UTF-8
};

// The records of a table, a window at a time, blank records (nothing but
// blanks, delimiters and empty quotes) left out. CR, LF and CR LF each end a
// line; a last line needs no end. "-" is standard input. Every byte is
// looked at a bounded number of times, however long a record or a quoted
// field grows. Throws InOutError when the file cannot be opened or read,
// OutOfMemoryError when a window does not fit, TableError for a quote never
// closed.
class TableLines final : public TableSource {
public:
    TableLines(const std::string& path, const TableStyle& style);
    ~TableLines() override;
    TableLines(const TableLines&) = delete;
    TableLines& operator=(const TableLines&) = delete;

    std::size_t Fill(std::size_t first, std::size_t most) override;
    void DropFront(std::size_t count) override;
    void Cells(std::size_t row, RecordCells& cells) const override;
    std::uint64_t LineNumber(std::size_t row) const override { return lines_[row - first_].line; }
    std::string Where(const std::string& name, std::uint64_t line, std::size_t field) const override;
    bool CheckedText() const override { return encoding_ == TextEncoding::kCp1251; }
    bool SparseCells() const override { return false; }

    // Record `row` of the last Fill, without its line end.
    std::string_view Line(std::size_t row) const {
        const Span& span = lines_[row - first_];
        return std::string_view(bytes_).substr(span.begin, span.end - span.begin);
    }
    // Whether record `row` holds neither a quote nor (with escapes) a
    // backslash: its fields are what lies between the delimiters.
    bool IsPlain(std::size_t row) const { return lines_[row - first_].plain; }

    // The delimiter, once the first Fill has read records.
    char Delimiter() const { return delimiter_ != 0 ? delimiter_ : ','; }
    bool Escapes() const { return style_.escapes; }
    TextEncoding Encoding() const { return encoding_; }
    const std::string& Path() const { return path_; }

private:
    struct Span {
        std::size_t begin;
        std::size_t end;
        std::uint64_t line : 63;
        std::uint64_t plain : 1;
    };
    // Where the next of a byte lies at or after a place, searched once only
    // over any stretch: SIZE_MAX for none before `scanned`.
    struct Finder {
        std::size_t at = SIZE_MAX;
        std::size_t scanned = 0;
    };
    // How far the scan of a record holding a quote got, kept across reads
    // (places relative to next_).
    struct QuoteScan {
        bool active = false;
        bool inQuote = false;
        bool fieldStart = true;
        std::size_t at = 0;
        std::size_t open = 0;
        std::uint64_t breaks = 0;
        std::uint64_t breaksBefore = 0;
    };
    void Take(std::size_t begin, std::size_t end, std::uint64_t line, bool plain);
    void ChooseDelimiter(std::string_view record);
    bool IsBlank(std::string_view record) const;
    // Inline: four a line, and most of them answered without a search.
    std::size_t Find(Finder& finder, char c, std::size_t from) const {
        if (finder.at != SIZE_MAX && finder.at >= from) return finder.at;
        const std::size_t size = bytes_.size();
        const std::size_t start = from > finder.scanned ? from : finder.scanned;
        if (start >= size) {
            finder.at = SIZE_MAX;
            return SIZE_MAX;
        }
        const void* hit = std::memchr(bytes_.data() + start, c, size - start);
        if (hit != nullptr) {
            finder.at = static_cast<std::size_t>(static_cast<const char*>(hit) - bytes_.data());
            finder.scanned = finder.at + 1;
        } else {
            finder.at = SIZE_MAX;
            finder.scanned = size;
        }
        return finder.at;
    }
    bool ScanQuoted(std::size_t& end, std::size_t& after, std::uint64_t& breaks);
    void Split(std::size_t most);
    void ReadMore();
    void Decode(const char* raw, std::size_t size);
    ssize_t ReadRaw(char* into, std::size_t size);

    std::string path_;
    TableStyle style_;
    char delimiter_;
    TextEncoding encoding_ = TextEncoding::kUtf8;
    bool started_ = false;  // the BOM has been looked for
    int fd_ = -1;
    std::string bytes_;                   // UTF-8
    std::string raw_;                     // bytes read and not yet decoded (UTF-16, Windows-1251)
    std::size_t next_ = 0;                // start of the first record not yet taken
    Finder lf_, cr_, quote_, backslash_;  // backslashes with escapes only
    QuoteScan scan_;
    std::size_t readSize_ = 1u << 16;
    bool ended_ = false;
    std::uint64_t lineNumber_ = 1;  // the line next_ is on
    std::size_t first_ = 0;
    std::vector<Span> lines_;
};

// Splits `record` into its fields, dequoted and, with `escapes`, unescaped.
// Fields that need neither are views of `record`; the others are written
// into `room`, which must not be changed while the fields are used.
// `plain` as TableLines::IsPlain tells, false when not known.
void SplitFields(std::string_view record, char delimiter, bool escapes, std::string& room,
                 std::vector<std::string_view>& fields, bool plain = false);

}  // namespace sheet
