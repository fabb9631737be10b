#pragma once
// import: a table made a statement file, all or nothing.
//
// The header names the columns (blanks and letter case aside, in any
// order); every row is converted, each bad cell reported with the table's
// name, its line, the column and the value; only when every row converts is
// the target written, and a table with no rows writes nothing either.

#include <string>
#include <string_view>

#include "sheet/DelimitedText.h"
#include "statement/Statement.h"
#include "statement/StatementTable.h"

namespace tool {

struct ImportRequest {
    // Views of texts that outlive the import's errors (`involved` shows them).
    std::string_view table;   // path, "-" for standard input
    std::string_view target;  // path, "-" for standard output
    sheet::TableStyle style;
    bool skipBadRows = false;                 // write the rows that convert, as the save command does
    statement::StatementTable::Row header{};  // the program's column names (Windows-1251)
};

// The table's format from --format (empty: by the name) and --delimiter;
// an empty `problem` when they go together.
struct ImportFormat {
    sheet::TableStyle style;
    std::string problem;
};
ImportFormat ImportFormatOf(const std::string& table, const std::string& format, char delimiter);

// Runs the import. Notes and the rows' faults go to standard error, the
// success message to `sink`. Returns whether faults were reported (exit 1).
// Throws TableError for a table that cannot be read as one (a missing
// column, a second header, text in another encoding, no rows), InOutError
// for the files; `involved` follows the file the work is at.
bool ImportTable(const ImportRequest& request, statement::MessageSink& sink, std::string_view& involved);

}  // namespace tool
