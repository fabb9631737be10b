/*
 * Turns a TSV, CSV, XLSX or ODS table into a statement file. ImportTable refuses a target that is
 * the table itself; Importer then opens the source, finds which field holds which column and
 * converts the rows in chunks, window by window. Convert makes one row into an encoded record and
 * files its messages; the deliver step prints those that count and passes the good records on. The
 * target is committed only after all rows have been through this, so a row that stops the import
 * leaves the target as it was.
 */
#include "tool/Import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "sheet/SheetNumber.h"
#include "sheet/WorkbookReader.h"
#include "statement/Cp1251.h"
#include "statement/Errors.h"
#include "statement/FileOps.h"
#include "statement/InOrder.h"
#include "statement/NumberText.h"
#include "statement/Schema.h"
#include "statement/StatementFile.h"
#include "tool/Output.h"
#include "tool/Report.h"

namespace tool {

using namespace statement;
using namespace sheet;

namespace {

// A value in a message is quoted with at most this many characters.
constexpr std::size_t kQuotedCharacters = 60;
// Unknown columns named in the header's note, at most.
constexpr std::size_t kNamedColumns = 10;
// Records after the first that may be the header, for the hint when the
// first two are not.
constexpr std::size_t kHeaderSearch = 50;

char Lower1251(char c) {
    // The byte is compared unsigned, since a plain char may be negative from 0x80 up. The Cyrillic
    // capitals at 0xC0 to 0xDF lie 0x20 below their small letters, just as in ASCII; Ё stands
    // outside that run and is mapped by itself.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 'A' && b <= 'Z') return static_cast<char>(b + 0x20);
    if (b >= 0xC0 && b <= 0xDF) return static_cast<char>(b + 0x20);
    if (b == 0xA8) return static_cast<char>(0xB8);  // Ё
    return c;
}

// What a column's name is matched by: Windows-1251, without blanks, in
// lower case.
std::string KeyOf(std::string_view text1251) {
    // Blanks go from inside the name as well as from its ends, the no-break space 0xA0 among them,
    // so a name typed with extra or missing spaces still gives the same key.
    std::string key;
    for (const char c : text1251)
        if (c != ' ' && c != '\t' && c != '\xA0') key += Lower1251(c);
    return key;
}

// A header name without the BOMs and zero-width characters that tables
// put before or inside it (U+FEFF, U+200B to U+200D, U+2060).
std::string WithoutInvisibles(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const std::string_view rest = utf8.substr(i);
        // Each of these sequences is three bytes long. Other text is copied byte by byte, which
        // cannot start a false match inside a character, because 0xE2 and 0xEF are lead bytes and
        // never continue one.
        if (rest.starts_with("\xEF\xBB\xBF") || rest.starts_with("\xE2\x80\x8B") || rest.starts_with("\xE2\x80\x8C") ||
            rest.starts_with("\xE2\x80\x8D") || rest.starts_with("\xE2\x81\xA0")) {
            i += 3;
        } else {
            out += utf8[i++];
        }
    }
    return out;
}

// The invisible characters must go before the conversion: Windows-1251 has no place for them, so
// afterwards they could no longer be told from other characters it lacks.
std::string HeaderKey(std::string_view utf8) {
    return KeyOf(cp1251::FromUtf8(WithoutInvisibles(utf8)));
}

std::string Trimmed(std::string_view text) {
    const std::size_t from = text.find_first_not_of(' ');
    if (from == std::string_view::npos) return {};
    return std::string(text.substr(from, text.find_last_not_of(' ') - from + 1));
}

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing past U+10FFFF).
bool IsUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        // Plain ASCII is passed eight bytes at a time: a word with no high bit set holds no
        // multibyte character. The memcpy allows for p standing at any alignment.
        if (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                p += 8;
                continue;
            }
        }
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int more;
        char32_t least;
        // The lead byte gives the number of bytes that follow and the least code that needs so
        // many. 0xC0 and 0xC1 could start only overlong forms, and 0xF5 and above only codes past
        // U+10FFFF, so they fall through to the refusal.
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            least = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            least = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            least = 0x10000;
        } else {
            return false;
        }
        if (end - p <= more) return false;
        // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three bytes
        // to follow. For E2 82 AC the code grows from 0x2 to 0x82 to 0x20AC, which is above the
        // least 0x800 and so passes.
        char32_t code = c & (0x3F >> more);
        for (int k = 1; k <= more; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
            code = (code << 6) | (p[k] & 0x3F);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return false;
        p += more + 1;
    }
    return true;
}

