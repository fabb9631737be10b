/*
 * Turns the program's arguments into a CommandLine: what to do, the options and operands, or one
 * line naming the mistake. ParseCommandLine runs a Parser, whose Run walks the arguments with a
 * shared index and has Next sort each one: an operand goes to the words, an option to the method
 * that reads and checks its value. A step that returns false ends the walk, whether through Fail
 * or because help or the version was asked for. Checks that depend on the command, the operand
 * count or the table's format come after the walk, since options may stand before the command.
 */
#include "tool/Options.h"

#include <charconv>
#include <string_view>

#include "statement/Cp1251.h"
#include "statement/LocaleSeparator.h"
#include "tool/Import.h"

namespace tool {

using namespace statement;

// The extern declaration in the header gives these two constants external linkage; a const pointer
// at namespace scope would otherwise be private to its translation unit.
const char* const kUsage =
    "usage: statement-tool [OPTION]... show FILE\n"
    "       statement-tool [OPTION]... process FILE\n"
    "       statement-tool [OPTION]... import TABLE FILE\n"
    "       statement-tool --help | --version\n";

// One literal joined from adjacent pieces, so each printed line needs its own "\n", and a doubled
// backslash prints as one. Nothing here is generated from the parser: a new option, a changed
// default such as 72000, or another accepted value has to be entered by hand in both places.
const char* const kHelp =
    "Keeps a payroll accrual statement from the command line.\n"
    "\n"
    "  show FILE       load the statement file FILE and print its table\n"
    "  process FILE    load FILE, compute every accrued amount as\n"
    "                  grade x base amount x coefficient, and print the\n"
    "                  statement table, an empty line, the selection of rows\n"
    "                  at or above the threshold, and the selection count\n"
    "  import TABLE FILE\n"
    "                  save the rows of a table (TSV, CSV, or a sheet of an\n"
    "                  XLSX or ODS workbook) as the statement file FILE,\n"
    "                  all or nothing: when a row does not convert, every\n"
    "                  such row is reported and FILE is left as it was; so\n"
    "                  is it for a table without rows. The first non-blank\n"
    "                  line is the header, unless it names no column and the\n"
    "                  next one does (a title above the header, left out\n"
    "                  with a note); its names (blanks, letter case, BOMs and\n"
    "                  zero-width characters aside, in any order) are those\n"
    "                  show prints or number, name, grade, coefficient,\n"
    "                  accrued; ФИО, Разряд and Коэф. ставки are needed, a\n"
    "                  missing № numbers the rows 1, 2, 3..., a missing\n"
    "                  Начислено stores 0, other columns are left out with a\n"
    "                  note, cells past the header's last too. Blank lines\n"
    "                  and rows of empty cells are skipped. Numbers may be\n"
    "                  written as spreadsheets write them: grouped by blanks,\n"
    "                  or by the one of \".\" and \",\" that is not the\n"
    "                  separator where it cannot be the decimal separator\n"
    "                  (1,500,000 or 1,500.25, or a column whose other cells\n"
    "                  show the separator); a lone 1,500 that grouping alone\n"
    "                  would read is refused unless --separator is given.\n"
    "                  U+2212 is a minus, \"5,0\" a whole number, INF, -INF\n"
    "                  and NAN reals; whole numbers take decimal digits only\n"
    "                  ($10 and 0x0A are refused). A name over 20 characters\n"
    "                  is cut, one with characters outside Windows-1251 keeps\n"
    "                  \"?\" for them, each with a note; the \"'\" that\n"
    "                  --safe-text puts before a name is dropped.\n"
    "                  \"Данные из таблицы успешно записаны в файл!\" on\n"
    "                  standard output (standard error for a FILE of \"-\")\n"
    "                  ends a completed save; FILE is never TABLE itself,\n"
    "                  under any name\n"
    "\n"
    "A FILE or TABLE of \"-\" reads standard input to its end; import's\n"
    "FILE of \"-\" writes the statement to standard output once every row\n"
    "has converted.\n"
    "\n"
    "The tables hold the texts the window shows: the coefficient with one\n"
    "decimal, the accrued amount whole (a coefficient of 1.25 prints 1.3), in\n"
    "every format; so show then import stores the rounded values.\n"
    "\n"
    "Import reads TSV (tab-separated; a field reads \\t, \\n, \\r\n"
    "and \\\\ as tab, line feed, carriage return and backslash), or CSV for a\n"
    "TABLE named *.csv or with --format csv, split by \",\" or \";\", whichever\n"
    "the first lines hold more of. A field in double quotes is dequoted (\"\"\n"
    "inside is one \"), and may hold delimiters and line breaks. The text is\n"
    "UTF-8, with or without a BOM, or UTF-16 with a BOM; other text is refused.\n"
    "A TABLE named *.xlsx or *.ods, or with --format xlsx or ods, is a\n"
    "workbook: its cells are read by their stored values (numbers as numbers,\n"
    "whatever their format or locale; a formula by its last result); a\n"
    "truth value or an error cell (#DIV/0!) is refused with its cell\n"
    "(staff.xlsx:Лист1!C4). A damaged or hostile workbook (a zip bomb, an\n"
    "entity bomb, a part outside the package) is refused whole.\n"
    "\n"
    "Options may stand before or after the command, with their value as the\n"
    "next argument or after \"=\" (--base=100); \"--\" ends the options.\n"
    "  --separator C     decimal separator of real texts; default: the\n"
    "                    locale's (LC_ALL, LC_NUMERIC, LANG), or \".\" where\n"
    "                    the system lacks that locale. A table made under one\n"
    "                    locale is read under another with --separator set to\n"
    "                    the first one's. A tab, a blank, a digit, \"+\", \"-\",\n"
    "                    \"E\", \"e\" or \"$\" is refused: real texts would read\n"
    "                    two ways\n"
    "  --base TEXT       base amount for process (default 72000)\n"
    "  --threshold TEXT  threshold for process (default 1000000)\n"
    "  --format F        import: tsv, csv, xlsx or ods (default: by the\n"
    "                    name's ending, .csv, .xlsx or .ods, else tsv)\n"
    "  --sheet NAME|N    import: the workbook's sheet by its name, or by its\n"
    "                    number from 1 (default: the first)\n"
    "  --header-line N   import: the header is line N (in a workbook row N);\n"
    "                    the lines above it are left out\n"
    "  --delimiter C     import: the CSV table's delimiter\n"
    "  --encoding cp1251 import: a table without a BOM is Windows-1251\n"
    "                    (default utf-8)\n"
    "  --no-header       import: the table has no header; its columns are\n"
    "                    №, ФИО, Разряд, Коэф. ставки, Начислено in this order\n"
    "  --skip-bad-rows   import: write the rows that convert, report the\n"
    "                    others (exit status 1)\n"
    "  -h, --help        this text\n"
    "  --version         the program's version\n"
    "\n"
    "The tables of show and process:\n"
    "  --format F        tsv (the default), csv or xlsx\n"
    "  -o, --output FILE write them to FILE (\"-\": standard output, the\n"
    "                    default), which is replaced only once it is complete,\n"
    "                    as a save replaces a statement file; links are\n"
    "                    followed (a dangling link's target is made), and\n"
    "                    the statement being read is never replaced, under\n"
    "                    any name, nor is it standard output; a file its user\n"
    "                    may not write, a link loop or a FIFO nobody reads is\n"
    "                    refused; xlsx needs FILE or a standard output that is\n"
    "                    no terminal\n"
    "  --table T         process: the statement or the selection alone; without\n"
    "                    it tsv and csv print both, xlsx puts each on its sheet\n"
    "  --delimiter C     csv: the field delimiter; default \";\" where the decimal\n"
    "                    separator is \",\", else \",\"\n"
    "  --safe-text       csv: \"'\" before a name starting with \"=\", \"+\", \"-\",\n"
    "                    \"@\", a tab or a CR, which a spreadsheet would take for\n"
    "                    a formula; without it names are written as they are\n"
    "TSV is UTF-8 with a header row first; a tab, LF, CR or backslash in a name\n"
    "is written \"\\t\", \"\\n\", \"\\r\", \"\\\\\", and one that starts with a quote\n"
    "is quoted, its quotes doubled. CSV is RFC 4180 with a UTF-8 BOM:\n"
    "a field holding the delimiter, a tab, \",\", \";\", a quote or a line end,\n"
    "or a blank at either end, is quoted (so that an import splitting at all\n"
    "of tab, \",\" and \";\" keeps it whole); numbers are written as in the\n"
    "TSV. XLSX holds numbers as number cells, INF, NAN and names as text:\n"
    "sheets \"Ведомость\" and \"Выборка\" with the selection count below it;\n"
    "the tool writes it itself, with no scratch file (to a pipe through an\n"
    "unnamed temporary in TMPDIR); SOURCE_DATE_EPOCH sets its time.\n"
    "For example\n"
    "  statement-tool show staff.dat --format csv --safe-text -o staff.csv\n"
    "  statement-tool process staff.dat --format xlsx -o staff.xlsx\n"
    "\n"
    "Messages and errors go to standard error, each line starting\n"
    "\"statement-tool: \" and the file, row or option concerned. Exit status:\n"
    "0 success; 1 data that does not convert was reported (process stops at\n"
    "the first such row, which with the rows after it keeps its loaded\n"
    "amount); 2 usage error; 3 an error ended the command.\n";

namespace {

// The state of one parse. The bool methods share a convention: true means go on with the next
// argument, false means stop, with the action already set if the stop has a reason to report.
struct Parser {
    // Held by reference, so the caller's vector must outlive the parser and stay unchanged while
    // it runs.
    const std::vector<std::string>& args;
    // The argument being read. Run steps it, and Value steps it once more when an option's value
    // is a separate argument.
    std::size_t i = 0;
    // The action starts as kRun, so a parse in which nothing calls Fail or asks for help is one to
    // carry out.
    CommandLine result;

