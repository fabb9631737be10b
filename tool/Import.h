#pragma once
// import: a table made a statement file, all or nothing.
//
// The table is a text table (TSV, CSV) or a sheet of a workbook (XLSX,
// ODS). Its header names the columns (blanks and letter case aside, in any
// order, by the names of statement/Schema.h); a title line above it is left
// out. Every row is converted, each bad cell reported with the table's
// name, its line or cell, the column and the value; only when every row
// converts is the target written, and a table with no rows writes nothing
// either.

#include <cstdint>
#include <string>
#include <string_view>

#include "sheet/DelimitedText.h"
#include "statement/Statement.h"
#include "statement/StatementTable.h"

namespace tool {

enum class TableFormat { kTsv, kCsv, kXlsx, kOds };

struct ImportRequest {
    // Views of texts that outlive the import's errors (`involved` shows them).
    std::string_view table;   // path, "-" for standard input
    std::string_view target;  // path, "-" for standard output
    TableFormat format = TableFormat::kTsv;
    sheet::TableStyle style;                  // of a text table
    std::string sheet;                        // of a workbook: a name or a number from 1; empty: the first
    bool noHeader = false;                    // the columns stand in the statement's order
    std::uint64_t headerLine = 0;             // the header's line (row of a sheet); 0: found as the rule says
    bool separatorGiven = false;              // --separator: a lone "1,500" under "." is grouping
    bool skipBadRows = false;                 // write the rows that convert, as the save command does
    statement::StatementTable::Row header{};  // the program's column names (Windows-1251)
};

// The table's format from --format (empty: by the name) and --delimiter;
// an empty `problem` when they go together.
struct ImportFormat {
    TableFormat format = TableFormat::kTsv;
    sheet::TableStyle style;
    std::string problem;
};
ImportFormat ImportFormatOf(const std::string& table, const std::string& format, char delimiter);

// Runs the import. Notes and the rows' faults go to standard error, the
// success message to `sink`. Returns whether faults were reported (exit 1).
// Throws TableError for a table that cannot be read as one (a missing
// column, a second header, text in another encoding, no rows, a damaged or
// hostile workbook), InOutError for the files; `involved` follows the file
// the work is at.
bool ImportTable(const ImportRequest& request, statement::MessageSink& sink, std::string_view& involved);

}  // namespace tool
