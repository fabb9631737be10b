#pragma once
// The fields of delimited text (TSV, CSV) as this program writes them: a
// Windows-1251 text of the core made one UTF-8 field, quoted or escaped so
// that a reader splitting the line at its delimiters and line ends gets the
// text back whole. DelimitedText.h reads all three forms back.
//
// Each writer puts the field at `out`, which must have room for
// FieldRoom(text.size()) bytes, and returns the field's end. The writers
// store a few bytes at a time, so bytes past the end may be overwritten too
// (within that room).

#include <cstddef>
#include <string_view>

namespace sheet {

constexpr std::size_t FieldRoom(std::size_t size) {
    return 3 * size + 4;  // three UTF-8 bytes a byte at most, two quotes, a "'", one spare
}

// TSV as statement-tool prints its tables: a tab, LF, CR or backslash in
// the text becomes "\t", "\n", "\r" or "\\"; a text that starts with a
// quote is written between quotes with its quotes doubled (and its escapes
// kept), so that no reader takes that quote for the start of a quoted field
// running on into the next cells. Anything else as it is.
char* WriteTsvField(std::string_view text, char* out);

// TSV as spreadsheets put cells on the clipboard and read them back: a text
// holding a tab or a line end, or starting with a quote, is written between
// quotes with its quotes doubled; anything else as it is, with no escapes.
char* WriteSpreadsheetTsvField(std::string_view text, char* out);
// The same for a text that is UTF-8 already (the clipboard's cells), its
// bytes kept as they are.
char* WriteSpreadsheetTsvUtf8Field(std::string_view utf8, char* out);

// CSV as RFC 4180 has it, and as a spreadsheet's import dialog keeps it
// whole even when it splits at every one of tab, "," and ";" (as LibreOffice
// Calc's does by default): a text is written between quotes, its quotes
// doubled, when it holds `delimiter`, a tab, a ",", a ";", a quote or a line
// end, or has a blank at either end. With `safeText` a text that starts with
// "=", "+", "-", "@", a tab or a CR (which a spreadsheet would take for a
// formula, or trim) gets a "'" before it first.
char* WriteCsvField(std::string_view text, char delimiter, bool safeText, char* out);

}  // namespace sheet
