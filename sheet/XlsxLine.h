#pragma once
// Inside XlsxWriter: the lines WriteXlsxLine makes, and the XML of a sheet's
// rows made from them.
//
//   line := size cell...       size: 4 bytes, native order, the cells' bytes
//   cell := kind [width length value]
//           kind:   1 byte, kEmpty or kPresent | style | kText? | kSpaced?
//           width:  1 byte, the characters the cell shows, for the column's
//                   width (0: leave the column as it is)
//           length: 4 bytes, native order, of value
//           value:  a number as the file writes it ("2.5", "1E+300"), or a
//                   text as escaped UTF-8, ready for the XML
//
// A row's number is not in its line: a line is made before it is known
// (and the selection's lines are made as the statement's are).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "sheet/XlsxWriter.h"
#include "statement/Schema.h"

namespace sheet::xlsx {

inline constexpr std::uint8_t kEmpty = 0;
inline constexpr std::uint8_t kPresent = 0x80;
inline constexpr std::uint8_t kText = 0x10;    // an inline string, else a number
inline constexpr std::uint8_t kSpaced = 0x20;  // blanks at an end, which the XML must be told to keep
inline constexpr std::uint8_t kStyleBits = 0x03;

// The cell formats of styles.xml, by their index there.
enum Style : std::uint8_t { kPlain = 0, kBold = 1, kWhole = 2, kTenths = 3 };

inline constexpr std::size_t kLineHead = 4;
inline constexpr std::size_t kCellHead = 1 + 1 + 4;

// The columns a sheet has: the statement's. Column letters are one letter.
inline constexpr std::size_t kColumns = statement::kColumnCount;
static_assert(kColumns <= 26, "a column's letter is one letter");
using Widths = std::array<std::size_t, kColumns>;

// The most digits a row's number has.
inline constexpr std::size_t kRowDigits = 7;
static_assert(kXlsxRowLimit < 10'000'000, "row numbers fit kRowDigits");

// Writes the line of `cells` at `out` (XlsxLineRoom bytes of room), each
// text cell in `textStyle`; returns its end.
char* WriteLine(std::span<const std::string_view> cells, std::span<const XlsxColumn> columns, char separator,
                Style textStyle, bool widened, char* out);

// The size of the line that starts at `line`, its head included.
std::size_t LineSize(const char* line);

// The most bytes RowXml writes for `line`.
inline std::size_t RowXmlRoom(std::string_view line) {
    // The row's tags, and per present cell (at least kCellHead bytes each)
    // its tags: at most 80 bytes beside the value.
    return 32 + line.size() + (line.size() / kCellHead + 1) * 80;
}

// Writes the XML of `line` as row number `row` (1 for the first) at `out`
// and returns its end; widens `widths` to its cells'. A line without cells
// writes nothing.
char* RowXml(std::string_view line, std::uint64_t row, char* out, Widths& widths);

}  // namespace sheet::xlsx
