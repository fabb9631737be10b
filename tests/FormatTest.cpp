/*
 * Checks what the tool's output formats write, at two levels. The Rendered tests drive a format
 * object directly, through Render, into a scratch file and compare the bytes; the Formats tests
 * run the built tool through a shell on s.dat and compare its output, exit status, messages and
 * the files it leaves. Expected texts start as Line values, in which a test swaps single cells for
 * their escaped fields before Joined or Tsv puts them together. Workbooks are read back by a
 * Python script, so those checks are skipped where openpyxl is missing. Each fixture works in a
 * scratch folder that it removes afterwards.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "statement/Cp1251.h"
#include "statement/NumberText.h"
#include "statement/StatementFile.h"
#include "tests/Skip.h"
#include "tests/Support.h"
#include "tool/Format.h"

namespace fs = std::filesystem;

namespace {

using namespace statement;
using statement::support::Line;
using statement::support::Named;
using statement::support::Processed;
using statement::support::ProcessedBy;
using statement::support::Result;
using statement::support::RunCapturing;
using statement::support::ScratchFolder;
using statement::support::Slurp;

const StatementTable::Row kHeader1251 = HeaderTexts();

// The header row as the tables print it, in UTF-8; `trimmed`, without the
// texts' blanks.
Line HeaderLine(bool trimmed) {
    // With leaves its line as it is and returns the changed one, so the result has to be assigned
    // back on each pass.
    Line line = Line::Blank();
    for (int c = 0; c < kColumnCount; ++c) {
        std::string text = cp1251::ToUtf8(kColumns[c].header);
        // Only blanks in front are cut. A text of nothing but blanks becomes empty, since
        // find_first_not_of then gives npos and erase takes the whole text.
        if (trimmed) text.erase(0, text.find_first_not_of(' '));
        line = line.With(static_cast<Column>(c), text);
    }
    return line;
}

// The texts of `line` joined by `delimiter`, ended by `end`.
std::string Joined(const Line& line, std::string_view delimiter, std::string_view end) {
    // The cells are joined as they stand, with no quoting or escaping, so a caller must first
    // replace each cell whose written field differs from its text. The delimiter goes between
    // cells and `end` after the last: with ";" and "\r\n" the cells 1, x, 2, 3 and -3 give
    // "1;x;2;3;-3" and a line end.
    std::string text;
    for (int c = 0; c < kColumnCount; ++c)
        text += line[static_cast<Column>(c)] + std::string(c + 1 < kColumnCount ? delimiter : end);
    return text;
}

// The value of an amount's text written with the separator ','.
double ValueOf(std::string text) {
    // With a point as the C library's decimal separator, strtod would stop at the comma and read
    // "1,5" as 1; after the replacement it reads 1.5. It also takes "1E300" and "INF", and gives 0
    // for a text without a number.
    std::replace(text.begin(), text.end(), ',', '.');
    return std::strtod(text.c_str(), nullptr);
}

std::string Tsv(const Line& line) {
    return Joined(line, "\t", "\n");
}

// What a format writes for `rows` as the statement table, through a real
// descriptor; the separator is ','.
class Rendered : public ::testing::Test {
protected:
    void SetUp() override {
        // The separator is set for the whole process, not for a format, so TearDown puts '.' back
        // for the tests that run later in the same binary.
        statement::SetDecimalSeparator(',');
        dir = ScratchFolder("statement-format-test");
    }
    void TearDown() override {
        statement::SetDecimalSeparator('.');
        fs::remove_all(dir);
    }

    using Make = std::function<std::unique_ptr<tool::Format>(tool::Output&)>;
    // Runs one format through the order of calls these tests rely on: Header, the rows, Lines,
    // then Finish and a Flush before the file is read back. With `selection` a second table
    // follows that has no rows and no count, which is how the tests reach the texts for an empty
    // selection.
    std::string Render(const Make& make, const std::vector<StatementTable::Row>& rows, bool selection = false) {
        const std::string path = (dir / "out").string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        {
            // The inner block ends the format first, then the output it was made on, and both
            // before the descriptor is closed, so neither outlives what it writes to.
            tool::Output out(fd);
            const auto format = make(out);
            format->Header(tool::Table::kStatement, kHeader1251);
            // Row only gathers text in `lines`; it reaches the format's output through the one
            // Lines call after the loop. With no rows that call gets an empty view, and only the
            // header is left of the table.
            tool::Text lines;
            for (const auto& row : rows) format->Row(row, lines);
            format->Lines(lines.View());
            if (selection) {
                format->Header(tool::Table::kSelection, kHeader1251);
                format->EmptySelection();
                format->Footer(std::nullopt);
            }
            format->Finish();
            out.Flush();
        }
        ::close(fd);
        return Slurp(path);
    }
    fs::path dir;
};

std::unique_ptr<tool::Format> Csv(tool::Output& out, char delimiter, bool safe = false) {
    return tool::MakeCsv(out, {.delimiter = delimiter, .safeText = safe});
}

// The fields themselves are sheet/DelimitedFields.h's (tests/DelimitedFieldsTest.cpp):
// here, that each column gets its field and safe text touches names only.
TEST_F(Rendered, CsvWritesEachCellAsItsFieldAndSafeTextOnlyTheName) {
    // Each row serves twice: as the input and, with the cells of `fields` replaced, as the
    // expected line. Names go in as Windows-1251 bytes and come out in UTF-8, so C0 E1 is expected
    // as "Аб". In the safe case the -1, -2 and -3 of the number columns stay bare while the name
    // "=x" gets an apostrophe in front. A comma in a cell brings quotes even when the delimiter is
    // ';'.
    const struct {
        const char* what;
        Line row;
        char delimiter;
        bool safe;
        std::vector<std::pair<Column, const char*>> fields;  // the cells whose field is not their text
    } cases[] = {
        {"plain",
         Line{{kNumber, "1"}, {kName, "\xC0\xE1"}, {kGrade, "2"}, {kCoefficient, "1.5"}, {kAccrued, "-3"}},
         ';',
         false,
         {{kName, "Аб"}}},
        {"a decimal comma",
         Line{{kNumber, "1"}, {kName, "x"}, {kGrade, "2"}, {kCoefficient, "1,5"}, {kAccrued, "-3"}},
         ';',
         false,
         {{kCoefficient, "\"1,5\""}}},
        {"a quote",
         Line{{kNumber, "1"}, {kName, "\"q"}, {kGrade, "2"}, {kCoefficient, "1,5"}, {kAccrued, "-3"}},
         ',',
         false,
         {{kName, "\"\"\"q\""}, {kCoefficient, "\"1,5\""}}},
        {"safe",
         Line{{kNumber, "-1"}, {kName, "=x"}, {kGrade, "-2"}, {kCoefficient, "-1.5"}, {kAccrued, "-3"}},
         ';',
         true,
         {{kName, "'=x"}}},
        {"empty", Line::Blank("1"), ';', false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string all = Render([&](tool::Output& out) { return Csv(out, c.delimiter, c.safe); }, {c.row});
        Line fields = c.row;
        for (const auto& [column, field] : c.fields) fields = fields.With(column, field);
        // Cutting after the first line end drops the byte order mark and the header, which have a
        // test of their own, and leaves the single row.
        EXPECT_EQ(all.substr(all.find('\n') + 1), Joined(fields, std::string(1, c.delimiter), "\r\n"));
    }
}

TEST_F(Rendered, CsvStartsWithABomAndTrimsTheHeaderAndEndsTheSelectionWithItsCount) {
    const std::string all = Render([](tool::Output& out) { return Csv(out, ';'); }, {}, true);
    const std::string header = Joined(HeaderLine(true), ";", "\r\n");
    // The byte order mark stands once, before the first table only. The bare line end between the
    // two headers is the empty line that parts the tables. A selection without rows still gets one
    // line, blank but for the number 1, and a missing count is written as "...".
    EXPECT_EQ(all, "\xEF\xBB\xBF" + header + "\r\n" + header + Joined(Line::Blank("1"), ";", "\r\n") +
                       "Количество записей в выборке:;...\r\n");
}

TEST(CsvDelimiter, SemicolonWhereTheDecimalSeparatorIsAComma) {
    EXPECT_EQ(tool::DefaultCsvDelimiter(','), ';');
    EXPECT_EQ(tool::DefaultCsvDelimiter('.'), ',');
    // A separator that is neither comma nor point, here a byte outside ASCII, gets the comma too:
    // only a decimal comma moves the delimiter to ';'.
    EXPECT_EQ(tool::DefaultCsvDelimiter('\xE6'), ',');
}

TEST_F(Rendered, TsvWritesTheNameAsItsFieldAndTheNumbersAsTheyAre) {
    const Line rows[] = {
        Line{{kNumber, "1"}, {kName, "a\tb\\"}, {kGrade, "2"}, {kCoefficient, "1,5"}, {kAccrued, "-3"}},
        Line{{kNumber, "12345678"}, {kName, "\"q"}, {kGrade, "-7"}, {kCoefficient, "1E300"}, {kAccrued, "NAN"}},
    };
    const std::string all = Render([](tool::Output& out) { return tool::MakeTsv(out); }, {rows[0], rows[1]}, true);
    const std::string header = Tsv(HeaderLine(false));
    // A tab inside a name becomes a backslash and t, so it cannot be taken for a column break, and
    // a backslash is doubled to keep the two apart. A name that starts with a quote is quoted with
    // that quote doubled: "q gives """q". Unlike CSV, there is no byte order mark, the header
    // keeps its blanks and lines end in a bare line feed.
    EXPECT_EQ(all, header + Tsv(rows[0].With(kName, "a\\tb\\\\")) + Tsv(rows[1].With(kName, "\"\"\"q\"")) + "\n" +
                       header + Tsv(Line::Blank("1")) + "Количество записей в выборке: ...\n");
}

// The tool itself, with its --format, --output and --table.
class Formats : public ::testing::Test {
protected:
    void SetUp() override {
        dir = ScratchFolder("statement-formats-test");
        // Odd names, a negative grade, a huge coefficient and an infinite amount.
        WriteStatement(
            "s.dat",
            {
                Named("\"quoted", {.Number = 1, .Grade = 2, .Coefficient = 1.5}),
                Named("=1+2", {.Number = 2, .Grade = -3, .Coefficient = 2.5, .Accrued = -1e15}),
                Named("0012345", {.Number = 3, .Grade = 1, .Coefficient = 1e300}),
                Named("Ёлкин №5",
                      {.Number = 4, .Grade = 20, .Coefficient = 1, .Accrued = std::numeric_limits<double>::infinity()}),
                Named("  blanks  ", {.Number = 5, .Grade = 1, .Coefficient = 0.5, .Accrued = 7}),
            });
    }
    // The rows of s.dat as a TSV table shows them under the separator ',',
    // but for the amounts: the ones processing gives them are the rule's.
    static std::vector<Line> Processable() {
        // The first name is already in its escaped form, "quoted as """quoted". CSV writes a
        // leading quote the same way, so the CSV expectations can use these rows too. The amount
        // is left out because ProcessedBy supplies it.
        return {
            Line{{kNumber, "1"}, {kName, "\"\"\"quoted\""}, {kGrade, "2"}, {kCoefficient, "1,5"}},
            Line{{kNumber, "2"}, {kName, "=1+2"}, {kGrade, "-3"}, {kCoefficient, "2,5"}},
            Line{{kNumber, "3"}, {kName, "0012345"}, {kGrade, "1"}, {kCoefficient, "1E300"}},
            Line{{kNumber, "4"}, {kName, "Ёлкин №5"}, {kGrade, "20"}, {kCoefficient, "1,0"}},
            Line{{kNumber, "5"}, {kName, "  blanks  "}, {kGrade, "1"}, {kCoefficient, "0,5"}},
        };
    }
    void WriteStatement(const std::string& name, const std::vector<TStatementRecord>& records) const {
        // The stream is a temporary, so it is closed by the end of this statement and the file is
        // complete before the tool opens it.
        std::ofstream(Path(name), std::ios::binary) << support::Encoded(records);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Path(const std::string& name) const { return (dir / name).string(); }
    Result Run(const std::string& args, const std::string& redirect = "") const {
        // The tool runs inside the scratch folder, so tests can name files without a path.
        // LC_ALL=C overrides the other locale variables, which keeps the caller's locale from
        // changing what is printed. The arguments pass through the shell: quotes in them are the
        // shell's, and `redirect` can feed standard input or take standard output.
        return RunCapturing("cd " + dir.string() + " && env -u LANG -u LC_NUMERIC LC_ALL=C " STATEMENT_TOOL " " + args,
                            Path("out"), Path("err"), redirect);
    }
    // The cells of a workbook as tests/xlsx_cells.py prints them, every
    // column's width among them; empty
    // when no Python with openpyxl is at hand.
    std::string Cells(const std::string& book) const {
        // The system's Python is tried first, then the one on PATH; a script that fails under the
        // first gets a second chance. This command does not change folder, so `book` has to be a
        // full path, as Path gives it.
        for (const char* python : {"/usr/bin/python3", "python3"}) {
            const Result r =
                RunCapturing(std::string(python) + " " XLSX_CELLS " " + book + " " + std::to_string(kColumnCount),
                             Path("cells"), Path("cells.err"));
            if (r.status == 0) return r.out;
        }
        return {};
    }
    static std::vector<std::string> Lines(const std::string& text) {
        // getline drops the line ends, and a line end at the very end adds no empty line, so the
        // result compares directly with a list of expected lines.
        std::istringstream in(text);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        // Names everything in the folder except the input and the two capture files, so that a
        // forgotten temporary file shows up by name. The order of a directory listing is
        // unspecified, hence the sort.
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name != "s.dat" && name != "out" && name != "err") names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
};

TEST_F(Formats, ProcessWritesEachTableAloneOrBoth) {
    const std::string header = Tsv(HeaderLine(false));
    const auto tsv = [](const std::vector<Line>& lines) {
        std::string text;
        for (const Line& line : lines) text += Tsv(line);
        return text;
    };
    // The expected tables are worked out with the default base because the runs below give no
    // --base; the threshold and the separator have to match their arguments as well.
    const Processed some = ProcessedBy(Processable(), kDefaultBaseText, "100000", ',');
    ASSERT_EQ(some.selection.size(), 3u);
    Result r = Run("--separator , process s.dat --threshold 100000 --table statement");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, header + tsv(some.statement));
    r = Run("--separator , process s.dat --threshold 100000 --table=selection");
    EXPECT_EQ(r.out, header + tsv(some.selection));
    r = Run("--separator , process s.dat --threshold 1e400 --table=selection");  // no threshold: no selection
    // 1e400 is beyond the largest double, about 1.8e308. The run then reports status 1 but still
    // prints the selection's header and its blank row.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, header + Tsv(Line::Blank("1")));

    // The threshold is the largest amount: the rows that reach it. A text
    // with the decimal comma (an amount in exponent form, a coefficient) is
    // quoted under either delimiter.
    std::string largest = some.statement[0][kAccrued];
    // Amounts are compared by value, since as texts "9" would come after "10". The text itself is
    // kept, because it goes onto the command line as printed and is read there with the same
    // separator.
    for (const Line& line : some.statement)
        if (ValueOf(line[kAccrued]) > ValueOf(largest)) largest = line[kAccrued];
    const Processed top = ProcessedBy(Processable(), kDefaultBaseText, largest, ',');
    ASSERT_FALSE(top.selection.empty());
    const auto csv = [&top](std::string_view delimiter) {
        std::string lines;
        for (Line line : top.selection) {
            for (int c = 0; c < kColumnCount; ++c) {
                const std::string text = line[static_cast<Column>(c)];
                // Putting quotes around the text is enough here because no cell holds both a comma
                // and a quote; a quote inside would have to be doubled.
                if (text.find(',') != std::string::npos) line = line.With(static_cast<Column>(c), "\"" + text + "\"");
            }
            lines += Joined(line, delimiter, "\r\n");
        }
        return lines;
    };
    r = Run("--separator , process s.dat --threshold " + largest + " --format csv --table selection");
    // A selection written alone has no count below it and no empty line before it; both belong to
    // the output with two tables, checked next.
    EXPECT_EQ(r.out, "\xEF\xBB\xBF" + Joined(HeaderLine(true), ";", "\r\n") + csv(";"));
    r = Run("--separator , process s.dat --threshold " + largest + " --format csv --delimiter ,");
    // Both tables are written here, so the comparison starts at the first empty line: the end of
    // the statement's last row and the line end after it. Were there none, substr would throw and
    // the test would fail.
    EXPECT_EQ(r.out.substr(r.out.find("\r\n\r\n")), "\r\n\r\n" + Joined(HeaderLine(true), ",", "\r\n") + csv(",") +
                                                        "Количество записей в выборке:," +
                                                        std::to_string(top.selection.size()) + "\r\n");
}

TEST_F(Formats, OutputIsInPlaceOnlyOnceComplete) {
    Result r = Run("show s.dat --format csv -o t.csv");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // The file must hold just what the same command prints to standard output, byte order mark
    // included.
    EXPECT_EQ(Slurp(Path("t.csv")), Run("show s.dat --format csv").out);
    r = Run("show s.dat --output=t.tsv");
    EXPECT_EQ(Slurp(Path("t.tsv")), Run("show s.dat").out);
    ::chmod(Path("t.tsv").c_str(), 0640);
    // Writing through a link has to change the file it leads to: the link stays a link, t.tsv gets
    // the new content, and its mode is still the 0640 set above.
    fs::create_symlink("t.tsv", Path("link.tsv"));
    ASSERT_EQ(Run("process s.dat --output link.tsv").status, 0);
    EXPECT_TRUE(fs::is_symlink(Path("link.tsv")));
    EXPECT_EQ(Slurp(Path("t.tsv")), Run("process s.dat").out);
    EXPECT_EQ(fs::status(Path("t.tsv")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // A load that fails part-way, after megabytes were written: nothing at
    // the target, no temporary; an existing target stays as it was.
    std::string many;
    // s.dat holds five records, so 40000 copies put 200000 good ones before the bad one.
    for (int i = 0; i < 40000; ++i) many += Slurp(Path("s.dat"));
    // A signalling NaN: the exponent bits are all ones, the top bit of the fraction is 0 and the
    // rest of the fraction is not. bit_cast sets exactly these bits, with no arithmetic that could
    // turn it into a quiet NaN.
    const TStatementRecord signalling{.Coefficient = std::bit_cast<double>(std::uint64_t{0x7FF0000000000001})};
    std::ofstream(Path("bad.dat"), std::ios::binary) << many << support::Encoded({signalling});
    const std::string before = Slurp(Path("t.tsv"));
    // The cases cover a new target in two formats, an existing target with the input read from
    // standard input, and an input that does not exist. Each run has bad.dat on standard input,
    // but only the one with "-" as its file asks for it.
    for (const std::string args : {"show bad.dat --format csv -o new.csv", "process bad.dat --format xlsx -o new.xlsx",
                                   "show - --output t.tsv", "show missing.dat -o new.tsv"}) {
        SCOPED_TRACE(args);
        r = Run(args, "<" + Path("bad.dat"));
        EXPECT_EQ(r.status, 3);
        EXPECT_NE(r.err.find(args.find("missing") != std::string::npos ? "File not found."
                                                                       : "Invalid floating point operation."),
                  std::string::npos)
            << r.err;
        // The list has none of the new.* targets, so a partly written file or a temporary one
        // under any name fails the comparison.
        EXPECT_EQ(Leftovers(), (std::vector<std::string>{"bad.dat", "link.tsv", "t.csv", "t.tsv"}));
        EXPECT_EQ(Slurp(Path("t.tsv")), before);
    }
    // A folder that is not there.
    r = Run("show s.dat -o no/t.tsv");
    EXPECT_EQ(r.status, 3);
    // The message repeats the target as it was typed, not as a full path.
    EXPECT_EQ(r.err, "statement-tool: no/t.tsv: Invalid filename.\n");
    // A device is written in place.
    EXPECT_EQ(Run("show s.dat --format xlsx -o /dev/null").status, 0);
}

TEST_F(Formats, OutputOptionsAreCheckedAgainstTheCommand) {
    // The single quotes around ';' and '"' are for the shell, so the tool receives the bare
    // character. The status for a wrong option is 2, apart from the 3 of a failed load or write.
    const struct {
        const char* args;
        const char* problem;
    } cases[] = {
        {"show s.dat --table statement", "--table is for process"},
        {"process s.dat --table both", "--table takes statement or selection, not 'both'"},
        {"show s.dat --delimiter ';'", "--delimiter needs --format csv"},
        {"show s.dat --format csv --delimiter '\"'", "--delimiter cannot be a quote or a line end"},
        {"show s.dat --safe-text", "--safe-text needs --format csv"},
        {"import in.tsv x.dat -o y", "--output is for show and process; import writes its FILE"},
        {"show s.dat -o", "-o needs a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, 2);
        // Only the first line of the error output is compared; what may follow it is left open.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), std::string("statement-tool: ") + c.problem);
    }
    // A terminal is no place for a workbook; script(1) gives one where it can.
    const Result r = RunCapturing("script -qec '" STATEMENT_TOOL " show " + Path("s.dat") + " --format xlsx' /dev/null",
                                  Path("out"), Path("err"));
    // 127 is the shell's status for a command it cannot find. Under script the tool's error output
    // goes to the pseudo-terminal too, so its message is looked for in r.out. The -e option hands
    // on the tool's own exit status, which makes the check for 2 below meaningful.
    if (r.status == 127 || r.out.find("not a terminal") == std::string::npos) {
        GTEST_SKIP() << "no pseudo-terminal here (script from util-linux)";
    }
    EXPECT_EQ(r.status, 2);
}

TEST_F(Formats, XlsxCellsHoldNumbersAsNumbersAndNamesAsText) {
    ASSERT_EQ(Run("--separator , show s.dat --format xlsx -o show.xlsx").status, 0);
    // A workbook to standard output when that is no terminal; the selection
    // sheet carries the count below it.
    ASSERT_EQ(
        Run("--separator , process s.dat --base 100 --threshold 1000 --format xlsx", ">" + Path("process.xlsx")).status,
        0);
    // The two runs come before this point so that their exit status is checked even without
    // openpyxl.
    SKIP_UNLESS_PROVIDED(statement::support::HavePythonModule("openpyxl"), "openpyxl", "python3-openpyxl")
        << "the workbooks' cells untested";
    // A cell of a sheet, by its column and its row.
    const auto at = [](const std::string& sheet, Column column, int row) {
        // Columns count from 0, so kName in row 2 of a sheet becomes B2.
        return sheet + "!" + static_cast<char>('A' + column) + std::to_string(row);
    };
    const std::string shown = Cells(Path("show.xlsx"));
    // Each line gives the cell, s for text or n for a number, the value and the number format.
    // Record n stands in row n + 1, below the header. Names like =1+2 and 0012345 have to stay
    // text, and so does the infinite amount, which a number cell cannot hold. The widths match a
    // column's longest text plus 3: "  blanks  " has 10 characters, which gives 13.
    const std::vector<std::string> show = {
        "sheet Ведомость frozen=A2 widths=4,13,9,15,12",
        at("Ведомость", kNumber, 1) + "\ts\t№\tGeneral\tbold",
        at("Ведомость", kName, 1) + "\ts\tФИО\tGeneral\tbold",
        at("Ведомость", kGrade, 1) + "\ts\tРазряд\tGeneral\tbold",
        at("Ведомость", kCoefficient, 1) + "\ts\tКоэф. ставки\tGeneral\tbold",
        at("Ведомость", kAccrued, 1) + "\ts\tНачислено\tGeneral\tbold",
        at("Ведомость", kNumber, 2) + "\tn\t1\t0",
        at("Ведомость", kName, 2) + "\ts\t\"quoted\tGeneral",
        at("Ведомость", kGrade, 2) + "\tn\t2\t0",
        at("Ведомость", kCoefficient, 2) + "\tn\t1.5\t0.0",
        at("Ведомость", kAccrued, 2) + "\tn\t0\t0",
        at("Ведомость", kNumber, 3) + "\tn\t2\t0",
        at("Ведомость", kName, 3) + "\ts\t=1+2\tGeneral",
        at("Ведомость", kGrade, 3) + "\tn\t-3\t0",
        at("Ведомость", kCoefficient, 3) + "\tn\t2.5\t0.0",
        at("Ведомость", kAccrued, 3) + "\tn\t-1000000000000000\t0",
        at("Ведомость", kNumber, 4) + "\tn\t3\t0",
        at("Ведомость", kName, 4) + "\ts\t0012345\tGeneral",
        at("Ведомость", kGrade, 4) + "\tn\t1\t0",
        at("Ведомость", kCoefficient, 4) + "\tn\t1e+300\t0.0",
        at("Ведомость", kAccrued, 4) + "\tn\t0\t0",
        at("Ведомость", kNumber, 5) + "\tn\t4\t0",
        at("Ведомость", kName, 5) + "\ts\tЁлкин №5\tGeneral",
        at("Ведомость", kGrade, 5) + "\tn\t20\t0",
        at("Ведомость", kCoefficient, 5) + "\tn\t1\t0.0",
        at("Ведомость", kAccrued, 5) + "\ts\tINF\tGeneral",
        at("Ведомость", kNumber, 6) + "\tn\t5\t0",
        at("Ведомость", kName, 6) + "\ts\t  blanks  \tGeneral",
        at("Ведомость", kGrade, 6) + "\tn\t1\t0",
        at("Ведомость", kCoefficient, 6) + "\tn\t0.5\t0.0",
        at("Ведомость", kAccrued, 6) + "\tn\t7\t0",
    };
    EXPECT_EQ(Lines(shown), show);
    // The selection's amounts as openpyxl prints the numbers: the rule's,
    // in the shortest form that reads back the same.
    const Processed selected = ProcessedBy(Processable(), "100", "1000", ',');
    ASSERT_EQ(selected.selection.size(), 2u);
    const auto number = [](const std::string& text) {
        char shortest[32];
        // to_chars writes no terminating null, so the string is built from the range up to `ptr`.
        // The shortest form of a double takes at most 24 characters and fits the 32. "1E300"
        // becomes "1e+300".
        const auto end = std::to_chars(shortest, shortest + sizeof shortest, ValueOf(text)).ptr;
        return std::string(shortest, end);
    };
    std::vector<std::string> processed = Lines(Cells(Path("process.xlsx")));
    // Drops the statement's cells but keeps its "sheet" line, which does not start with the
    // sheet's name, so the test still sees that both sheets are there and in which order.
    std::erase_if(processed, [](const std::string& line) { return line.starts_with("Ведомость!"); });
    // The selected rows keep their statement numbers 3 and 4 while moving up to rows 2 and 3. Row
    // 4 stays empty and the count follows in row 5, as a number. The name column is narrower than
    // in the statement, 11, because its longest text, "Ёлкин №5", has 8 characters.
    const std::vector<std::string> process = {
        "sheet Ведомость frozen=A2 widths=4,13,9,15,12",
        "sheet Выборка frozen=A2 widths=4,11,9,15,12",
        at("Выборка", kNumber, 1) + "\ts\t№\tGeneral\tbold",
        at("Выборка", kName, 1) + "\ts\tФИО\tGeneral\tbold",
        at("Выборка", kGrade, 1) + "\ts\tРазряд\tGeneral\tbold",
        at("Выборка", kCoefficient, 1) + "\ts\tКоэф. ставки\tGeneral\tbold",
        at("Выборка", kAccrued, 1) + "\ts\tНачислено\tGeneral\tbold",
        at("Выборка", kNumber, 2) + "\tn\t3\t0",
        at("Выборка", kName, 2) + "\ts\t0012345\tGeneral",
        at("Выборка", kGrade, 2) + "\tn\t1\t0",
        at("Выборка", kCoefficient, 2) + "\tn\t1e+300\t0.0",
        at("Выборка", kAccrued, 2) + "\tn\t" + number(selected.selection[0][kAccrued]) + "\t0",
        at("Выборка", kNumber, 3) + "\tn\t4\t0",
        at("Выборка", kName, 3) + "\ts\tЁлкин №5\tGeneral",
        at("Выборка", kGrade, 3) + "\tn\t20\t0",
        at("Выборка", kCoefficient, 3) + "\tn\t1\t0.0",
        at("Выборка", kAccrued, 3) + "\tn\t" + number(selected.selection[1][kAccrued]) + "\t0",
        "Выборка!A5\ts\tКоличество записей в выборке:\tGeneral",
        "Выборка!B5\tn\t2\t0",
    };
    EXPECT_EQ(processed, process);
}

TEST_F(Formats, XlsxNamesComeBackWholeWhateverTheyHold) {
    // Names a reader would take for the file format's escapes, or that XML
    // cannot hold as they are; as openpyxl reads them, the escapes decoded
    // and control characters printed as \xHH.
    const struct {
        const char* name;
        const char* read;
    } cases[] = {
        {"_x000D_ab", "_x000D_ab"},   {"_X0041_", "_X0041_"}, {"_x005F_", "_x005F_"}, {"a\rb", "a\\x0db"},
        {"\x01x\x1f", "\\x01x\\x1f"}, {"a&b<c>", "a&b<c>"},   {"a\\b", "a\\\\b"},     {"\t lead", "\\x09 lead"},
    };
    std::vector<TStatementRecord> records;
    // The size is read before the record is added, so the numbers run from 1.
    for (const auto& c : cases)
        records.push_back(
            Named(c.name, {.Number = static_cast<int>(records.size()) + 1, .Grade = 1, .Coefficient = 1}));
    WriteStatement("odd.dat", records);
    ASSERT_EQ(Run("show odd.dat --format xlsx -o odd.xlsx").status, 0);
    SKIP_UNLESS_PROVIDED(statement::support::HavePythonModule("openpyxl"), "openpyxl", "python3-openpyxl")
        << "the workbooks' names untested";
    const std::vector<std::string> lines = Lines(Cells(Path("odd.xlsx")));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].read);
        // The index starts at 0 and row 1 is the header, so the name with index 3 is looked for in
        // B5. The whole line is compared, which also requires the cell to be text.
        const std::string cell = "Ведомость!B" + std::to_string(i + 2) + "\ts\t" + cases[i].read + "\tGeneral";
        EXPECT_NE(std::find(lines.begin(), lines.end(), cell), lines.end());
    }
}

}  // namespace