    // Its constant false lets a caller write "return Fail(...)" and stop in one statement. A
    // second call replaces the text of the first, so a single problem is reported however many
    // checks fail.
    bool Fail(std::string problem) {
        result.action = CommandLine::Action::kUsageError;
        result.problem = std::move(problem);
        return false;
    }

    // Whether args[i] is the option `name`, alone or as "name=value".
    bool Is(std::string_view name) const {
        const std::string_view a = args[i];
        // An argument shorter than the name compares unequal, as substr stops at its end. The size
        // test comes before the index, so a[name.size()] is read only when the argument is longer.
        // "--format" and "--format=csv" match; "--formats" does not, its next character being "s".
        return a.substr(0, name.size()) == name && (a.size() == name.size() || a[name.size()] == '=');
    }

    // The value of the option args[i] is, from "=" or the next argument.
    bool Value(std::string_view name, std::string_view what, std::string& value) {
        const std::string& a = args[i];
        // Is has already made sure that a longer argument has "=" right after the name. For
        // "--base=100" the name takes 6 characters and the value starts at 7. "--base=" gives an
        // empty value and does not reach for the next argument.
        if (a.size() > name.size()) {
            value = a.substr(name.size() + 1);
            return true;
        }
        if (i + 1 >= args.size()) return Fail(std::string(name) + " needs " + std::string(what));
        // The next argument is taken whatever it looks like: "--output -" yields "-", and "--base
        // --help" makes "--help" the base text. Stepping i here keeps Run from reading the value
        // again as an operand or option.
        value = args[++i];
        return true;
    }

