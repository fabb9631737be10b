#include "sheet/Clipboard.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "sheet/DelimitedFields.h"
#include "sheet/DelimitedText.h"
#include "sheet/SheetNumber.h"
#include "sheet/XmlText.h"
#include "statement/Cp1251.h"
#include "statement/NumberText.h"
#include "statement/Schema.h"
#include "statement/Statement.h"
#include "statement/StatementTable.h"

namespace sheet {

using namespace statement;

namespace {

bool IsLineEnd(char c) {
    return c == '\n' || c == '\r';
}

// A cell as spreadsheets put it on the clipboard (sheet/DelimitedFields.h).
void AppendField(std::string_view cell, std::string& out) {
    const std::size_t at = out.size();
    out.resize(at + FieldRoom(cell.size()));
    const char* end = WriteSpreadsheetTsvUtf8Field(cell, out.data() + at);
    out.resize(static_cast<std::size_t>(end - out.data()));
}

// A cell as an HTML table's cell holds it: a line feed as a line break, a
// carriage return dropped.
void AppendHtml(std::string_view cell, std::string& out) {
    for (std::size_t at = 0;;) {
        const std::size_t end = cell.find_first_of("\r\n", at);
        AppendXmlEscaped(cell.substr(at, end - at), out);
        if (end == std::string_view::npos) return;
        if (cell[end] == '\n') out += "<br>";
        at = end + 1;
    }
}

// Where the record that starts at `from` ends: at the first line end outside
// a quoted cell. A quote that opens a cell and closes before a tab, a line
// end or the end makes a quoted cell; any other quote is text, as
// SplitFields reads it.
std::size_t RecordEnd(std::string_view text, std::size_t from) {
    std::size_t i = from;
    for (;;) {
        if (i < text.size() && text[i] == '"') {
            std::size_t k = i + 1;
            while (k < text.size()) {
                if (text[k] == '"') {
                    if (k + 1 < text.size() && text[k + 1] == '"') {
                        k += 2;
                        continue;
                    }
                    break;
                }
                ++k;
            }
            if (k < text.size() && (k + 1 == text.size() || text[k + 1] == '\t' || IsLineEnd(text[k + 1]))) i = k + 1;
        }
        while (i < text.size() && text[i] != '\t' && !IsLineEnd(text[i])) ++i;
        if (i >= text.size() || IsLineEnd(text[i])) return i;
        ++i;  // past the tab, to the next cell
    }
}

std::string_view Trimmed(std::string_view text) {
    const std::size_t from = text.find_first_not_of(' ');
    if (from == std::string_view::npos) return {};
    return text.substr(from, text.find_last_not_of(' ') - from + 1);
}

// Whether `line` is the table's header: its cells are the headers of
// consecutive columns, blanks around aside.
bool IsHeader(const std::vector<std::string>& line) {
    if (line.empty() || line.size() > static_cast<std::size_t>(kColumnCount)) return false;
    for (std::size_t first = 0; first + line.size() <= static_cast<std::size_t>(kColumnCount); ++first) {
        bool all = true;
        for (std::size_t j = 0; j < line.size() && all; ++j)
            all = Trimmed(line[j]) == Trimmed(cp1251::ToUtf8(kColumns[first + j].header));
        if (all) return true;
    }
    return false;
}

// A cell's text with each tab and line end (CR LF counted once) a blank.
std::string OneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i] == '\t' || IsLineEnd(text[i]) ? ' ' : text[i];
    }
    return out;
}

// The core's text of a pasted cell in column `column` (Windows-1251).
std::string CellText(int column, std::string_view utf8, char decimal) {
    const std::string text = OneLine(utf8);
    switch (kColumns[column].kind) {
        case TextKind::kInteger: {
            std::int32_t value = 0;
            if (SheetInteger(text, decimal, value) == SheetOutcome::kOk) return IntegerToText(value);
            break;
        }
        case TextKind::kReal: {
            double value = 0;
            if (SheetReal(text, decimal, value) == SheetOutcome::kOk && std::isfinite(value)) {
                // The shortest text that reads back as the same value.
                char digits[64];
                const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
                std::string out(digits, end);
                for (char& c : out)
                    if (c == '.') c = decimal;
                return out;
            }
            break;
        }
        case TextKind::kName:
            break;
    }
    return cp1251::FromUtf8(text);
}

}  // namespace

CellBlock BlockOf(const StatementTable& table, int firstRow, int lastRow, int firstColumn, int lastColumn) {
    CellBlock block;
    for (int row = firstRow; row <= lastRow; ++row) {
        std::vector<std::string>& line = block.emplace_back();
        for (int column = firstColumn; column <= lastColumn; ++column)
            line.push_back(cp1251::ToUtf8(table.Cell(column, row)));
    }
    return block;
}

std::string BlockToText(const CellBlock& block) {
    std::string out;
    if (block.size() == 1 && block.front().size() == 1) {
        // One cell: its text, as a text box would copy it, quoted only
        // where it would read as more than one cell.
        const std::string& cell = block.front().front();
        if (cell.find_first_of("\t\n\r") == std::string::npos) return cell;
        AppendField(cell, out);
        return out;
    }
    for (const std::vector<std::string>& line : block) {
        for (std::size_t j = 0; j < line.size(); ++j) {
            if (j > 0) out += '\t';
            AppendField(line[j], out);
        }
        out += '\n';
    }
    return out;
}

std::string BlockToHtml(const CellBlock& block) {
    std::string out =
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"></head><body><table>\n";
    for (const std::vector<std::string>& line : block) {
        out += "<tr>";
        for (const std::string& cell : line) {
            out += "<td>";
            AppendHtml(cell, out);
            out += "</td>";
        }
        out += "</tr>\n";
    }
    out += "</table></body></html>\n";
    return out;
}

bool IsBlock(std::string_view text) {
    if (text.ends_with("\r\n"))
        text.remove_suffix(2);
    else if (!text.empty() && IsLineEnd(text.back()))
        text.remove_suffix(1);
    return text.find_first_of("\t\n\r") != std::string_view::npos;
}

CellBlock TextToBlock(std::string_view text) {
    CellBlock block;
    std::string room;
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = RecordEnd(text, at);
        SplitFields(text.substr(at, end - at), '\t', false, room, fields);
        block.emplace_back(fields.begin(), fields.end());
        at = end;
        if (at < text.size()) at += text.substr(at).starts_with("\r\n") ? 2 : 1;
    }
    return block;
}

std::string_view FirstCell(std::string_view text) {
    return text.substr(0, text.find_first_of("\t\n\r"));
}

PastedRange PasteBlock(Statement& core, int row, int column, std::string_view text, char decimal) {
    CellBlock block = TextToBlock(text);
    if (!block.empty() && IsHeader(block.front())) block.erase(block.begin());
    PastedRange range{row, column, 0, 0};
    if (column < 0 || column >= kColumnCount || row < 0) return range;
    StatementTable& table = core.StatementRows();
    for (const std::vector<std::string>& line : block) {
        const int target = row + range.rows;
        while (target >= table.RowCount()) core.AddRow();
        const int columns = std::min(static_cast<int>(line.size()), kColumnCount - column);
        for (int j = 0; j < columns; ++j) table.SetCell(column + j, target, CellText(column + j, line[j], decimal));
        range.columns = std::max(range.columns, columns);
        ++range.rows;
    }
    return range;
}

}  // namespace sheet