// A value between quotes, cut after kQuotedCharacters characters.
std::string Quote(std::string_view utf8) {
    std::size_t characters = 0;
    std::size_t at = 0;
    // A character is counted as one byte together with the continuation bytes after it, so the cut
    // never falls inside one. Bytes that are not UTF-8 do no harm to the count: each step moves on
    // by at least one.
    while (at < utf8.size() && characters < kQuotedCharacters) {
        ++characters;
        ++at;
        while (at < utf8.size() && (static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80) ++at;
    }
    std::string text = "\"";
    text += utf8.substr(0, at);
    text += '"';
    if (at < utf8.size())
        text += " (" + std::to_string(utf8.size()) + " bytes; the first " + std::to_string(kQuotedCharacters) +
                " characters shown)";
    return text;
}

// The integer or real field of the record that column `c` fills; null for
// a column of another kind. A new column makes the switch incomplete.
std::int32_t* IntegerField(TStatementRecord& record, int c) {
    switch (static_cast<Column>(c)) {
        case kNumber:
            return &record.Number;
        case kGrade:
            return &record.Grade;
        case kName:
        case kCoefficient:
        case kAccrued:
        case kColumnCount:
            break;
    }
    return nullptr;
}
// Convert uses the result without a null test for a column whose kind is kReal, so such a column
// needs its case here. IntegerField is bound to kInteger in the same way.
double* RealField(TStatementRecord& record, int c) {
    switch (static_cast<Column>(c)) {
        case kCoefficient:
            return &record.Coefficient;
        case kAccrued:
            return &record.Accrued;
        case kNumber:
        case kName:
        case kGrade:
        case kColumnCount:
            break;
    }
    return nullptr;
}

// A workbook's number cell: its stored value, which is a double as the
// file writes it. False when it is none.
bool StoredNumber(std::string_view text, double& value) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    // from_chars takes no leading plus, so it is removed first. It does take "inf" and "nan",
    // which the isfinite test turns away, and it stops at the first character it cannot use, which
    // is why the end is compared: "12x" is no number.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

// The apostrophe that show's --safe-text puts before a name a spreadsheet
// would take for a formula.
std::string_view WithoutSafeTextMark(std::string_view name) {
    // One apostrophe is removed, and only before one of these characters: '=A1 becomes =A1, while
    // 't Hart keeps its own.
    if (name.size() >= 2 && name[0] == '\'' && std::strchr("=+-@\t\r", name[1]) != nullptr) name.remove_prefix(1);
    return name;
}

// A temporary without a name, for the records of an import to standard
// output until every row has converted (O_TMPFILE; where the file system
// lacks it, a named one removed at once).
class Spool {
public:
    Spool() : folder_(TemporaryFolder()), fd_(UnnamedTemporary(UnnamedFallback::kNamedThenRemoved)) {}
    ~Spool() { ::close(fd_); }
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    const std::string& Folder() const { return folder_; }

    void Write(const unsigned char* data, std::size_t size) { WriteAll(fd_, data, size); }

    // Hands every record spooled to `writer`, a buffer at a time.
    void CopyTo(StatementWriter& writer) {
        constexpr std::size_t kRecords = 1u << 14;
        std::vector<unsigned char> buffer(kRecords * kRecordSize);
        for (off_t at = 0;;) {
            // pread takes its own position, so the copy starts at the first record although the
            // writes have left the file's offset at the end.
            const ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw WriteErrorOf(errno);
            if (n == 0) break;
            at += n;
            writer.WriteEncoded(buffer.data(), static_cast<std::size_t>(n) / kRecordSize);
        }
    }

private:
    std::string folder_;
    int fd_ = -1;
};

// Where each program column stands among a record's fields; -1: absent.
struct Layout {
    // These index RecordCells::texts from 0. The -1 must be tested for before the value is turned
    // into a size_t, where it would become a huge index.
    std::array<int, kColumnCount> field;
    std::size_t width = 0;  // the header's cells
    Layout() { field.fill(-1); }
};

std::unique_ptr<TableSource> OpenSource(const ImportRequest& request, const std::string& name) {
    const std::string path(request.table);
    switch (request.format) {
        case TableFormat::kXlsx:
            return OpenWorkbook(path, WorkbookKind::kXlsx, request.sheet, name);
        case TableFormat::kOds:
            return OpenWorkbook(path, WorkbookKind::kOds, request.sheet, name);
        case TableFormat::kTsv:
        case TableFormat::kCsv:
            break;
    }
    // TSV and CSV share one reader; the style in the request, with its delimiter and escapes, is
    // what tells them apart.
    return std::make_unique<TableLines>(path, request.style);
}

class Importer {
public:
    Importer(const ImportRequest& request, MessageSink& sink, std::string_view& involved)
        : request_(request), sink_(sink), involved_(involved) {
        name_ = request.table == "-" ? "standard input" : std::string(request.table);
        // This is the caller's own view, so it is set before the source is opened: if that throws,
        // the caller can already see which file was being worked on.
        involved_ = request_.table;
        source_ = OpenSource(request, name_);
        for (int c = 0; c < kColumnCount; ++c) {
            const std::string plain = Trimmed(request.header[c]);
            columnName_[c] = cp1251::ToUtf8(plain);
            key_[c] = KeyOf(plain);
        }
        for (auto& settled : settled_) settled.store(false, std::memory_order_relaxed);
    }

    // True when rows were left out or nothing was written, false when the whole table was saved.
    // Trouble that ends the import early comes out as an exception instead.
    bool Run();

private:
    std::string At(std::uint64_t line, std::size_t field = std::string::npos) const {
        return source_->Where(name_, line, field) + ": ";
    }
    // Written at once, which suits the header, read before any row. Notes on rows go through
    // Scratch::messages instead, so that deliver can print them in the rows' order.
    void Note(std::uint64_t line, const std::string& text) const { std::cerr << ReportLine(At(line) + text); }
    void CheckText(std::string_view text, std::uint64_t line) const;
    std::size_t ChooseHeader(std::size_t count);
    void TakeHeader(std::size_t row);
    void NoHeader(std::size_t count);
    int ColumnOf(const std::string& key) const;
    std::size_t NamesIn(std::size_t row) const;
    bool IsHeader(const RecordCells& cells) const;

    // One row's messages, kept until the window's evidence is in: a fault,
    // a fault that stands only if its column never settles the decimal
    // separator, or a note for a row that converts.
    struct Message {
        enum Kind : unsigned char { kFault, kLoneGroup, kNote } kind;
        int column;
        std::string text;
    };
    // What converting a row works in, one for each chunk.
    struct Scratch {
        RecordCells cells;
        std::string name;
        std::vector<Message> messages;
        std::vector<std::size_t> messageEnd;  // per row of the chunk: its messages end there
    };
    // kPending is a row whose only complaints are lone groups. Its record is already encoded, and
    // deliver decides whether it is kept.
    enum RowState : char { kGood, kBad, kPending };
    RowState Convert(std::size_t row, unsigned char* out, Scratch& scratch) const;
    // The kind is tested before the column is used, since a note carries column -1. The answer for
    // a lone group may change while the window is still converting, so it is asked for in deliver.
    bool Stands(const Message& message) const {
        return message.kind == Message::kFault ||
               (message.kind == Message::kLoneGroup && !settled_[message.column].load(std::memory_order_relaxed));
    }

    // The request, the sink and the view are held by reference and must outlive the importer.
    const ImportRequest& request_;
    MessageSink& sink_;
    std::string_view& involved_;
    std::string name_;
    std::unique_ptr<TableSource> source_;
    // The same names in two forms: UTF-8 for messages here, and the form KeyOf gives for matching
    // in key_.
    std::array<std::string, kColumnCount> columnName_;
    std::array<std::string, kColumnCount> key_;
    Layout layout_;
    char decimal_ = '.';
    // Per column: a cell has shown that the table writes decimal_ for
    // decimals, so the other mark only groups there.
    mutable std::array<std::atomic<bool>, kColumnCount> settled_;
};

// Throws rather than marking the row bad, so --skip-bad-rows does not pass over text in the wrong
// encoding. A source that has checked its text already is not checked again.
void Importer::CheckText(std::string_view text, std::uint64_t line) const {
    if (source_->CheckedText() || IsUtf8(text)) return;
    const auto* lines = dynamic_cast<const TableLines*>(source_.get());
    if (lines != nullptr && lines->Encoding() == TextEncoding::kUtf8)
        throw TableError(At(line) + "the text is not UTF-8; a Windows-1251 table takes --encoding cp1251");
    throw TableError(At(line) + "the text is not well-formed UTF-16");
}

// The column a header name stands for: the program's own names, the
// columns' keys and aliases (Schema.h).
int Importer::ColumnOf(const std::string& key) const {
    if (key.empty()) return -1;
    for (int c = 0; c < kColumnCount; ++c) {
        // The keys and aliases of the schema are compared as they stand, while the key sought has
        // been through KeyOf. They must therefore be written in lower case and without blanks, or
        // they can never match.
        if (key == key_[c] || key == kColumns[c].key) return c;
        for (const std::string_view alias : kColumns[c].aliases)
            if (key == alias) return c;
    }
    return -1;
}

// How many of record `row`'s cells name a column.
std::size_t Importer::NamesIn(std::size_t row) const {
    RecordCells cells;
    source_->Cells(row, cells);
    std::size_t names = 0;
    // This only probes for a header, so a cell that is not UTF-8 counts as no name instead of
    // ending the import. TakeHeader makes the strict check on the record finally chosen.
    for (const std::string_view text : cells.texts)
        if (IsUtf8(text) && ColumnOf(HeaderKey(text)) >= 0) ++names;
    return names;
}

// Without a header the columns are taken by position, and the first row decides how many there
// are: with three cells, the first three columns get fields 0, 1 and 2 and the others stay at -1.
// An empty table is left for Run to report.
void Importer::NoHeader(std::size_t count) {
    if (count == 0) return;
    RecordCells cells;
    source_->Cells(0, cells);
    layout_.width = kColumnCount;
    for (int c = 0; c < kColumnCount && c < static_cast<int>(cells.texts.size()); ++c) layout_.field[c] = c;
    std::string missing;
    for (int c = 0; c < kColumnCount; ++c) {
        // A column that is absent but not required is no error; Convert fills in its value.
        if (layout_.field[c] >= 0 || kColumns[c].absent != WhenAbsent::kRequired) continue;
        missing += missing.empty() ? "" : ", ";
        missing += columnName_[c];
    }
    if (!missing.empty()) throw TableError(At(source_->LineNumber(0)) + "the row has no column " + missing);
}

void Importer::TakeHeader(std::size_t row) {
    const std::uint64_t line = source_->LineNumber(row);
    RecordCells cells;
    source_->Cells(row, cells);
    std::vector<std::string> unknown;
    std::vector<std::size_t> nameless;
    for (std::size_t f = 0; f < cells.texts.size(); ++f) {
        CheckText(cells.texts[f], line);
        const std::string key = HeaderKey(cells.texts[f]);
        const int c = ColumnOf(key);
        if (key.empty()) {
            // A source with sparse cells may well have gaps in its header row, so a nameless cell
            // is worth a note only where the cells are dense.
            if (!source_->SparseCells()) nameless.push_back(f + 1);
        } else if (c < 0) {
            unknown.push_back(std::string(cells.texts[f]));
            layout_.width = f + 1;
        } else {
            // Without this test the later cell would silently take the column over from the
            // earlier one.
            if (layout_.field[c] >= 0) throw TableError(At(line) + "the header names " + columnName_[c] + " twice");
            layout_.field[c] = static_cast<int>(f);
            layout_.width = f + 1;
        }
    }
    // With dense cells the width is the whole record. With sparse ones it stays one past the last
    // cell that has a name: names in cells 0, 1 and 3 give 4. Convert reports filled cells from
    // the width on.
    if (!source_->SparseCells()) layout_.width = cells.texts.size();
    if (unknown.size() == 1) {
        Note(line, "column " + Quote(unknown[0]) + " is not one of the statement's and is left out");
    } else if (!unknown.empty()) {
        std::string names;
        // Of twelve unknown columns ten are quoted, followed by "and 2 more".
        for (std::size_t k = 0; k < unknown.size() && k < kNamedColumns; ++k)
            names += (k ? ", " : "") + Quote(unknown[k]);
        if (unknown.size() > kNamedColumns) names += " and " + std::to_string(unknown.size() - kNamedColumns) + " more";
        Note(line, "columns " + names + " are not the statement's and are left out");
    }
    if (nameless.size() == 1) {
        Note(line, "column " + std::to_string(nameless[0]) + " has no name and is left out");
    } else if (!nameless.empty()) {
        std::string numbers;
        for (std::size_t k = 0; k < nameless.size() && k < kNamedColumns; ++k)
            numbers += (k ? ", " : "") + std::to_string(nameless[k]);
        if (nameless.size() > kNamedColumns)
            numbers += " and " + std::to_string(nameless.size() - kNamedColumns) + " more";
        Note(line, "columns " + numbers + " have no name and are left out");
    }
}

// Chooses the header among the first `count` records and leaves it and
// what stands above it out of the data; the records left.
std::size_t Importer::ChooseHeader(std::size_t count) {
    if (request_.noHeader) {
        NoHeader(count);
        return count;
    }
    std::size_t header = 0;
    if (request_.headerLine != 0) {
        // The record on that line, reading on as long as the lines before it last.
        for (;;) {
            std::size_t k = 0;
            while (k < count && source_->LineNumber(k) < request_.headerLine) ++k;
            if (k < count || count == 0) {
                // The test for k == count comes first because there is then no record k to ask for
                // its line.
                if (k == count || source_->LineNumber(k) != request_.headerLine)
                    throw TableError(name_ + ": line " + std::to_string(request_.headerLine) +
                                     " holds no header: it is blank, past the end or inside a quoted field");
                header = k;
                break;
            }
            source_->DropFront(count);
            count = source_->Fill(0, kRowsPerWindow);
        }
    } else if (count == 0) {
        return 0;
    } else if (NamesIn(0) == 0 && count > 1 && NamesIn(1) > 0) {
        // A title line above the header, as a merged title row exports.
        header = 1;
        Note(source_->LineNumber(0), "a title above the header, left out");
    }
    TakeHeader(header);
    std::string missing;
    for (int c = 0; c < kColumnCount; ++c) {
        if (layout_.field[c] >= 0 || kColumns[c].absent != WhenAbsent::kRequired) continue;
        missing += missing.empty() ? "" : ", ";
        missing += columnName_[c];
    }
    if (!missing.empty()) {
        const std::uint64_t line = source_->LineNumber(header);
        std::string hint;
        // Two kinds of failure get different hints. If some columns were recognised, the missing
        // ones are probably misnamed, so the accepted keys are listed; if none was, the record is
        // probably no header, and the records below it are searched for one.
        bool named = false;
        for (int c = 0; c < kColumnCount; ++c) named = named || layout_.field[c] >= 0;
        if (named) {
            std::string keys;
            for (int c = 0; c < kColumnCount; ++c) {
                if (layout_.field[c] >= 0 || kColumns[c].absent != WhenAbsent::kRequired) continue;
                keys += (keys.empty() ? "" : ", ") + std::string(kColumns[c].key);
            }
            hint = " (name them so, or " + keys + ")";
        } else {
            for (std::size_t k = header + 1; k < count && k <= kHeaderSearch && hint.empty(); ++k)
                if (NamesIn(k) > 0)
                    hint = " (the header seems to be line " + std::to_string(source_->LineNumber(k)) +
                           ": --header-line " + std::to_string(source_->LineNumber(k)) + ")";
            if (hint.empty()) hint = " (a table without a header takes --no-header)";
        }
        throw TableError(At(line) + "the header has no column " + missing + hint);
    }
    // From here on row 0 is the first record below the header, which the row numbers given out in
    // Convert depend on.
    source_->DropFront(header + 1);
    return count - header - 1;
}

// Whether a record that does not convert repeats the header (as a saved
// process output does for its selection).
bool Importer::IsHeader(const RecordCells& cells) const {
    // Every column in the layout must find its own name in its own field; one cell that differs
    // makes the row ordinary data. With --no-header there was no header to repeat.
    if (request_.noHeader) return false;
    for (int c = 0; c < kColumnCount; ++c) {
        const int f = layout_.field[c];
        if (f < 0) continue;
        if (static_cast<std::size_t>(f) >= cells.texts.size() || !IsUtf8(cells.texts[f]) ||
            ColumnOf(HeaderKey(cells.texts[f])) != c)
            return false;
    }
    return true;
}

// Goes through all the columns even after a fault, so that one run reports everything wrong with a
// row. Only a row that is not kBad gets its record written to `out`. The object changes in nothing
// but the settled_ flags; all other work is done in the caller's scratch.
Importer::RowState Importer::Convert(std::size_t row, unsigned char* out, Scratch& scratch) const {
    RecordCells& cells = scratch.cells;
    source_->Cells(row, cells);
    const std::uint64_t at = source_->LineNumber(row);
    const auto field = [&](int c) { return static_cast<std::size_t>(layout_.field[c]); };
    // A row shorter than the header reads as if its missing cells were empty.
    const auto cell = [&](int c) -> std::string_view {
        return field(c) < cells.texts.size() ? cells.texts[field(c)] : std::string_view();
    };
    RowState state = kGood;
    const auto message = [&](Message::Kind kind, int c, const std::string& what) {
        scratch.messages.push_back(
            {kind, c, ReportLine(At(at, field(c)) + columnName_[c] + ": " + Quote(cell(c)) + " " + what)});
    };
    const auto fault = [&](int c, const std::string& what, Message::Kind kind = Message::kFault) {
        // The encoding is checked before the value is blamed, since text in the wrong encoding
        // would otherwise be reported as a bad number. The header test runs for the row's first
        // hard fault only, because after that the state is kBad.
        CheckText(cell(c), at);
        if (state != kBad && kind == Message::kFault && IsHeader(cells))
            throw TableError(At(at) + "a second header line: the table holds more than one table (import takes one)");
        // A lone group never improves a state: it moves kGood to kPending and leaves kBad alone,
        // while a hard fault overrides both.
        if (kind == Message::kFault) {
            state = kBad;
        } else if (state == kGood) {
            state = kPending;
        }
        message(kind, c, what);
    };
    // A real cell that does not read: the hint when it reads with the other mark.
    const auto notNumber = [&](int c, const char* what) {
        std::string text = what;
        const char other = OtherMark(decimal_);
        if (ReadsWithOtherMark(cell(c), decimal_))
            text += std::string(" (it is one with \"") + other + "\" for decimals: --separator " + other + ")";
        fault(c, text);
    };
    // A cell such as 1,234 where the point is the decimal mark could be 1234 or 1.234. The message
    // is filed under its own kind, so that a later cell of the column can still clear it.
    const auto loneGroup = [&](int c) {
        const char other = OtherMark(decimal_);
        fault(c,
              std::string("is read two ways: \"") + other + "\" groups thousands, or it is the decimal separator " +
                  "(--separator " + decimal_ + " for the first, --separator " + other + " for the second)",
              Message::kLoneGroup);
    };
    // Once the user has named the separator there is nothing left to ask: a lone group is read as
    // grouping, and the settled_ flags are not touched.
    const LoneGroup lone = request_.separatorGiven ? LoneGroup::kGrouping : LoneGroup::kAsk;
    TStatementRecord record;
    std::string_view written;
    std::string_view name;
    bool unmapped = false;
    for (int c = 0; c < kColumnCount; ++c) {
        const ColumnInfo& info = kColumns[c];
        if (layout_.field[c] < 0) {
            // Rows count from 0, so the first data row is numbered 1. The number follows the row's
            // place in the table, so a bad row that is skipped leaves a gap. Other absent columns
            // get 0.
            const auto missing = static_cast<std::int32_t>(info.absent == WhenAbsent::kRowNumber ? row + 1 : 0);
            if (std::int32_t* integer = IntegerField(record, c)) *integer = missing;
            if (double* real = RealField(record, c)) *real = missing;
            continue;
        }
        const CellKind kind = cells.Kind(field(c));
        // Error and truth-value cells are refused by their kind, before their text could be read
        // as a name or a number.
        if (kind == CellKind::kError) {
            fault(c, "is an error, not a value");
            continue;
        }
        if (kind == CellKind::kBoolean) {
            fault(c, info.kind == TextKind::kName ? "is a truth value, not a name" : "is a truth value, not a number");
            continue;
        }
        const std::string_view text = cell(c);
        switch (info.kind) {
            case TextKind::kName: {
                // Text in another encoding shows here first.
                written = WithoutSafeTextMark(text);
                // The buffer grows to the longest name met and is used again for later rows. The
                // text's UTF-8 length is enough room, as each character takes at least one byte
                // there and exactly one in Windows-1251.
                if (scratch.name.size() < written.size()) scratch.name.resize(written.size());
                name = std::string_view(
                    scratch.name.data(),
                    static_cast<std::size_t>(cp1251::FromUtf8(written, scratch.name.data()) - scratch.name.data()));
                // A question mark may be the name's own, so the counts are compared: "A?" has one
                // before and one after, while "A?" followed by an arrow has one before and two
                // after. The memchr spares most names the counting.
                unmapped = std::memchr(name.data(), '?', name.size()) != nullptr &&
                           std::count(name.begin(), name.end(), '?') != std::count(written.begin(), written.end(), '?');
                if (unmapped) CheckText(written, at);
                // One byte is one character in Windows-1251, so the cut cannot split any. The
                // length is stored in a byte, so kNameSize must not pass 255.
                record.NameLength = static_cast<std::uint8_t>(std::min(name.size(), TStatementRecord::kNameSize));
                std::memcpy(record.Name, name.data(), record.NameLength);
                break;
            }
            case TextKind::kInteger: {
                std::int32_t& value = *IntegerField(record, c);
                if (kind == CellKind::kNumber) {
                    double stored = 0;
                    // The range is tested before the cast, since converting a double that does not
                    // fit an int32 is undefined. 3.0 passes as 3; 3.5 differs from its truncated
                    // value and is refused.
                    if (!StoredNumber(text, stored) || stored != std::trunc(stored) || stored < INT32_MIN ||
                        stored > INT32_MAX) {
                        fault(c, "is not a whole number");
                    } else {
                        value = static_cast<std::int32_t>(stored);
                    }
                    break;
                }
                // The flag only ever goes from false to true, so the order in which chunks set it
                // does not matter. A cell late in the window thus also clears lone groups in rows
                // above it, as deliver looks at the flag afterwards. Once it is set, the check on
                // further cells is skipped.
                if (lone == LoneGroup::kAsk && !settled_[c].load(std::memory_order_relaxed) &&
                    SettlesDecimal(text, decimal_))
                    settled_[c].store(true, std::memory_order_relaxed);
                const SheetOutcome outcome = SheetInteger(text, decimal_, value, lone);
                if (outcome == SheetOutcome::kAmbiguous) {
                    loneGroup(c);
                } else if (outcome != SheetOutcome::kOk) {
                    fault(c, "is not a whole number");
                }
                break;
            }
            case TextKind::kReal: {
                double& value = *RealField(record, c);
                if (kind == CellKind::kNumber) {
                    if (!StoredNumber(text, value)) fault(c, "is not a number");
                    break;
                }
                if (lone == LoneGroup::kAsk && !settled_[c].load(std::memory_order_relaxed) &&
                    SettlesDecimal(text, decimal_))
                    settled_[c].store(true, std::memory_order_relaxed);
                const SheetOutcome outcome = SheetReal(text, decimal_, value, lone);
                if (outcome == SheetOutcome::kAmbiguous) {
                    loneGroup(c);
                } else if (outcome == SheetOutcome::kNotNumber) {
                    notNumber(c, "is not a number");
                } else if (outcome == SheetOutcome::kTooLarge) {
                    fault(c, "is too large");
                }
                break;
            }
        }
    }
    // A bad row ends here: its place in the records keeps whatever was there, and deliver must not
    // write it. Nor does it get the notes below, which tell how a row was stored.
    if (state == kBad) return state;
    const auto note = [&](std::size_t f, const std::string& text) {
        scratch.messages.push_back({Message::kNote, -1, ReportLine(At(at, f) + text)});
    };
    if (name.size() > TStatementRecord::kNameSize)
        note(field(kName), columnName_[kName] + ": " + Quote(written) + " is cut to " +
                               std::to_string(TStatementRecord::kNameSize) + " characters");
    if (unmapped)
        note(field(kName),
             columnName_[kName] + ": " + Quote(written) + " holds characters outside Windows-1251, stored as \"?\"");
    // Cells past the header's last that hold anything.
    for (std::size_t f = layout_.width; f < cells.texts.size(); ++f) {
        // One note is enough for a row, hence the break. With sparse cells it names the cell,
        // otherwise the row as a whole.
        if (cells.texts[f].find_first_not_of(" \t") == std::string_view::npos) continue;
        note(source_->SparseCells() ? f : std::string::npos,
             "the row has " + std::string(source_->SparseCells() ? "a cell" : "cells") +
                 " past the header's last column, left out");
        break;
    }
    EncodeRecord(record, out);
    return state;
}

bool Importer::Run() {
    decimal_ = DecimalSeparator();
    involved_ = request_.table;
    // The header is found before any writer exists, so a table without a usable header or without
    // rows fails before the target is touched.
    const std::size_t firstCount = ChooseHeader(source_->Fill(0, kRowsPerWindow));
    const std::string target(request_.target);
    const std::string targetName = target == "-" ? "standard output" : target;
    if (firstCount == 0) throw TableError(name_ + ": the table holds no rows; " + targetName + " is left as it was");

    // A file is written to a temporary that is removed unless committed;
    // what goes to a stream or a device in place is spooled to the end.
    struct stat info {};
    // A target that does not exist yet makes stat fail and counts as an ordinary file, to be made
    // by way of the temporary.
    const bool held = target == "-" || (::stat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode));
    involved_ = request_.target;
    const auto writer =
        target == "-" ? std::make_unique<StatementWriter>(STDOUT_FILENO) : std::make_unique<StatementWriter>(target);
    std::optional<Spool> spool;
    if (held) spool.emplace();
    std::size_t badRows = 0;
    std::size_t written = 0;

    struct ChunkState {
        std::size_t first = 0;
        std::vector<unsigned char> records;
        std::vector<char> state;
        Scratch scratch;
    };
    bool prefetched = true;
    const RunOutcome outcome = RunInOrder<ChunkState>({
        .fetch =
            [&](std::size_t first, std::size_t most) {
                // ChooseHeader has already read the first window, so the first fetch only hands
                // over its count. Calling Fill here would read past those rows.
                if (prefetched) {
                    prefetched = false;
                    return firstCount;
                }
                involved_ = request_.table;
                const std::size_t count = source_->Fill(first, most);
                // The view follows the file in use: the table while reading, then the target
                // again, so that an error is laid to the right one.
                involved_ = request_.target;
                return count;
            },
        .start =
            [](ChunkState& part, std::size_t begin, std::size_t end) {
                part.first = begin;
                part.records.resize((end - begin) * TStatementRecord::kSize);
                // A chunk's state may have served earlier rows, so everything counted per row is
                // set anew.
                part.state.assign(end - begin, kGood);
                part.scratch.messages.clear();
                part.scratch.messageEnd.clear();
            },
        .row =
            [&](ChunkState& part, std::size_t i) {
                const std::size_t k = i - part.first;
                part.state[k] = Convert(i, part.records.data() + k * TStatementRecord::kSize, part.scratch);
                // Records where the row's messages end: rows with 0, 2 and 1 messages give 0, 2
                // and 3. This holds only if the rows of a chunk are converted in order.
                part.scratch.messageEnd.push_back(part.scratch.messages.size());
            },
        .deliver =
            [&](ChunkState& part, std::size_t begin, std::size_t end) {
                // The whole window has converted: a lone group stands or
                // falls by what every cell of it has shown.
                std::size_t run = begin;
                // The records, states and message ends are all indexed from `begin`, so it must be
                // the row the chunk started at.
                std::size_t from = 0;
                // Writes the rows from `run` up to `upTo` in one piece. After a bad row nothing
                // more is written unless bad rows are skipped, since the result will not be
                // committed.
                const auto flush = [&](std::size_t upTo) {
                    if (upTo > run && (badRows == 0 || request_.skipBadRows)) {
                        const unsigned char* data = part.records.data() + (run - begin) * TStatementRecord::kSize;
                        const std::size_t count = upTo - run;
                        if (spool) {
                            involved_ = spool->Folder();
                            spool->Write(data, count * TStatementRecord::kSize);
                            involved_ = request_.target;
                        } else {
                            writer->WriteEncoded(data, count);
                        }
                        written += count;
                    }
                };
                for (std::size_t i = begin; i < end; ++i) {
                    const std::size_t k = i - begin;
                    const std::size_t to = part.scratch.messageEnd[k];
                    bool bad = part.state[k] == kBad;
                    // A pending row turns bad only if one of its lone groups still stands.
                    // Otherwise it is written like a good one, its notes are printed and its
                    // lone-group messages are dropped.
                    for (std::size_t m = from; m < to && !bad; ++m) bad = Stands(part.scratch.messages[m]);
                    for (std::size_t m = from; m < to; ++m) {
                        const Message& message = part.scratch.messages[m];
                        if (bad ? Stands(message) : message.kind == Message::kNote) std::cerr << message.text;
                    }
                    from = to;
                    if (bad) {
                        // The count goes up before the flush, so without --skip-bad-rows even the
                        // good rows just ahead are held back. With it, a bad row 4 among rows 0 to
                        // 9 gives two writes, 0 to 3 and 5 to 9.
                        ++badRows;
                        flush(i);
                        run = i + 1;
                    }
                }
                flush(end);
            },
    });
    // An error from any step is thrown on from here, before the commit.
    if (outcome.error) std::rethrow_exception(outcome.error);
    if (badRows > 0 && !request_.skipBadRows) {
        std::cerr << ReportLine(name_ + ": " + std::to_string(badRows) + (badRows == 1 ? " row does" : " rows do") +
                                " not convert; " + targetName + " is left as it was (--skip-bad-rows writes the rest)");
        return true;
    }
    if (written == 0) {
        std::cerr << ReportLine(name_ + ": no row converts; " + targetName + " is left as it was");
        return true;
    }
    // The spool is emptied into the stream only now, when it is settled that the import goes
    // through. The commit follows, and the message that the statement is saved comes last.
    if (spool) spool->CopyTo(*writer);
    writer->Commit();
    sink_.ShowMessage(kSavedMessage);
    return badRows > 0;
}

}  // namespace

