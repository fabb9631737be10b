#include "tool/Import.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <vector>

#include "sheet/SheetNumber.h"
#include "statement/Cp1251.h"
#include "statement/Errors.h"
#include "statement/InOrder.h"
#include "statement/NumberText.h"
#include "statement/StatementFile.h"
#include "statement/Text1251.h"
#include "tool/Report.h"

namespace tool {

using namespace statement;
using namespace sheet;

namespace {

constexpr int kColumns = StatementTable::kColumnCount;
enum Column { kNumber, kName, kGrade, kCoefficient, kAccrued };

constexpr Text1251 kShortCoefficient{"коэф."};
constexpr Text1251 kLongCoefficient{"коэффициент"};

char Lower1251(char c) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 'A' && b <= 'Z') return static_cast<char>(b + 0x20);
    if (b >= 0xC0 && b <= 0xDF) return static_cast<char>(b + 0x20);
    if (b == 0xA8) return static_cast<char>(0xB8);  // Ё
    return c;
}

// What a column's name is matched by: Windows-1251, without blanks, in
// lower case.
std::string KeyOf(std::string_view text1251) {
    std::string key;
    for (const char c : text1251)
        if (c != ' ' && c != '\t' && c != '\xA0') key += Lower1251(c);
    return key;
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

std::string Quote(std::string_view utf8) {
    std::string text = "\"";
    text += utf8;
    text += '"';
    return text;
}

// Where each program column stands among a record's fields; -1: absent.
struct Layout {
    std::array<int, kColumns> field{-1, -1, -1, -1, -1};
};

class Importer {
public:
    Importer(const ImportRequest& request, MessageSink& sink, std::string_view& involved)
        : request_(request), sink_(sink), involved_(involved), lines_(std::string(request.table), request.style) {
        name_ = request.table == "-" ? "standard input" : std::string(request.table);
        for (int c = 0; c < kColumns; ++c) {
            const std::string plain = Trimmed(request.header[c]);
            columnName_[c] = cp1251::ToUtf8(plain);
            key_[c] = KeyOf(plain);
        }
    }

    bool Run();

private:
    std::string At(std::uint64_t line) const { return name_ + ":" + std::to_string(line) + ": "; }
    void Note(std::uint64_t line, const std::string& text) const { std::cerr << ReportLine(At(line) + text); }
    void CheckText(std::string_view text, std::uint64_t line) const;
    void ReadHeader(std::size_t firstCount);
    int ColumnOf(const std::string& key) const;
    bool IsHeader(const std::vector<std::string_view>& fields) const;
    // What converting a row works in, one for each chunk.
    struct Scratch {
        std::string room;
        std::vector<std::string_view> fields;
        std::string name;
        std::vector<std::string> messages;
    };
    void Convert(std::size_t row, unsigned char* out, Scratch& scratch, bool& bad) const;

    const ImportRequest& request_;
    MessageSink& sink_;
    std::string_view& involved_;
    TableLines lines_;
    std::string name_;
    std::array<std::string, kColumns> columnName_;
    std::array<std::string, kColumns> key_;
    Layout layout_;
    char decimal_ = '.';
};

void Importer::CheckText(std::string_view text, std::uint64_t line) const {
    if (lines_.Encoding() == TextEncoding::kCp1251 || IsUtf8(text)) return;
    if (lines_.Encoding() == TextEncoding::kUtf8)
        throw TableError(At(line) + "the text is not UTF-8; a Windows-1251 table takes --encoding cp1251");
    throw TableError(At(line) + "the text is not well-formed UTF-16");
}

void Importer::ReadHeader(std::size_t firstCount) {
    const char delimiter = lines_.Delimiter();
    const bool escapes = request_.style.escapes;
    std::string room;
    std::vector<std::string_view> fields;
    if (!request_.style.header) {
        if (firstCount == 0) return;
        SplitFields(lines_.Line(0), delimiter, escapes, room, fields);
        for (int c = 0; c < kColumns && c < static_cast<int>(fields.size()); ++c) layout_.field[c] = c;
    } else {
        if (!lines_.HasHeader()) return;
        CheckText(lines_.Header(), lines_.HeaderLine());
        SplitFields(lines_.Header(), delimiter, escapes, room, fields);
        for (std::size_t f = 0; f < fields.size(); ++f) {
            const std::string key = KeyOf(cp1251::FromUtf8(fields[f]));
            const int c = ColumnOf(key);
            if (key.empty()) {
                Note(lines_.HeaderLine(), "column " + std::to_string(f + 1) + " has no name and is left out");
            } else if (c < 0) {
                Note(lines_.HeaderLine(),
                     "column " + Quote(fields[f]) + " is not one of the statement's and is left out");
            } else {
                if (layout_.field[c] >= 0)
                    throw TableError(At(lines_.HeaderLine()) + "the header names " + columnName_[c] + " twice");
                layout_.field[c] = static_cast<int>(f);
            }
        }
    }
    std::string missing;
    for (const int c : {kName, kGrade, kCoefficient}) {
        if (layout_.field[c] >= 0) continue;
        missing += missing.empty() ? "" : ", ";
        missing += columnName_[c];
    }
    if (missing.empty()) return;
    if (request_.style.header)
        throw TableError(At(lines_.HeaderLine()) + "the header has no column " + missing +
                         " (a table without a header takes --no-header)");
    throw TableError(At(lines_.LineNumber(0)) + "the row has no column " + missing);
}

// The column a header name stands for: the program's own names, their
// English words, or the coefficient's short forms.
int Importer::ColumnOf(const std::string& key) const {
    static constexpr std::string_view kEnglish[kColumns] = {"number", "name", "grade", "coefficient", "accrued"};
    for (int c = 0; c < kColumns; ++c)
        if (key == key_[c] || key == kEnglish[c]) return c;
    if (key == kShortCoefficient.view() || key == kLongCoefficient.view()) return kCoefficient;
    return -1;
}

// Whether a record that does not convert repeats the header (as a saved
// process output does for its selection).
bool Importer::IsHeader(const std::vector<std::string_view>& fields) const {
    if (!request_.style.header) return false;
    for (int c = 0; c < kColumns; ++c) {
        const int f = layout_.field[c];
        if (f < 0) continue;
        if (static_cast<std::size_t>(f) >= fields.size() || ColumnOf(KeyOf(cp1251::FromUtf8(fields[f]))) != c)
            return false;
    }
    return true;
}

void Importer::Convert(std::size_t row, unsigned char* out, Scratch& scratch, bool& bad) const {
    const std::string_view line = lines_.Line(row);
    const std::uint64_t at = lines_.LineNumber(row);
    std::vector<std::string_view>& fields = scratch.fields;
    SplitFields(line, lines_.Delimiter(), request_.style.escapes, scratch.room, fields, lines_.IsPlain(row));
    const auto cell = [&](int c) -> std::string_view {
        const int f = layout_.field[c];
        return f >= 0 && static_cast<std::size_t>(f) < fields.size() ? fields[f] : std::string_view();
    };
    const auto fault = [&](int c, const char* what) {
        CheckText(cell(c), at);
        if (!bad && IsHeader(fields))
            throw TableError(At(at) + "a second header line: the table holds more than one table (import takes one)");
        bad = true;
        scratch.messages.push_back(ReportLine(At(at) + columnName_[c] + ": " + Quote(cell(c)) + " " + what));
    };
    TStatementRecord record;
    // The name first: text in another encoding shows there.
    const std::string_view written = cell(kName);
    if (scratch.name.size() < written.size()) scratch.name.resize(written.size());
    const std::string_view name(
        scratch.name.data(),
        static_cast<std::size_t>(cp1251::FromUtf8(written, scratch.name.data()) - scratch.name.data()));
    const bool unmapped = std::memchr(name.data(), '?', name.size()) != nullptr &&
                          std::count(name.begin(), name.end(), '?') != std::count(written.begin(), written.end(), '?');
    if (unmapped) CheckText(written, at);
    if (layout_.field[kNumber] < 0) {
        record.Number = static_cast<std::int32_t>(row + 1);
    } else if (SheetInteger(cell(kNumber), decimal_, record.Number) != SheetOutcome::kOk) {
        fault(kNumber, "is not a whole number");
    }
    if (SheetInteger(cell(kGrade), decimal_, record.Grade) != SheetOutcome::kOk) fault(kGrade, "is not a whole number");
    for (const int c : {kCoefficient, kAccrued}) {
        double& value = c == kCoefficient ? record.Coefficient : record.Accrued;
        if (c == kAccrued && layout_.field[c] < 0) {
            value = 0;
            continue;
        }
        const SheetOutcome outcome = SheetReal(cell(c), decimal_, value);
        if (outcome == SheetOutcome::kNotNumber) fault(c, "is not a number");
        if (outcome == SheetOutcome::kTooLarge) fault(c, "is too large");
    }
    if (bad) return;
    if (name.size() > TStatementRecord::kNameSize) {
        scratch.messages.push_back(ReportLine(At(at) + columnName_[kName] + ": " + Quote(written) + " is cut to " +
                                              std::to_string(TStatementRecord::kNameSize) + " characters"));
    }
    if (unmapped) {
        scratch.messages.push_back(ReportLine(At(at) + columnName_[kName] + ": " + Quote(written) +
                                              " holds characters outside Windows-1251, stored as \"?\""));
    }
    record.NameLength = static_cast<std::uint8_t>(std::min(name.size(), TStatementRecord::kNameSize));
    std::memcpy(record.Name, name.data(), record.NameLength);
    EncodeRecord(record, out);
}

bool Importer::Run() {
    decimal_ = DecimalSeparator();
    involved_ = request_.table;
    const std::size_t firstCount = lines_.Fill(0, kRowsPerWindow);
    ReadHeader(firstCount);
    const std::string target(request_.target);
    const std::string targetName = target == "-" ? "standard output" : target;
    if (firstCount == 0) throw TableError(name_ + ": the table holds no rows; " + targetName + " is left as it was");

    // A file is written to a temporary that is removed unless committed;
    // what goes to a stream or a device in place is held back to the end.
    struct stat info {};
    const bool held = target == "-" || (::stat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode));
    involved_ = request_.target;
    const auto writer =
        target == "-" ? std::make_unique<StatementWriter>(STDOUT_FILENO) : std::make_unique<StatementWriter>(target);
    std::vector<unsigned char> kept;
    std::size_t badRows = 0;
    std::size_t written = 0;

    struct ChunkState {
        std::size_t first = 0;
        std::vector<unsigned char> records;
        std::vector<char> bad;
        Scratch scratch;
    };
    bool prefetched = true;
    const RunOutcome outcome = RunInOrder<ChunkState>({
        .fetch =
            [&](std::size_t first, std::size_t most) {
                if (prefetched) {
                    prefetched = false;
                    return firstCount;
                }
                involved_ = request_.table;
                const std::size_t count = lines_.Fill(first, most);
                involved_ = request_.target;
                return count;
            },
        .start =
            [](ChunkState& part, std::size_t begin, std::size_t end) {
                part.first = begin;
                part.records.resize((end - begin) * TStatementRecord::kSize);
                part.bad.assign(end - begin, 0);
                part.scratch.messages.clear();
            },
        .row =
            [&](ChunkState& part, std::size_t i) {
                const std::size_t k = i - part.first;
                bool bad = false;
                Convert(i, part.records.data() + k * TStatementRecord::kSize, part.scratch, bad);
                part.bad[k] = bad;
            },
        .deliver =
            [&](ChunkState& part, std::size_t begin, std::size_t end) {
                for (const std::string& text : part.scratch.messages) std::cerr << text;
                // Runs of good rows go out whole, while they may.
                std::size_t run = begin;
                for (std::size_t i = begin; i <= end; ++i) {
                    if (i < end && !part.bad[i - begin]) continue;
                    if (i < end) ++badRows;
                    if (badRows == 0 || request_.skipBadRows) {
                        const unsigned char* data = part.records.data() + (run - begin) * TStatementRecord::kSize;
                        const std::size_t count = i - run;
                        if (held) {
                            kept.insert(kept.end(), data, data + count * TStatementRecord::kSize);
                        } else {
                            writer->WriteEncoded(data, count);
                        }
                        written += count;
                    }
                    run = i + 1;
                }
            },
    });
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
    if (held) writer->WriteEncoded(kept.data(), kept.size() / TStatementRecord::kSize);
    writer->Commit();
    sink_.ShowMessage(kSavedMessage);
    return badRows > 0;
}

}  // namespace

ImportFormat ImportFormatOf(const std::string& table, const std::string& format, char delimiter) {
    ImportFormat result;
    std::string lower = table;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const bool csv = format == "csv" || (format.empty() && lower.ends_with(".csv"));
    if (format == "xlsx") {
        result.problem = "import reads --format tsv or csv, not xlsx";
        return result;
    }
    if (delimiter == '"' || delimiter == '\r' || delimiter == '\n') {
        result.problem = "--delimiter cannot be a quote or a line end";
        return result;
    }
    if (csv) {
        result.style.delimiter = delimiter;  // 0: from the header line
        result.style.escapes = false;
    } else if (delimiter != 0 && delimiter != '\t') {
        result.problem = "a TSV table is split by tabs; --delimiter is for --format csv";
    }
    return result;
}

bool ImportTable(const ImportRequest& request, MessageSink& sink, std::string_view& involved) {
    Importer importer(request, sink, involved);
    return importer.Run();
}

}  // namespace tool
