// libFuzzer target: workbooks of arbitrary statements. The records' texts,
// as show makes them, go into a sheet (repeated, so that the rows span
// blocks and batches of the parallel deflate), and some of them into a
// second sheet with a note below; names are also put into the number
// columns now and then, for texts that look almost like numbers. The
// workbook must then unzip with minizip's unzip (every entry matching its
// CRC-32), every part must parse with expat, and each cell must give back
// its text: a text cell the text itself, a number cell the text's value.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "sheet/XlsxWriter.h"
#include "statement/Cp1251.h"
#include "statement/Errors.h"
#include "statement/NumberText.h"
#include "statement/Rows.h"
#include "statement/StatementRecord.h"
#include "tests/WorkbookReader.h"

namespace {

using namespace statement;
struct Texts : std::array<std::string, kColumnCount> {
    std::array<bool, kColumnCount> named{};  // a name put into a number column
};

void Check(bool condition) {
    if (!condition) std::abort();
}

std::string LineOf(const Texts& texts, char separator) {
    std::array<std::string_view, kColumnCount> cells;
    for (int c = 0; c < kColumnCount; ++c) cells[c] = texts[c];
    std::string line(sheet::XlsxLineRoom(cells), '\0');
    line.resize(static_cast<std::size_t>(
        sheet::WriteXlsxLine(cells, sheet::StatementColumns(), separator, line.data()) - line.data()));
    return line;
}

// A number's value as from_chars reads it, out-of-range included.
std::pair<std::errc, double> ValueOf(std::string text, char separator) {
    std::replace(text.begin(), text.end(), separator, '.');
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return {result.ptr == text.data() + text.size() ? result.ec : std::errc::invalid_argument, value};
}

// The cells of a sheet must be `rows`' non-empty texts, row after row below
// the header.
void CheckSheet(const std::vector<support::SheetCell>& cells, const std::vector<Texts>& rows, char separator) {
    std::size_t at = kColumnCount;  // past the header
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < kColumnCount; ++c) {
            const std::string& text = rows[r][c];
            if (text.empty()) continue;
            Check(at < cells.size());
            const support::SheetCell& cell = cells[at++];
            Check(cell.ref == std::string(1, static_cast<char>('A' + c)) + std::to_string(r + 2));
            if (cell.attributes.count("t") != 0) {
                // A text cell: the text itself. Of the core's own texts in a
                // number column, only INF and NAN are text.
                Check(cell.value == cp1251::ToUtf8(text));
                Check(c == kName || rows[r].named[c] || text == "INF" || text == "-INF" || text == "NAN");
            } else {
                Check(c != kName);
                Check(ValueOf(cell.value, '.') == ValueOf(text, separator));
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const char separator = (data[0] & 1) ? ',' : '.';
    const std::size_t repeat = 1 + data[1] % 16;
    data += 2;
    size -= 2;
    SetDecimalSeparator(separator);

    std::vector<Texts> rows;
    for (std::size_t at = 0; at + TStatementRecord::kSize <= size; at += TStatementRecord::kSize) {
        const TStatementRecord record = DecodeRecord(data + at);
        RowTexts texts;
        try {
            TextsOfRecord(record, texts);
        } catch (const StatementError&) {
            continue;  // a signalling NaN, where show stops
        }
        Texts row;
        for (int c = 0; c < kColumnCount; ++c) row[c] = texts.cells[c];
        // The name in a number column too, for texts that are almost numbers.
        for (const auto& [column, every] : {std::pair{kAccrued, 3}, std::pair{kGrade, 5}}) {
            if (record.Number % every != 0) continue;
            row[column] = row[kName];
            row.named[column] = true;
        }
        rows.push_back(row);
    }
    std::vector<Texts> all;
    std::string lines;
    for (std::size_t i = 0; i < repeat; ++i) {
        for (const Texts& row : rows) {
            all.push_back(row);
            lines += LineOf(row, separator);
        }
    }
    const std::vector<Texts> some(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(rows.size() / 2));
    std::string someLines;
    for (const Texts& row : some) someLines += LineOf(row, separator);

    auto header = HeaderTexts();
    for (std::string_view& text : header) text.remove_prefix(text.find_first_not_of(' '));
    const int fd = ::memfd_create("book.xlsx", MFD_CLOEXEC);
    Check(fd >= 0);
    {
        sheet::XlsxWriter writer(fd, {"Ведомость", "Выборка"}, 0);
        writer.BeginSheet(header);
        writer.Rows(lines);
        writer.EndSheet();
        writer.BeginSheet(header);
        writer.Rows(someLines);
        const std::string count = std::to_string(some.size());
        const std::string_view note[] = {"n", count};
        const sheet::XlsxColumn columns[] = {{}, {.number = true}};
        std::string line(sheet::XlsxLineRoom(note), '\0');
        line.resize(
            static_cast<std::size_t>(sheet::WriteXlsxLine(note, columns, separator, line.data(), false) - line.data()));
        writer.EndSheet(line);
        writer.Finish();
    }
    std::string error;
    const std::vector<support::ZipEntry> entries = support::UnzipAll("/proc/self/fd/" + std::to_string(fd), error);
    ::close(fd);
    Check(error.empty() && entries.size() == 9);
    std::vector<support::SheetCell> first;
    std::vector<support::SheetCell> second;
    for (const support::ZipEntry& entry : entries) {
        std::vector<support::SheetCell>* cells = entry.name == "xl/worksheets/sheet1.xml"   ? &first
                                                 : entry.name == "xl/worksheets/sheet2.xml" ? &second
                                                                                            : nullptr;
        Check(support::ParseXml(entry.data, error, cells));
    }
    CheckSheet(first, all, separator);
    CheckSheet(second, some, separator);
    Check(second.size() >= 2 && second[second.size() - 1].value == std::to_string(some.size()));
    return 0;
}
