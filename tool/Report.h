#pragma once
// The lines statement-tool writes to standard error. Each names the program
// first, then what the message is about, so that a script's log tells which
// file or row failed: "statement-tool: a.dat: File not found.",
// "statement-tool: row 3: Некорректные данные в таблице!".

#include <optional>
#include <string>
#include <string_view>

namespace statement::tool {

// One line, newline included: the program's name, `file` where not empty,
// "row N" where a row is given, then `text` (UTF-8) unchanged.
std::string ReportLine(std::string_view text, std::string_view file = {}, std::optional<long long> row = {});

}  // namespace statement::tool