    bool Separator() {
        std::string value;
        if (!Value("--separator", "a character", value)) return false;
        const std::string c = cp1251::FromUtf8(value);
        // The length is counted after conversion because one character may be several bytes in
        // UTF-8 but is a single byte in Windows-1251. A "?" that was not typed as such stands for
        // a character the code page lacks, so it is refused instead of becoming the separator.
        if (c.size() != 1 || (c == "?" && value != "?")) return Fail("--separator takes one Windows-1251 character");
        // The test is made on the converted byte, while the message shows the text as the user
        // gave it.
        if (!IsUsableDecimalSeparator(c[0])) return Fail("--separator '" + value + "' would make real texts ambiguous");
        result.options.separator = c[0];
        return true;
    }

    // Checks only that the word is known, in lower case as written. Whether the command can use it
    // is settled after the walk, by CheckOutput for show and process and through ImportFormatOf
    // for import.
    bool Format() {
        std::string value;
        if (!Value("--format", "tsv, csv, xlsx or ods", value)) return false;
        if (value != "tsv" && value != "csv" && value != "xlsx" && value != "ods")
            return Fail("--format takes tsv, csv, xlsx or ods, not '" + value + "'");
        result.options.format = value;
        return true;
    }

    bool HeaderLine() {
        std::string value;
        if (!Value("--header-line", "a line number", value)) return false;
        std::uint64_t line = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), line);
        // The number must fill the whole value: "12x" stops before the end, while an empty text, a
        // sign, a leading blank or a number past 64 bits is not read as a number at all. Zero is
        // refused because headerLine uses it for "not given".
        if (error != std::errc() || end != value.data() + value.size() || line == 0)
            return Fail("--header-line takes a line number from 1, not '" + value + "'");
        result.options.headerLine = line;
        return true;
    }

