#pragma once
// Delimited text (TSV, CSV) as spreadsheets and table tools write it. One
// record a line, fields split by a delimiter (a tab, or "," or ";"); a field
// in double quotes is dequoted ("" inside is one "), and may hold delimiters
// and line breaks; in TSV an unquoted field
// reads \t, \n, \r and \\ as tab, LF, CR and backslash. The text is UTF-8
// with or without a BOM, UTF-16 with a BOM, or Windows-1251 when asked for;
// the reader hands on UTF-8 either way (Windows-1251 and UTF-16 converted,
// UTF-8 as it is, checked later row by row).

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sheet {

// A fault in the table that ends the import: the text is the whole line
// for standard error after the program's name ("staff.csv:4: ..."), UTF-8.
class TableError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TextEncoding { kUtf8, kUtf16Le, kUtf16Be, kCp1251 };

struct TableStyle {
    char delimiter = '\t';  // 0: "," or ";", whichever the first line holds more of
    bool escapes = true;    // TSV's backslash escapes in unquoted fields
    bool header = true;     // the first non-blank record names the columns
    bool cp1251 = false;    // a file without a BOM is Windows-1251, not UTF-8
};

// The records of a table after its header, a window at a time, blank
// records (nothing but blanks, delimiters and empty quotes) left out. CR, LF
// and CR LF each end a line; a last line needs no end. "-" is standard
// input. Throws InOutError when the file cannot be opened or read,
// OutOfMemoryError when a window does not fit, TableError for a quote never
// closed.
class TableLines {
public:
    TableLines(const std::string& path, const TableStyle& style);
    ~TableLines();
    TableLines(const TableLines&) = delete;
    TableLines& operator=(const TableLines&) = delete;

    // Up to `most` next records, rows `first` on; 0 at the end.
    std::size_t Fill(std::size_t first, std::size_t most);

    // Record `row` of the last Fill, without its line end.
    std::string_view Line(std::size_t row) const {
        const Span& span = lines_[row - first_];
        return std::string_view(bytes_).substr(span.begin, span.end - span.begin);
    }
    // The file line record `row` starts on, 1 for the first.
    std::uint64_t LineNumber(std::size_t row) const { return lines_[row - first_].line; }
    // Whether record `row` holds neither a quote nor (with escapes) a
    // backslash: its fields are what lies between the delimiters.
    bool IsPlain(std::size_t row) const { return lines_[row - first_].plain; }

    // After the first Fill: the header record and its line (none for a
    // table without one, or without any record).
    bool HasHeader() const { return headerLine_ != 0; }
    const std::string& Header() const { return header_; }
    std::uint64_t HeaderLine() const { return headerLine_; }
    // The delimiter, once the first record has been read.
    char Delimiter() const { return delimiter_; }
    TextEncoding Encoding() const { return encoding_; }
    const std::string& Path() const { return path_; }

private:
    struct Span {
        std::size_t begin;
        std::size_t end;
        std::uint64_t line : 63;
        std::uint64_t plain : 1;
    };
    void Take(std::size_t begin, std::size_t end, std::uint64_t line, bool plain);
    bool IsBlank(std::string_view record) const;
    bool ScanQuoted(std::size_t from, std::size_t& end, std::size_t& after, std::uint64_t& breaks) const;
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
    std::string bytes_;     // UTF-8
    std::string raw_;       // bytes read and not yet decoded (UTF-16, Windows-1251)
    std::size_t next_ = 0;  // start of the first record not yet taken
    static constexpr std::size_t kUnknown = SIZE_MAX - 1;
    std::size_t cr_ = kUnknown;         // the next CR at or after next_, SIZE_MAX for none in what is read
    std::size_t quote_ = kUnknown;      // the next '"' likewise
    std::size_t backslash_ = kUnknown;  // the next '\\' likewise, with escapes
    std::size_t readSize_ = 1u << 16;
    bool ended_ = false;
    std::uint64_t lineNumber_ = 1;  // the line next_ is on
    bool wantHeader_;
    std::string header_;
    std::uint64_t headerLine_ = 0;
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
