#pragma once
// Cells on the clipboard, traded with spreadsheets: a range of a table as
// the two texts spreadsheets copy and paste (tab-separated lines and an HTML
// table), and a pasted text as cells of the statement table.
//
// The tab-separated text has one line a row, each ended by "\n", cells split
// by tabs and written as WriteSpreadsheetTsvUtf8Field writes them. A single cell
// is its text alone (quoted only when it holds a tab or a line end). Texts
// here are UTF-8; the tables' texts are Windows-1251, converted at this
// boundary.

#include <string>
#include <string_view>
#include <vector>

namespace statement {
class Statement;
class StatementTable;
}  // namespace statement

namespace sheet {

// Rows of cells, UTF-8.
using CellBlock = std::vector<std::vector<std::string>>;

// The cells of `table` in rows `firstRow` to `lastRow` and columns
// `firstColumn` to `lastColumn` (the table's own indices), as they show.
CellBlock BlockOf(const statement::StatementTable& table, int firstRow, int lastRow, int firstColumn, int lastColumn);

// The clipboard's text/plain and text/html forms of a block.
std::string BlockToText(const CellBlock& block);
std::string BlockToHtml(const CellBlock& block);

// Whether a pasted text is a block of more than one cell: it holds a tab or
// a line end, one line end at its very end aside.
bool IsBlock(std::string_view text);

// The cells of a pasted text: lines ended by LF, CR LF or CR (the last may
// have none), cells split by tabs, quoted cells as BlockToText writes them.
CellBlock TextToBlock(std::string_view text);

// What a one-line box takes of a pasted text: the text up to its first tab
// or line end.
std::string_view FirstCell(std::string_view text);

// The cells PasteBlock wrote, in the table's indices; none when `rows` is 0.
struct PastedRange {
    int firstRow = 0;
    int firstColumn = 0;
    int rows = 0;
    int columns = 0;
};

// Pastes `text` into the statement table, cell by cell, from (`column`,
// `row`) right and down, as typing into those cells would: columns past the
// last are left out; rows past the last are added by the add-row command
// first; a first line that is the table's own header (blanks aside) is
// skipped. In the number columns the forms spreadsheets copy (grouping,
// U+2212, "5,0") become the core's texts with `decimal`, by the rules of
// SheetNumber.h; any other text, names included, is taken as it is, with
// each tab and line end in it made a blank. Throws what AddRow throws; the
// cells written before stay.
PastedRange PasteBlock(statement::Statement& core, int row, int column, std::string_view text, char decimal);

}  // namespace sheet
