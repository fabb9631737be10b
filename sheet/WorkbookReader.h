#pragma once
// The sheets of workbooks as import reads them: XLSX (Office Open XML) and
// ODS (OpenDocument), each cell by its stored value, never by what it shows.
//
// The package is read with minizip's unzip and its XML with expat, as a
// stream: a sheet's XML is never held whole, only the window of rows in
// flight and, for XLSX, the shared strings. A hostile file is refused with
// a TableError naming it: an entry that inflates past a bound in proportion
// to the file's size, a document type declaration (no workbook has one, and
// entity bombs need one), elements nested deeper than any workbook nests
// them, a shared string that is not there, a sheet whose path leaves the
// package.

#include <cstdint>
#include <memory>
#include <string>

#include "sheet/TableSource.h"

namespace sheet {

enum class WorkbookKind { kXlsx, kOds };

// The bound on what a package may inflate to in all: this many times its
// own size, and never less than kLeastInflation.
inline constexpr std::uint64_t kInflationRatio = 256;
inline constexpr std::uint64_t kLeastInflation = std::uint64_t{64} << 20;

// Elements nested deeper than this are refused.
inline constexpr int kDeepestNesting = 256;

// Opens sheet `sheet` of the workbook at `path`: a sheet's name, or its
// number from 1 when no sheet has that name; empty: the first sheet.
// `name` is the table's name in messages ("staff.xlsx"). Throws InOutError
// when the file cannot be opened or read, TableError for a file that is no
// workbook of its kind, a sheet it does not have (naming those it has), and
// the hostile files above. Fill throws TableError for faults met later in
// the sheet's XML.
std::unique_ptr<TableSource> OpenWorkbook(const std::string& path, WorkbookKind kind, const std::string& sheet,
                                          const std::string& name);

}  // namespace sheet