    bool Delimiter() {
        std::string value;
        if (!Value("--delimiter", "a character", value)) return false;
        // One byte below 0x80 is exactly one ASCII character; the cast is needed because plain
        // char may be signed, which would make high bytes negative and let them through.
        if (value.size() != 1 || static_cast<unsigned char>(value[0]) >= 0x80)
            return Fail("--delimiter takes one ASCII character");
        result.options.delimiter = value[0];
        return true;
    }

    bool Table() {
        std::string value;
        if (!Value("--table", "statement or selection", value)) return false;
        if (value != "statement" && value != "selection")
            return Fail("--table takes statement or selection, not '" + value + "'");
        result.options.table = value;
        return true;
    }

    // The options of the tables show and process print, against the command.
    void CheckOutput(const std::string& command) {
        const Options& o = result.options;
        // For import only the options that clash whatever the table's format are refused here;
        // those that depend on the format are checked in Run after this returns.
        if (command == "import") {
            if (!o.output.empty())
                Fail("--output is for show and process; import writes its FILE");
            else if (!o.table.empty())
                Fail("--table is for process");
            else if (o.safeText)
                Fail("--safe-text is for show and process");
            else if (o.noHeader && o.headerLine != 0)
                Fail("--no-header and --header-line exclude each other");
            return;
        }
        if (o.sheet || o.headerLine != 0) {
            Fail("--sheet and --header-line are for import");
        } else if (o.format == "ods") {
            Fail("show and process write tsv, csv or xlsx; ods is for import");
        }
        // A separate chain, so it runs even when the one above has failed; if both find a problem,
        // this one's text is kept.
        if (!o.table.empty() && command != "process") {
            Fail("--table is for process");
        } else if (o.delimiter && o.format != "csv") {
            // An empty format counts as not csv too, so a delimiter is refused unless --format csv
            // was given in words.
            Fail("--delimiter needs --format csv");
        } else if (o.delimiter && (*o.delimiter == '"' || *o.delimiter == '\r' || *o.delimiter == '\n')) {
            // These characters already mark quoting and the ends of rows in CSV, so as delimiters
            // they would make the output unreadable as a table.
            Fail("--delimiter cannot be a quote or a line end");
        } else if (o.safeText && o.format != "csv") {
            Fail("--safe-text needs --format csv");
        }
    }

    bool Encoding() {
        std::string value;
        if (!Value("--encoding", "utf-8 or cp1251", value)) return false;
        std::string lower;
        // Folds only A to Z by hand, so the outcome does not depend on the locale; "CP1251" and
        // "UTF-8" are accepted as well as the lower-case forms.
        for (const char c : value) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (lower == "cp1251" || lower == "windows-1251") {
            result.options.cp1251 = true;
        } else if (lower == "utf-8" || lower == "utf8") {
            // Set explicitly rather than left at the default, so that with the option given twice
            // the last one counts.
            result.options.cp1251 = false;
        } else {
            return Fail("--encoding takes utf-8 or cp1251, not '" + value + "'");
        }
        return true;
    }

