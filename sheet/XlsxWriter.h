#pragma once
// XLSX workbooks of the statement's tables, written as they stream: each
// sheet's XML goes straight into its zip entry, deflated in blocks on the
// core's pool (sheet/ParallelDeflate.h), and nothing is kept on disk or in
// memory but the blocks in flight.
//
// A sheet is written in two steps. On any thread, WriteXlsxLine makes each
// row's cells ready (numbers in the form the file takes, names as escaped
// UTF-8) into a compact line of bytes. In row order, XlsxWriter::Rows takes
// the lines, numbers them and writes them out. The sheet's head, which
// holds its extent and column widths, is written as the zip entry's first,
// stored deflate block and written over in place once the last row is known,
// so the descriptor must be seekable.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "statement/Errors.h"
#include "statement/Schema.h"

namespace sheet {

// The most rows a sheet holds, its header included.
inline constexpr std::uint64_t kXlsxRowLimit = 1048576;

// A table too long for a sheet of a workbook.
class SheetFullError : public statement::StatementError {
public:
    SheetFullError();
};

// How a column's cells are written: a number cell with the format "0" or
// "0.0" (by `decimals`) where the text is one of the core's number texts,
// else a text cell (INF, NAN, names).
struct XlsxColumn {
    bool number = false;
    int decimals = 0;
};

// The columns of the statement's tables, from the schema.
std::span<const XlsxColumn> StatementColumns();

// The most bytes WriteXlsxLine writes for `cells`.
std::size_t XlsxLineRoom(std::span<const std::string_view> cells);

// Writes the line of one row at `out` (XlsxLineRoom bytes of room) and
// returns its end. `cells` are Windows-1251 texts, one per column of
// `columns`; a number's decimal separator is `separator`. `widened` false
// leaves the row out of the column widths (a note below the table). Safe on
// any thread.
char* WriteXlsxLine(std::span<const std::string_view> cells, std::span<const XlsxColumn> columns, char separator,
                    char* out, bool widened = true);

// A workbook written to a seekable descriptor from its start: one sheet for
// each name given, in order, each with a bold, frozen header row. Every
// write, seek and sync is checked: a failure throws statement::InOutError
// with the text of its errno (WriteErrorOf: "Disk full."), what is written by
// then being no workbook. Nothing of it prints anything.
class XlsxWriter {
public:
    // `sheets`: the sheets' names (UTF-8); `created`: the time the workbook
    // says it was made.
    XlsxWriter(int fd, std::vector<std::string> sheets, std::time_t created);
    ~XlsxWriter();
    XlsxWriter(const XlsxWriter&) = delete;
    XlsxWriter& operator=(const XlsxWriter&) = delete;

    // Begins the next sheet with its header row: Windows-1251 texts, one
    // per column, each written as text whatever it holds.
    void BeginSheet(std::span<const std::string_view> header);
    // Lines made by WriteXlsxLine, in row order. Throws SheetFullError past
    // the sheet's last row.
    void Rows(std::string_view lines);
    // Ends the sheet; `note`, a line, where given, is written below the
    // rows after an empty one. Throws SheetFullError where it does not fit.
    void EndSheet(std::string_view note = {});
    // Ends the workbook; every sheet must have been written.
    void Finish();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sheet