ImportFormat ImportFormatOf(const std::string& table, const std::string& format, char delimiter) {
    ImportFormat result;
    std::string lower = table;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // A format that is given beats the file's ending: csv for a table named a.xlsx is read as CSV.
    // Where neither decides, the format ImportFormat starts with stays.
    if (format == "xlsx" || (format.empty() && lower.ends_with(".xlsx"))) {
        result.format = TableFormat::kXlsx;
    } else if (format == "ods" || (format.empty() && lower.ends_with(".ods"))) {
        result.format = TableFormat::kOds;
    } else if (format == "csv" || (format.empty() && lower.ends_with(".csv"))) {
        result.format = TableFormat::kCsv;
    }
    // These characters already mean something in a CSV table, so none of them could also part its
    // fields. Later checks take 0 to mean that no delimiter was given.
    if (delimiter == '"' || delimiter == '\r' || delimiter == '\n') {
        result.problem = "--delimiter cannot be a quote or a line end";
        return result;
    }
    switch (result.format) {
        case TableFormat::kCsv:
            result.style.delimiter = delimiter;  // 0: from the first lines
            result.style.escapes = false;
            break;
        case TableFormat::kTsv:
            if (delimiter != 0 && delimiter != '\t')
                result.problem = "a TSV table is split by tabs; --delimiter is for --format csv";
            break;
        case TableFormat::kXlsx:
        case TableFormat::kOds:
            if (delimiter != 0)
                result.problem = "a workbook has cells, not delimiters; --delimiter is for --format csv";
            break;
    }
    return result;
}

bool ImportTable(const ImportRequest& request, MessageSink& sink, std::string_view& involved) {
    // The statement never goes over the table it is made from, under any name.
    const std::optional<FileId> reading = RegularFileId(std::string(request.table));
    // Files are compared by identity, not by name, so links are seen through. The test that
    // `reading` holds a value matters: two empty optionals compare equal, and without it a table
    // and a target that both have no id would be taken for the same file.
    if (request.target == "-") {
        RefuseStandardOutputInto(reading, "the table");
    } else if (reading && RegularFileId(std::string(request.target)) == reading) {
        throw OutputRefused("The statement would replace the table being read", std::string(request.target));
    }
    Importer importer(request, sink, involved);
    return importer.Run();
}

}  // namespace tool