    // False when parsing stops: a usage error, --help or --version.
    bool Next() {
        const std::string& a = args[i];
        // Stops before Run's checks, so help works without a command. A mistake in an earlier
        // argument has already ended the walk and wins.
        if (a == "--help" || a == "-h") {
            result.action = CommandLine::Action::kHelp;
            return false;
        }
        if (a == "--version") {
            result.action = CommandLine::Action::kVersion;
            return false;
        }
        if (Is("--separator")) return Separator();
        if (Is("--base")) return Value("--base", "a text", result.options.base);
        if (Is("--threshold")) return Value("--threshold", "a text", result.options.threshold);
        if (Is("--format")) return Format();
        if (Is("--delimiter")) return Delimiter();
        if (Is("--output")) return Value("--output", "a file", result.options.output);
        // Compared whole, not through Is, so "-o=FILE" is no short form and falls through to the
        // unknown options.
        if (a == "-o") return Value("-o", "a file", result.options.output);
        if (Is("--table")) return Table();
        if (a == "--safe-text") {
            result.options.safeText = true;
            return true;
        }
        // The assignment's own value is true, which is also the answer that lets the walk go on.
        // Being compared whole, these flags take no "=value".
        if (a == "--skip-bad-rows") return result.options.skipBadRows = true;
        if (a == "--no-header") return result.options.noHeader = true;
        if (Is("--encoding")) return Encoding();
        if (Is("--sheet")) {
            std::string value;
            if (!Value("--sheet", "a sheet's name or number", value)) return false;
            result.options.sheet = value;
            return true;
        }
        if (Is("--header-line")) return HeaderLine();
        // Has to come after all the known options. The size test lets "-" through as an operand,
        // and also keeps an empty argument from being indexed.
        if (a.size() > 1 && a[0] == '-') return Fail("unknown option " + a);
        result.options.words.push_back(a);
        return true;
    }

    void Run() {
        for (; i < args.size(); ++i) {
            if (args[i] == "--") {
                // Adds everything after "--" unread, so a file named "-x" can be given; with "--"
                // last the range is empty. The cast makes the offset signed, as iterator
                // arithmetic expects.
                result.options.words.insert(result.options.words.end(), args.begin() + static_cast<long>(i) + 1,
                                            args.end());
                break;
            }
            // Returns, not breaks: after help, the version or an error the checks below must not
            // run, as they could overwrite the action with a usage error.
            if (!Next()) return;
        }
        const std::vector<std::string>& words = result.options.words;
        if (words.empty()) {
            Fail("no command given");
            return;
        }
        const std::string& command = words[0];
        if (command != "show" && command != "process" && command != "import") {
            Fail("unknown command " + command);
            return;
        }
        // Counts the command itself: import, table and file make 3, show or process with its file
        // 2. Passing this check is also what makes words[1] valid below.
        const std::size_t wanted = command == "import" ? 3 : 2;
        if (words.size() != wanted) {
            Fail("wrong number of arguments for " + command);
            return;
        }
        CheckOutput(command);
        if (command == "import") {
            const Options& o = result.options;
            // A delimiter of 0 stands for "not given". Only the format and the problem are used
            // here; the result is not stored in the options.
            const ImportFormat format = ImportFormatOf(words[1], o.format, o.delimiter.value_or(0));
            const bool workbook = format.format == TableFormat::kXlsx || format.format == TableFormat::kOds;
            if (!format.problem.empty()) {
                Fail(format.problem);
            } else if (o.sheet && !workbook) {
                // The option is optional in the options struct, so even an empty "--sheet=" counts
                // as given and is refused for a text table.
                Fail("--sheet is for a workbook (xlsx, ods); a text table has one table");
            } else if (o.cp1251 && workbook) {
                // Only the cp1251 flag is looked at, so an explicit "--encoding utf-8" with a
                // workbook passes, being the same as the default.
                Fail("--encoding is for text tables; a workbook says its own");
            }
        }
    }
};

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    Parser parser{args, 0, CommandLine{}};
    parser.Run();
    // The move is written out because a member of a local object is not moved from implicitly on
    // return; without it the words and texts would be copied.
    return std::move(parser.result);
}

}  // namespace tool
