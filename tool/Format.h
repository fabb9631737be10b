#pragma once
// The formats statement-tool prints its tables in. A command drives one
// Format: a table's header, its rows, a stand-in for an empty selection, the
// selection's count below it, and the end. Rows are made on the pool, each
// into bytes of the format's choosing (a "line"), and handed back in row
// order; a command may keep a line (a selected row's) and hand it back later.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sheet/XlsxWriter.h"
#include "statement/Errors.h"
#include "statement/Schema.h"
#include "statement/StatementTable.h"
#include "tool/Output.h"

namespace tool {

enum class Table { kStatement, kSelection };

class Format {
public:
    virtual ~Format() = default;

    // A table begins with its header row.
    virtual void Header(Table table, const statement::StatementTable::Row& header) = 0;
    // One row's line, appended to `lines`. Runs on the pool: changes nothing
    // but `lines`.
    virtual void Row(const statement::StatementTable::Row& cells, Text& lines) const = 0;
    // Lines made by Row, in row order, for the table begun last.
    virtual void Lines(std::string_view lines) = 0;
    // The selection has no rows: the one empty row numbered "1" that stands
    // for it, its other columns (Schema.h) empty.
    virtual void EmptySelection() = 0;
    // Below the selection: its count, none when processing failed.
    virtual void Footer(std::optional<std::uint64_t> count) = 0;
    // Everything is written.
    virtual void Finish() = 0;
};

// TSV, the default: UTF-8, cells split by tabs, lines ending in LF; names
// escaped as sheet::WriteTsvField writes them. A footer is the line
// "Количество записей в выборке: N" ("..." without a count); `footer` false
// leaves it out.
std::unique_ptr<Format> MakeTsv(Output& out, bool footer = true);

struct CsvOptions {
    char delimiter = ',';
    bool safeText = false;  // "'" before a name a spreadsheet would take for a formula
    bool footer = true;
};
// The delimiter spreadsheets expect beside a decimal separator: ";" where
// the separator is ",", else ",".
char DefaultCsvDelimiter(char decimalSeparator);
// CSV as RFC 4180 has it: a UTF-8 BOM first, records ending in CR LF,
// every field quoted where sheet::WriteCsvField quotes it. Header names
// without their leading blanks; numbers as their texts are.
std::unique_ptr<Format> MakeCsv(Output& out, CsvOptions options);

// An XLSX workbook with a sheet for each of `tables`, in order: "Ведомость"
// for the statement, "Выборка" for the selection; numbers are number cells,
// INF, NAN and names text cells. Written straight into `fd` where that is an
// empty regular file at its start (the --output file's temporary, say);
// otherwise (a pipe, a device) made in a file without a name, since a
// workbook is not written front to back, and copied to `out` at the end.
// Throws OutputError naming `file` when the workbook cannot be written, and
// SheetFullError for a table longer than a sheet.
std::unique_ptr<Format> MakeXlsx(int fd, const std::string& file, const std::vector<Table>& tables, Output& out);

using sheet::kXlsxRowLimit;
using sheet::SheetFullError;

}  // namespace tool
