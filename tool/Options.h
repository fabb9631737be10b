#pragma once
// The command line of statement-tool.
//
// Options and operands may come in any order, before or after the command;
// "--" ends the options, so that every later argument is an operand. An
// option's value follows it as the next argument or after "=" in the same
// one ("--base 100", "--base=100"). "-" alone is an operand: the standard
// input or output in place of a file.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "statement/Statement.h"

namespace tool {

struct Options {
    // The command first, then its operands as given: show FILE, process FILE,
    // import TABLE.tsv FILE.
    std::vector<std::string> words;
    std::optional<char> separator;  // Windows-1251; nothing: the locale's
    std::string base{statement::kDefaultBaseText};
    std::string threshold{statement::kDefaultThresholdText};
    // --format: "tsv", "csv", "xlsx" or "ods" as given; empty: the command's
    // default.
    // Which of them a command takes is the command's to check.
    std::string format;
    std::optional<char> delimiter;  // --delimiter, one ASCII character
    // show and process: --output FILE (-o), empty for standard output;
    // --table statement|selection (process), empty for both; --safe-text (CSV).
    std::string output;
    std::string table;
    bool safeText = false;
    // import's: --skip-bad-rows, --no-header, --encoding utf-8|cp1251,
    // --sheet NAME|N, --header-line N (0: not given).
    bool skipBadRows = false;
    bool noHeader = false;
    bool cp1251 = false;
    std::optional<std::string> sheet;
    std::uint64_t headerLine = 0;
};

struct CommandLine {
    enum class Action { kRun, kHelp, kVersion, kUsageError };
    Action action = Action::kRun;
    Options options;
    std::string problem;  // for kUsageError: what is wrong, one line
};

// Reads the arguments after the program's name. --help, -h and --version
// take effect where they stand, ahead of any later mistake.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The synopsis, one line per form, and the full --help text after it.
extern const char* const kUsage;
extern const char* const kHelp;

}  // namespace tool
