#pragma once
// The lines statement-tool writes to standard error. Each names the program
// first, then what the message is about, so that a script's log tells which
// file or row failed: "statement-tool: a.dat: File not found.",
// "statement-tool: row 3: Некорректные данные в таблице!".

#include <optional>
#include <string>
#include <string_view>

namespace tool {

// One line, newline included: the program's name, `file` where not empty,
// "row N" where a row is given, then `text` (UTF-8). A control byte (a
// newline, say) never goes out raw, so that every line of standard error is
// one of these: a file name holding one is written as the shell's $'...'
// quoting writes it (QuotedName), and in `text` each is escaped as in C.
std::string ReportLine(std::string_view text, std::string_view file = {}, std::optional<long long> row = {});

// `name` as it is when it holds no control byte; otherwise between $' and '
// with \n, \t, \r, \\, \' and \xHH for the other control bytes, so that a
// shell given it back names the same file.
std::string QuotedName(std::string_view name);

}  // namespace tool
