// import as users of spreadsheets meet it: the real statement-tool on
// tables written the ways spreadsheets and table tools write them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "sheet/SheetNumber.h"
#include "statement/Cp1251.h"
#include "statement/NumberText.h"
#include "statement/StatementFile.h"
#include "tests/Support.h"

namespace fs = std::filesystem;

namespace {

using statement::kAccrued;
using statement::kCoefficient;
using statement::kGrade;
using statement::kName;
using statement::kNumber;
using statement::TStatementRecord;
using statement::support::Line;
using statement::support::Named;
using statement::support::RecordsOf;
using statement::support::Result;
using statement::support::RunCapturing;
using statement::support::ScratchFolder;
using statement::support::ShownRecord;
using statement::support::Slurp;
using statement::support::TabbedLine;

// A plain == is false for two NaNs, so the "NAN" row of the special values could not pass with it.
// Infinities need no help: they compare equal when their signs match, which keeps "INF" and "-INF"
// apart.
bool Same(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// The record of a row, in the file's bytes: records compare whole, so that
// every field the schema lays out is checked.
std::string RecordOf(const TStatementRecord& record) {
    // Comparing encoded bytes also spares the rows that hold NaN a special case: field by field, a
    // NaN would differ from itself, while equal bytes are equal strings.
    return statement::support::Encoded({record});
}

// ASSERT_EQ returns from the function it stands in, so this helper has to be void, and a wrong row
// count ends the helper but not the test that called it. The size check comes first because the
// loop indexes `want` by the size of `got`.
void ExpectRows(const std::vector<std::string>& got, const std::vector<TStatementRecord>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        const std::string wanted = RecordOf(want[i]);
        // EXPECT rather than ASSERT, so that one run shows the differing rows together. The row in
        // the message counts records from 1; it is not the line of the table, which is at least
        // one higher when the table has a header.
        EXPECT_EQ(got[i], wanted) << "row " << i + 1 << ": " << ShownRecord(got[i]) << "\nwanted "
                                  << ShownRecord(wanted);
    }
}

// A line of a text table without its last cell.
std::string WithoutLastCell(const std::string& line) {
    // The cut is made at the last tab and takes the line end with it, so a line end is put back:
    // "7\tA\t0\n" becomes "7\tA\n". The line needs at least one tab; without one rfind gives npos,
    // the whole line is kept and a second line end is added.
    return line.substr(0, line.rfind('\t')) + "\n";
}

const std::string kHead = "№\tФИО\tРазряд\tКоэф. ставки\tНачислено\n";
// Put into s.dat before runs that are expected to refuse the table. Comparing the file with this
// text afterwards shows a truncated, partly written or replaced target alike.
const std::string kOld = "old bytes: not to be touched";

// Shared ground of the import tests. A test writes a table into the scratch folder, runs the tool
// there, and then looks at four things: the exit status, the two captured streams, the records in
// s.dat and the names left in the folder. The expected statuses are 0 for a saved table, 1 when
// rows do not convert, 2 for wrong usage and 3 when the import as a whole is given up.
class Import : public statement::support::FolderTest {
protected:
    Import() : FolderTest("statement-import-test") {}

    // The tool in the folder, with no locale of the machine's.
    Result Run(const std::string& args, const std::string& redirect = "") const {
        // The cd lets tests pass bare names and expect the same bare names in messages, such as
        // "t.tsv:3". LC_ALL=C makes "." the decimal separator, which is why tables with "1,5" come
        // with --separator ",". The arguments and the redirection are pasted into a shell command
        // as they are, so a character special to the shell must arrive quoted, as in --delimiter
        // '|'.
        return RunCapturing(
            "cd " + dir.string() + " && env -u LANG -u LC_ALL -u LC_NUMERIC LC_ALL=C " + STATEMENT_TOOL + " " + args,
            Path("out"), Path("err"), redirect);
    }
    // Imports `table` (written as `name`) into s.dat with `options`.
    Result ImportTable(const std::string& name, const std::string& table,
                       const std::string& options = "--separator ,") {
        // Giving `options` replaces the default instead of adding to it, so a caller that wants
        // another option and decimal commas repeats "--separator ,". The table's name matters as
        // well: its extension decides between the text formats when no --format is given.
        Write(name, table);
        return Run(options + " import " + name + " s.dat");
    }
    // Reads the fixed target name that ImportTable uses. A test that runs several imports in one
    // folder must remove or overwrite s.dat in between if an earlier result could pass for a later
    // one.
    std::vector<std::string> Imported() const { return RecordsOf(Slurp(Path("s.dat"))); }
    // The folder's entries besides out and err.
    std::vector<std::string> Entries() const {
        // Looks at the top level of the folder and takes names of files and links alike, so a
        // temporary file left beside the target shows up as an extra entry in the comparison.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            // Both files come from Run itself, which captures the tool's streams in them; counting
            // them would make the expected lists depend on the harness.
            if (name != "out" && name != "err") names.push_back(name);
        }
        // directory_iterator gives entries in no specified order, while the tests compare with a
        // literal list, so that list has to be written in sorted order.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Expected on standard output when records have been written, which is not the same as exit status
// 0: with --skip-bad-rows the text appears together with status 1.
const std::string kSaved = "Данные из таблицы успешно записаны в файл!\n";

// -- All or nothing -----------------------------------------------------------

TEST_F(Import, ABadRowLeavesTheTargetByteForByteAndReportsEveryBadRow) {
    // Bad rows in the first and in a later window of rows, on lines the
    // messages must name exactly.
    std::string table = kHead;
    for (int i = 1; i <= 100000; ++i) {
        if (i == 3) {
            table += "3\tA\t2,5\t1,0\t0\n";
        } else if (i == 90000) {
            table += "90000\tB\t1\tмного\t0\n";
        } else {
            table += std::to_string(i) + "\tИванов\t1\t1,5\t0\n";
        }
    }
    // The same table goes to a named file and to standard output, where there is no file to leave
    // alone. For "-" the message must say "standard output" where it otherwise says "s.dat".
    for (const std::string target : {"s.dat", "-"}) {
        SCOPED_TRACE(target);
        Write("s.dat", kOld);
        Write("staff.tsv", table);
        const Result r = Run("--separator , import staff.tsv " + target);
        EXPECT_EQ(r.status, 1);
        // This is the real check of the "-" target: rows 1 and 2 convert, yet none of their bytes
        // may have gone out by the time row 90000 fails. For s.dat it shows that the success text
        // is withheld.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err,
                  "statement-tool: staff.tsv:4: Разряд: \"2,5\" is not a whole number\n"
                  "statement-tool: staff.tsv:90001: Коэф. ставки: \"много\" is not a number\n"
                  "statement-tool: staff.tsv: 2 rows do not convert; " +
                      std::string(target == "-" ? "standard output" : "s.dat") +
                      " is left as it was (--skip-bad-rows writes the rest)\n");
        EXPECT_EQ(Slurp(Path("s.dat")), kOld);
        EXPECT_EQ(Entries(), (std::vector<std::string>{"s.dat", "staff.tsv"}));  // no temporary left
    }
}

// The two runs prove the point together. Writing to /dev/full fails with "no space left", so had
// the bad table caused a write, its error would have been the disk's. The good table then does end
// in "Disk full." with status 3, which shows that a write to this device is noticed.
TEST_F(Import, ATargetWrittenInPlaceGetsNothingUntilEveryRowConverts) {
    // A device is written in place, with no temporary to drop: /dev/full
    // shows whether anything was written to it at all.
    Write("bad.tsv", kHead + "1\tA\t1\t1,0\t0\n2\tB\tx\t1,0\t0\n");
    Result r = Run("--separator , import bad.tsv /dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "statement-tool: bad.tsv:3: Разряд: \"x\" is not a whole number\n"
              "statement-tool: bad.tsv: 1 row does not convert; /dev/full is left as it was (--skip-bad-rows "
              "writes the rest)\n");
    // The control run: the same row A without the bad row after it. Without this half the test
    // would also pass with a tool that overlooks errors on writing.
    Write("good.tsv", kHead + "1\tA\t1\t1,0\t0\n");
    r = Run("--separator , import good.tsv /dev/full");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "statement-tool: /dev/full: Disk full.\n");
}

// Status 1 and the success text go together here: records were saved, yet the table was not taken
// whole. The summary line about a target left as it was must be absent, since s.dat is replaced by
// the two good rows.
TEST_F(Import, SkipBadRowsWritesTheRowsThatConvert) {
    Write("s.dat", kOld);
    const Result r = ImportTable("t.tsv", kHead + "1\tA\t1\t1,0\t0\n2\tB\tx\t1,0\t0\n3\tC\t3\t2,0\t0\n",
                                 "--separator , --skip-bad-rows");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kSaved);
    EXPECT_EQ(r.err, "statement-tool: t.tsv:3: Разряд: \"x\" is not a whole number\n");
    // The row after the gap keeps number 3 because the table has a number column; leaving a row
    // out does not renumber those behind it. Fields not named in the initializer keep their
    // defaults, so Accrued is expected as the table's 0.
    ExpectRows(Imported(), {Named("A", {.Number = 1, .Grade = 1, .Coefficient = 1.0}),
                            Named("C", {.Number = 3, .Grade = 3, .Coefficient = 2.0})});
}

// Two kinds of nothing are told apart by the status. A table with no data rows ends with 3; a
// table that has rows, none of which converts, ends with 1 after its row errors. Rows made of
// blanks or of empty cells count as no rows, as the "blank lines" case shows.
TEST_F(Import, ATableWithoutRowsWritesNothing) {
    // An empty export is far likelier a mistake than a wish to empty the
    // statement: refused, whatever --skip-bad-rows says.
    const struct {
        const char* name;
        std::string table;
        std::string options;
        int status;
        std::string err;
    } cases[] = {
        {"empty", "", "", 3, "statement-tool: t.tsv: the table holds no rows; s.dat is left as it was\n"},
        {"header only", kHead, "", 3, "statement-tool: t.tsv: the table holds no rows; s.dat is left as it was\n"},
        {"blank lines", kHead + "\n\t\t\t\t\n  \n", "", 3,
         "statement-tool: t.tsv: the table holds no rows; s.dat is left as it was\n"},
        {"every row bad, skipping", kHead + "1\tA\tx\t1\t0\n", "--skip-bad-rows", 1,
         "statement-tool: t.tsv:2: Разряд: \"x\" is not a whole number\n"
         "statement-tool: t.tsv: no row converts; s.dat is left as it was\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write("s.dat", kOld);
        const Result r = ImportTable("t.tsv", c.table, "--separator , " + c.options);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(Slurp(Path("s.dat")), kOld);
        EXPECT_EQ(Entries(), (std::vector<std::string>{"s.dat", "t.tsv"}));
    }
}

// The statement is never written over the table it is made from, whatever
// name, link or stream reaches it: refused before anything is written.
TEST_F(Import, TheTableBeingReadIsNeverItsTarget) {
    // The table is a good one on purpose: with a row that does not convert, the import would stop
    // anyway and the refusal would prove nothing.
    const std::string table = kHead + "1\tA\t1\t1,0\t0\n";
    const std::string replace = "The statement would replace the table being read.";
    const std::string into = "The output would go into the table being read.";
    const struct {
        const char* what;
        std::string args;
        // The redirections to the table use ">>" because with ">" the shell would empty the file
        // before the tool starts, and nothing would be left to protect or compare. "<" and ">>"
        // together make both streams the same file.
        std::string redirect;
        std::string file;  // the one the error names
        std::string err;
    } cases[] = {
        {"the table itself", "import t.tsv t.tsv", "", "t.tsv", replace},
        {"a symbolic link to the table", "import t.tsv link.tsv", "", "link.tsv", replace},
        {"the table read through a link", "import link.tsv t.tsv", "", "t.tsv", replace},
        {"a hard link to the table", "import hard.tsv t.tsv", "", "t.tsv", replace},
        {"the table on standard input", "import - t.tsv", "<" + Path("t.tsv"), "t.tsv", replace},
        {"standard output appended to the table", "import t.tsv -", ">>" + Path("t.tsv"), "standard output", into},
        {"both streams the table", "import - -", "<" + Path("t.tsv") + " >>" + Path("t.tsv"), "standard output", into},
    };
    Write("t.tsv", table);
    // The link holds the relative name "t.tsv", which is resolved from the link's own folder. The
    // hard link has to be made after the table is written, as it needs an existing file. Together
    // they give one file three names, so comparing the path texts could not find these cases.
    fs::create_symlink("t.tsv", dir / "link.tsv");
    fs::create_hard_link(dir / "t.tsv", dir / "hard.tsv");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = Run("--separator , " + c.args, c.redirect);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, "statement-tool: " + c.file + ": " + c.err + "\n");
        // The cases share one folder and one table, so this also guards the next round: a table
        // changed by one case would falsify those after it.
        EXPECT_EQ(Slurp(Path("t.tsv")), table);
        // Replacing a link by a finished temporary file would turn it into a plain file while the
        // table stayed whole, so the link itself is checked as well as the bytes.
        EXPECT_TRUE(fs::is_symlink(dir / "link.tsv"));
        EXPECT_EQ(Entries(), (std::vector<std::string>{"hard.tsv", "link.tsv", "t.tsv"}));
    }
}

// -- The header ---------------------------------------------------------------

TEST_F(Import, TheHeaderNamesTheColumns) {
    const struct {
        const char* name;
        std::string table;
        std::vector<TStatementRecord> rows;
        std::string err;  // the notes
        // The default lets a case leave its last member out, so it has to stay at the end of the
        // struct. The text is appended to "--separator ,", which these cases need for their "1,5".
        std::string options = "";
    } cases[] = {
        {"show's own header",
         "  №\t  ФИО\t Разряд\t Коэф. ставки\t Начислено\n7\tA\t2\t1,5\t9\n",
         {Named("A", {.Number = 7, .Grade = 2, .Coefficient = 1.5, .Accrued = 9})},
         ""},
        {"any order",
         "Разряд\tНачислено\tКоэф. ставки\tФИО\t№\n2\t9\t1,5\tA\t7\n",
         {Named("A", {.Number = 7, .Grade = 2, .Coefficient = 1.5, .Accrued = 9})},
         ""},
        {"letter case and blanks",
         "№\tфио\tРАЗРЯД\tкоэф.ставки\t НАЧИСЛЕНО \n7\tA\t2\t1,5\t9\n",
         {Named("A", {.Number = 7, .Grade = 2, .Coefficient = 1.5, .Accrued = 9})},
         ""},
        {"English words",
         "Number\tName\tGrade\tCoefficient\tAccrued\n7\tA\t2\t1,5\t9\n",
         {Named("A", {.Number = 7, .Grade = 2, .Coefficient = 1.5, .Accrued = 9})},
         ""},
        {"the coefficient's short forms",
         "ФИО\tРазряд\tКоэф.\nA\t2\t1,5\n",
         {Named("A", {.Number = 1, .Grade = 2, .Coefficient = 1.5})},
         ""},
        {"the coefficient's long form",
         "ФИО\tРазряд\tКоэффициент\nA\t2\t1,5\n",
         {Named("A", {.Number = 1, .Grade = 2, .Coefficient = 1.5})},
         ""},
        {"no number: 1, 2, 3 over the data rows",
         "ФИО\tРазряд\tКоэф. ставки\tНачислено\nA\t2\t1,5\t9\n\nB\t3\t1,0\t0\n",
         {Named("A", {.Number = 1, .Grade = 2, .Coefficient = 1.5, .Accrued = 9}),
          Named("B", {.Number = 2, .Grade = 3, .Coefficient = 1.0})},
         ""},
        {"no accrued: 0",
         "№\tФИО\tРазряд\tКоэф. ставки\n7\tA\t2\t1,5\n",
         {Named("A", {.Number = 7, .Grade = 2, .Coefficient = 1.5})},
         ""},
        {"unknown columns left out with a note",
         "Отдел\t№\tФИО\t\tРазряд\tКоэф. ставки\nцех\t7\tA\tx\t2\t1,5\n",
         {Named("A", {.Number = 7, .Grade = 2, .Coefficient = 1.5})},
         "statement-tool: t.tsv:1: column \"Отдел\" is not one of the statement's and is left out\n"
         "statement-tool: t.tsv:1: column 4 has no name and is left out\n"},
        {"blank lines before the header",
         "\n\n" + kHead + "7\tA\t2\t1,5\t9\n",
         {Named("A", {.Number = 7, .Grade = 2, .Coefficient = 1.5, .Accrued = 9})},
         ""},
        // Without a header the cells are the columns in their order.
        {"--no-header keeps the first row",
         TabbedLine(Line{{kNumber, "7"}, {kName, "A"}, {kGrade, "2"}, {kCoefficient, "1,5"}, {kAccrued, "9"}}) +
             TabbedLine(Line{{kNumber, "8"}, {kName, "B"}, {kGrade, "3"}, {kCoefficient, "1,0"}}),
         {Named("A", {.Number = 7, .Grade = 2, .Coefficient = 1.5, .Accrued = 9}),
          Named("B", {.Number = 8, .Grade = 3, .Coefficient = 1.0})},
         "",
         "--no-header"},
        {"--no-header without the last column",
         WithoutLastCell(TabbedLine(Line{{kNumber, "7"}, {kName, "A"}, {kGrade, "2"}, {kCoefficient, "1,5"}})),
         {Named("A", {.Number = 7, .Grade = 2, .Coefficient = 1.5})},
         "",
         "--no-header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = ImportTable("t.tsv", c.table, "--separator , " + c.options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, kSaved);
        // Compared even when empty: a successful import may still print notes, and a header taken
        // without remark must not produce one.
        EXPECT_EQ(r.err, c.err);
        ExpectRows(Imported(), c.rows);
    }
}

TEST_F(Import, AHeaderThatCannotBeReadEndsTheImport) {
    const struct {
        const char* name;
        std::string table;
        std::string err;
        std::string options = "";
    } cases[] = {
        {"a required column missing", "№\tФИО\tСтавка\n1\tA\t1\n",
         "statement-tool: t.tsv:1: column \"Ставка\" is not one of the statement's and is left out\n"
         "statement-tool: t.tsv:1: the header has no column Разряд, Коэф. ставки (name them so, or grade, "
         "coefficient)\n"},
        {"a headerless table", "1\tA\t2\t1,5\t0\n",
         "statement-tool: t.tsv:1: columns \"1\", \"A\", \"2\", \"1,5\", \"0\" are not the statement's and are "
         "left out\n"
         "statement-tool: t.tsv:1: the header has no column ФИО, Разряд, Коэф. ставки (a table without a header "
         "takes --no-header)\n"},
        {"a column named twice", "№\tФИО\tРазряд\tразряд\tКоэф. ставки\n",
         "statement-tool: t.tsv:1: the header names Разряд twice\n"},
        {"--no-header with too few cells", "1\tA\t2\n", "statement-tool: t.tsv:1: the row has no column Коэф. ставки\n",
         "--no-header"},
        // What process prints: the statement, a blank line, the selection
        // under its own header, and the count.
        {"a second header line",
         "  №\t  ФИО\t Разряд\t Коэф. ставки\t Начислено\n1\tA\t2\t1,5\t216000\n\n"
         "  №\t  ФИО\t Разряд\t Коэф. ставки\t Начислено\n1\t\t\t\t\nКоличество записей в выборке: 0\n",
         "statement-tool: t.tsv:4: a second header line: the table holds more than one table (import takes one)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write("s.dat", kOld);
        const Result r = ImportTable("t.tsv", c.table, "--separator , " + c.options);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(Slurp(Path("s.dat")), kOld);
        EXPECT_EQ(Entries(), (std::vector<std::string>{"s.dat", "t.tsv"}));
    }
}

// -- Lines, quotes, delimiters ------------------------------------------------

TEST_F(Import, FieldsAreDequotedUnescapedAndSplitAsTheFormatSays) {
    // Each case pins one rule of splitting. Doubled quotes inside a quoted field give one quote. A
    // quoted field may hold the delimiter and, in CSV, a line break. In TSV "\t", "\n", "\r" and
    // "\\" are unescaped, while an unknown escape such as "\x" keeps its backslash; in CSV a
    // backslash is an ordinary character.
    const struct {
        const char* name;
        // The name is part of the input: "t.csv" makes the table CSV and "t.tsv" makes it TSV
        // without an option, while "t.txt" needs --format csv to be split by ";".
        const char* file;
        std::string table;
        std::vector<TStatementRecord> rows;
        std::string options = "--separator ,";
    } cases[] = {
        {"blank and empty rows skipped, no last line end",
         "t.tsv",
         kHead + "\n1\tA\t1\t1,0\t0\r\n\t\t\t\t\n   \n\"\"\t\"\"\n2\tB\t2\t2,0\t0\n\n",
         {Named("A", {.Number = 1, .Grade = 1, .Coefficient = 1}),
          Named("B", {.Number = 2, .Grade = 2, .Coefficient = 2})}},
        {"TSV with quoted fields",
         "t.tsv",
         kHead + "\"1\"\t\"Иванов Иван\"\t2\t\"1,5\"\t0\n2\t\"Рога \"\"и\"\" копыта\"\t1\t1,0\t0\n",
         {Named("Иванов Иван", {.Number = 1, .Grade = 2, .Coefficient = 1.5}),
          Named("Рога \"и\" копыта", {.Number = 2, .Grade = 1, .Coefficient = 1.0})}},
        {"TSV escapes",
         "t.tsv",
         kHead + "1\tA\\tB\\nC\\rD\\\\E\\x\t1\t1,0\t0\n",
         {Named("A\tB\nC\rD\\E\\x", {.Number = 1, .Grade = 1, .Coefficient = 1.0})}},
        // As show prints a name that starts with a quote: text after the
        // closing quote shows the field was never quoted.
        {"a field not quoted, though it starts with a quote",
         "t.tsv",
         kHead + "1\t\"Рога\" и копыта\t1\t1,0\t0\n",
         {Named("\"Рога\" и копыта", {.Number = 1, .Grade = 1, .Coefficient = 1.0})}},
        {"the same in CSV",
         "t.csv",
         "ФИО;Разряд;Коэф. ставки\n\"Рога\" и копыта;1;1,0\n",
         {Named("\"Рога\" и копыта", {.Number = 1, .Grade = 1, .Coefficient = 1.0})}},
        {"a quote inside a field is a character",
         "t.tsv",
         kHead + "1\t5\" труба\t1\t1,0\t0\n",
         {Named("5\" труба", {.Number = 1, .Grade = 1, .Coefficient = 1.0})}},
        {"CSV by the name, split by ;",
         "t.csv",
         "№;ФИО;Разряд;Коэф. ставки;Начислено\r\n1;\"Иванов; Иван\";2;1,5;0\r\n2;B;3;2,0;0\r\n",
         {Named("Иванов; Иван", {.Number = 1, .Grade = 2, .Coefficient = 1.5}),
          Named("B", {.Number = 2, .Grade = 3, .Coefficient = 2.0})}},
        {"CSV split by ,",
         "t.csv",
         "№,ФИО,Разряд,Коэф. ставки,Начислено\n1,\"A, B\",2,\"1,5\",0\n",
         {Named("A, B", {.Number = 1, .Grade = 2, .Coefficient = 1.5})}},
        {"CSV with a line break in a quoted field",
         "t.csv",
         "№;ФИО;Разряд;Коэф. ставки;Начислено\n1;\"две\nстроки\";2;1,5;0\n2;B;3;2,0;0\n",
         {Named("две\nстроки", {.Number = 1, .Grade = 2, .Coefficient = 1.5}),
          Named("B", {.Number = 2, .Grade = 3, .Coefficient = 2.0})}},
        {"CSV has no escapes",
         "t.csv",
         "ФИО;Разряд;Коэф. ставки\nA\\tB;1;1,0\n",
         {Named("A\\tB", {.Number = 1, .Grade = 1, .Coefficient = 1.0})}},
        {"--format csv for another name",
         "t.txt",
         "ФИО;Разряд;Коэф. ставки\nA;1;1,0\n",
         {Named("A", {.Number = 1, .Grade = 1, .Coefficient = 1.0})},
         "--separator , --format csv"},
        {"--delimiter",
         "t.csv",
         "ФИО|Разряд|Коэф. ставки\nA;B|1|1,0\n",
         {Named("A;B", {.Number = 1, .Grade = 1, .Coefficient = 1.0})},
         "--separator , --delimiter '|'"},
        {"CSV under a '.' separator",
         "t.csv",
         "ФИО,Разряд,Коэф. ставки\nA,1,1.5\n",
         {Named("A", {.Number = 1, .Grade = 1, .Coefficient = 1.5})},
         "--separator ."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = ImportTable(c.file, c.table, c.options);
        EXPECT_EQ(r.status, 0) << r.err;
        // A field that is read by a special rule, such as one that starts with a quote but was not
        // quoted, must be taken silently, so notes count as failures here.
        EXPECT_EQ(r.err, "");
        ExpectRows(Imported(), c.rows);
    }
}

TEST_F(Import, LinesAreTheFileLinesAfterQuotedLineBreaks) {
    const Result r = ImportTable("t.csv", "ФИО;Разряд;Коэф. ставки\n\"a\r\nb\nc\";1;1,0\n\nB;x;1,0\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "statement-tool: t.csv:6: Разряд: \"x\" is not a whole number\n"
              "statement-tool: t.csv: 1 row does not convert; s.dat is left as it was (--skip-bad-rows "
              "writes the rest)\n");
}

TEST_F(Import, AQuoteNeverClosedEndsTheImport) {
    Write("s.dat", kOld);
    const Result r = ImportTable("t.csv", "ФИО;Разряд;Коэф. ставки\nA;1;1,0\n\"B;1;1,0\nC;1;1,0\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "statement-tool: t.csv:3: a quoted field is never closed (a \" missing)\n");
    EXPECT_EQ(Slurp(Path("s.dat")), kOld);
}

TEST_F(Import, WhatShowWritesAsCsvReadsBack) {
    // RFC 4180 with a BOM, ";" where the decimal separator is ",", "," where
    // it is ".", headers without leading blanks.
    const struct {
        const char* separator;
        std::string table;
    } cases[] = {
        {",",
         "\xEF\xBB\xBF№;ФИО;Разряд;Коэф. ставки;Начислено\r\n1;\"Ли; \"\"Ко\"\"\";2;1,5;216000\r\n"
         "2;\"Два\nслова\";3;INF;NAN\r\n"},
        {".",
         "\xEF\xBB\xBF№,ФИО,Разряд,Коэф. ставки,Начислено\r\n1,\"Ли, \"\"Ко\"\"\",2,1.5,216000\r\n"
         "2,\"Два\nслова\",3,INF,NAN\r\n"},
    };
    // The table is written out by hand instead of being taken from show, so a mistake made alike
    // in writing and in reading could not hide here. The decimal separator and the delimiter
    // change together between the two cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.separator);
        const Result r = ImportTable("shown.csv", c.table, std::string("--separator ") + c.separator);
        EXPECT_EQ(r.status, 0) << r.err;
        // `separator` is a char pointer, so it is compared through std::string; two pointers would
        // compare addresses. The name differs between the cases because each quotes the delimiter
        // of its own table inside the name, ";" or ",".
        ExpectRows(Imported(), {Named(c.separator == std::string(",") ? "Ли; \"Ко\"" : "Ли, \"Ко\"",
                                      {.Number = 1, .Grade = 2, .Coefficient = 1.5, .Accrued = 216000}),
                                Named("Два\nслова", {.Number = 2,
                                                     .Grade = 3,
                                                     .Coefficient = std::numeric_limits<double>::infinity(),
                                                     .Accrued = std::numeric_limits<double>::quiet_NaN()})});
    }
}

// What show prints, in either format, import reads back to the same records:
// names with the cell and line ends, backslashes and quotes anywhere.
TEST_F(Import, ShowThenImportGivesBackEveryRecord) {
    // The names are chosen to collide with the syntax of both formats: a tab, line ends, a
    // backslash before a "t" that is not an escape, quotes in pairs and alone, a name that is
    // nothing but two quotes, and blanks at both ends that trimming would lose.
    const std::vector<TStatementRecord> rows = {
        Named("Tab\there", {.Number = 1, .Grade = 1, .Coefficient = 1.5}),
        Named("Line\nend\rand CR", {.Number = 2, .Grade = 2, .Coefficient = 2.5, .Accrued = 108000}),
        Named("Back\\slash \\t", {.Number = 3, .Grade = 3, .Coefficient = 0.5, .Accrued = -1}),
        Named("\"Quoted\"", {.Number = 4, .Grade = 4, .Coefficient = 1}),
        Named("\"Opened only", {.Number = 5, .Grade = 5, .Coefficient = 1}),
        Named("Рога \"и\" копыта", {.Number = 6, .Grade = 6, .Coefficient = 1}),
        Named("\"\"", {.Number = 7,
                       .Grade = 7,
                       .Coefficient = std::numeric_limits<double>::infinity(),
                       .Accrued = std::numeric_limits<double>::quiet_NaN()}),
        Named(" Blanks ", {.Number = 8, .Grade = 8, .Coefficient = 3}),
    };
    std::string bytes;
    // A statement file here is its records one after another, with nothing before or between them,
    // so joining the encoded records makes a file that show can read.
    for (const TStatementRecord& r : rows) bytes += RecordOf(r);
    Write("a.dat", bytes);
    for (const std::string format : {"tsv", "csv"}) {
        SCOPED_TRACE(format);
        // Without the removal a second import that wrote nothing could pass on the records left by
        // the first format.
        fs::remove(Path("s.dat"));
        const Result shown = Run("--separator , --format " + format + " show a.dat");
        ASSERT_EQ(shown.status, 0) << shown.err;
        Write("shown", shown.out);
        // Standard input has no extension to judge by, so the format must be named again; it has
        // to match the one show was given.
        const Result r = Run("--separator , --format " + format + " import - s.dat", "<" + Path("shown"));
        EXPECT_EQ(r.status, 0) << r.err;
        ExpectRows(Imported(), rows);
    }
}

TEST_F(Import, StandardInputIsATable) {
    Write("t.csv", "ФИО;Разряд;Коэф. ставки\nA;1;1,0\n");
    const Result r = Run("--separator , --format csv import - s.dat", "<" + Path("t.csv"));
    EXPECT_EQ(r.status, 0) << r.err;
    ExpectRows(Imported(), {Named("A", {.Number = 1, .Grade = 1, .Coefficient = 1.0})});
    // Without --format standard input is read as TSV. The line "ФИО;Разряд;Коэф. ставки" has no
    // tab, so it is a single unknown column and the import ends with status 3. The check covers
    // just the start of the message, which must say "standard input" in the place of a file name.
    const Result bad = Run("--separator , import - s.dat", "<" + Path("t.csv"));  // TSV: one column
    EXPECT_EQ(bad.status, 3);
    EXPECT_NE(bad.err.find("statement-tool: standard input:1: "), std::string::npos) << bad.err;
}

// -- Encodings ----------------------------------------------------------------

// UTF-16 of UTF-8 text, little- or big-endian, with a BOM.
std::string Utf16(const std::string& utf8, bool little) {
    // The BOM is put in as the first unit and goes through the same byte swap as the text, so it
    // comes out as FF FE for little-endian and FE FF for big-endian.
    std::u16string units = u"\uFEFF";
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        char32_t code;
        // The lead byte alone gives the length: below 0x80 one byte, below 0xE0 two, below 0xF0
        // three, otherwise four. Nothing is verified, so the input has to be well-formed UTF-8; a
        // sequence cut short at the end would be read past the string's last byte.
        int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. The loop after it then adds six bits from each following byte.
        code = length == 1 ? c : c & (0xFF >> (length + 1));
        for (int k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += static_cast<std::size_t>(length);
        // Characters above U+FFFF take two units. For U+1F600 the rest after subtracting 0x10000
        // is 0xF600; its upper ten bits are 0x3D and give 0xD83D, its lower ten are 0x200 and give
        // 0xDE00.
        if (code >= 0x10000) {
            units += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(code);
        }
    }
    std::string bytes;
    for (const char16_t u : units) {
        // The units are split into bytes by hand, so the result does not depend on the byte order
        // of the machine that runs the test.
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        bytes += little ? lo : hi;
        bytes += little ? hi : lo;
    }
    return bytes;
}

// One table in several encodings has to give the same record, with no notes. The last case claims
// cp1251 for text that starts with a UTF-8 BOM: were the option followed, the name would be stored
// garbled. Windows-1251 itself needs the option, as it has no mark to be known by.
TEST_F(Import, EncodingsSpreadsheetsWrite) {
    const std::string table = kHead + "1\tПетров Ёжик\t2\t1,5\t0\n";
    const std::vector<TStatementRecord> rows = {Named("Петров Ёжик", {.Number = 1, .Grade = 2, .Coefficient = 1.5})};
    const struct {
        const char* name;
        std::string bytes;
        std::string options = "";
    } cases[] = {
        {"UTF-8", table},
        {"UTF-8 with a BOM", "\xEF\xBB\xBF" + table},
        {"UTF-16 LE", Utf16(table, true)},
        {"UTF-16 BE", Utf16(table, false)},
        {"Windows-1251", statement::cp1251::FromUtf8(table), "--encoding cp1251"},
        {"a BOM outranks --encoding", "\xEF\xBB\xBF" + table, "--encoding cp1251"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = ImportTable("t.tsv", c.bytes, "--separator , " + c.options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        ExpectRows(Imported(), rows);
    }
    // A UTF-16 table larger than one read, with characters outside the BMP.
    std::string big = kHead;
    // About 1 MB once in UTF-16. The character outside the BMP takes two units in every row, so a
    // boundary between two reads may fall inside a unit pair, which must still be joined.
    for (int i = 1; i <= 30000; ++i) big += std::to_string(i) + "\tЖ😀\t1\t1,0\t0\n";
    const Result r = ImportTable("big.tsv", Utf16(big, true));
    // The error text is not compared: the names hold a character outside Windows-1251, and such
    // names are reported with notes.
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> got = Imported();
    ASSERT_EQ(got.size(), 30000u);
    // The pair of units is one character and so becomes one "?", not two. Together with the row
    // count, the last row's number shows that no row was lost or split on the way.
    EXPECT_EQ(got[29999], RecordOf(Named("Ж?", {.Number = 30000, .Grade = 1, .Coefficient = 1.0})));
}

TEST_F(Import, TextInAnotherEncodingIsRefusedNotStoredAsQuestionMarks) {
    const struct {
        const char* name;
        std::string bytes;
        std::string err;
    } cases[] = {
        {"Windows-1251 read as UTF-8", kHead + statement::cp1251::FromUtf8("1\tA\t1\t1,0\t0\n2\tПетров\t1\t1,0\t0\n"),
         "statement-tool: t.tsv:3: the text is not UTF-8; a Windows-1251 table takes --encoding cp1251\n"},
        {"in the header", statement::cp1251::FromUtf8(kHead),
         "statement-tool: t.tsv:1: the text is not UTF-8; a Windows-1251 table takes --encoding cp1251\n"},
        {"in a number", kHead + "1\tA\t\xE9\t1,0\t0\n",
         "statement-tool: t.tsv:2: the text is not UTF-8; a Windows-1251 table takes --encoding cp1251\n"},
        {"a lone UTF-16 surrogate",
         Utf16(kHead + "1\tA", true) + std::string("\x00\xD8", 2) + Utf16("\t1\t1,0\t0\n", true).substr(2),
         "statement-tool: t.tsv:2: the text is not well-formed UTF-16\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write("s.dat", kOld);
        const Result r = ImportTable("t.tsv", c.bytes);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(Slurp(Path("s.dat")), kOld);
    }
}

// -- Numbers ------------------------------------------------------------------

TEST(SheetNumber, SpreadsheetNumbersBecomeTheCoreNumberTexts) {
    using sheet::LoneGroup;
    using sheet::SheetInteger;
    using sheet::SheetOutcome;
    using sheet::SheetReal;
    constexpr auto kOk = SheetOutcome::kOk;
    constexpr auto kNo = SheetOutcome::kNotNumber;
    constexpr auto kTwoWays = SheetOutcome::kAmbiguous;
    // The value must be exactly the core's for the plain text; a lone group
    // of the other mark reads two ways, and is grouping once that is known.
    const struct {
        char separator;
        const char* sheet;
        // Null marks a text that must be refused, so there is no value to compare. For the
        // ambiguous texts it holds the grouping reading: "1,500" under "." is listed as 1500, not
        // as 1.5.
        const char* core;  // the value read, as the core's text; also for kTwoWays
        SheetOutcome outcome;
    } reals[] = {
        {',', "1234,5", "1234,5", kOk},
        {',', "1\u00A0234,5", "1234,5", kOk},
        {',', "1\u202F234\u202F567,25", "1234567,25", kOk},
        {',', "1\u2009234", "1234", kOk},
        {',', "1 234 567", "1234567", kOk},
        {',', "1.234.567,5", "1234567,5", kOk},
        {',', "1.234,5", "1234,5", kOk},  // the decimal separator after the group
        {',', "\u22121,5", "-1,5", kOk},
        {',', " 1,5 ", "1,5", kOk},
        {',', "\u00A01,5\u00A0", "1,5", kOk},
        {',', "1,5E+10", "1,5E+10", kOk},
        {',', "0,1", "0,1", kOk},
        {'.', "1,234.5", "1234.5", kOk},
        {'.', "1,234,567", "1234567", kOk},
        {'.', "1,500", "1500", kTwoWays},  // 1.5 as Calc writes "0.000" under ","
        {'.', "-1,234", "-1234", kTwoWays},
        {',', "1.500", "1500", kTwoWays},
        {',', "1.5", nullptr, kNo},    // the other separator, not grouping three digits
        {',', "0.125", nullptr, kNo},  // a group led by 0 is no grouping
        {',', "1 23", nullptr, kNo},   // groups of three only
        {',', "1 2345", nullptr, kNo},
        {',', "1.234 567", nullptr, kNo},  // one kind of grouping in a number
        {'.', "1,5", nullptr, kNo},
        {',', "5%", nullptr, kNo},
        {',', "5 ₽", nullptr, kNo},
        {',', "€5", nullptr, kNo},
        {',', "abc", nullptr, kNo},
        {',', "", nullptr, kNo},
    };
    for (const auto& c : reals) {
        SCOPED_TRACE(c.sheet);
        // SheetReal takes the separator as an argument, but TextToReal has no such argument and
        // follows this process-wide setting. It must be set before the expected value is computed,
        // or "1234,5" would not be read as intended.
        statement::SetDecimalSeparator(c.separator);
        double value = 0;
        const SheetOutcome outcome = SheetReal(c.sheet, c.separator, value);
        ASSERT_EQ(outcome, c.outcome);
        if (c.core != nullptr) {
            // Exact equality is meant: the spreadsheet text and its plain form have to end in the
            // same double, including the rounding, so a tolerance would hide a second way of
            // converting.
            EXPECT_EQ(value, statement::RoundToDouble(statement::TextToReal(c.core)));
        }
        // The first call has already delivered the grouping value along with the warning. Told
        // that the lone mark groups, the same text must give the same value with a plain kOk:
        // "-1,234" under "." is -1234 both times.
        if (c.outcome == kTwoWays) {
            EXPECT_EQ(SheetReal(c.sheet, c.separator, value, LoneGroup::kGrouping), kOk);
            EXPECT_EQ(value, statement::RoundToDouble(statement::TextToReal(c.core)));
        }
    }
    const struct {
        const char* sheet;
        double value;
    } specials[] = {
        {"INF", std::numeric_limits<double>::infinity()},        {"-INF", -std::numeric_limits<double>::infinity()},
        {"\u2212INF", -std::numeric_limits<double>::infinity()}, {"NAN", std::numeric_limits<double>::quiet_NaN()},
        {"inf", std::numeric_limits<double>::infinity()},
    };
    for (const auto& c : specials) {
        SCOPED_TRACE(c.sheet);
        double value = 0;
        ASSERT_EQ(SheetReal(c.sheet, ',', value), kOk);
        EXPECT_TRUE(Same(value, c.value));
    }
    // 1e400 is beyond the largest double, about 1.8e308. It must be reported as too large and not
    // turn into an infinity, which is a value that a table can state openly as "INF".
    double big = 0;
    EXPECT_EQ(SheetReal("1e400", ',', big), SheetOutcome::kTooLarge);

    // Whole numbers may carry a fraction of zeros, so "5,0" and "5,00" are 5, but "2,5" and the
    // unfinished "5," are refused. The range is that of a 32-bit integer: 2147483647 passes and
    // 2147483648 is refused as not a number, without an outcome of its own for size. Exponents and
    // "INF", fine for reals, are refused here.
    const struct {
        char separator;
        const char* sheet;
        std::int32_t value;
        SheetOutcome outcome;
    } integers[] = {
        {',', "5", 5, kOk},
        {',', "5,0", 5, kOk},
        {',', "5,00", 5, kOk},
        {'.', "5.0", 5, kOk},
        {',', "1\u00A0234", 1234, kOk},
        {',', "1.234.567", 1234567, kOk},
        {',', "1.234", 1234, kTwoWays},
        {'.', "1,000", 1000, kTwoWays},
        {',', "\u22125", -5, kOk},
        {',', " 12 ", 12, kOk},
        {',', "+7", 7, kOk},
        {',', "2147483647", 2147483647, kOk},
        // Decimal digits only: the core's own hexadecimal is no spreadsheet's.
        {',', "$1F", 0, kNo},
        {',', "$10", 0, kNo},
        {',', "0x0A", 0, kNo},
        {',', "x1F", 0, kNo},
        {',', "2,5", 0, kNo},
        {',', "5,", 0, kNo},
        {',', "2147483648", 0, kNo},
        {',', "1e3", 0, kNo},
        {',', "INF", 0, kNo},
        {',', "5%", 0, kNo},
        {',', "-", 0, kNo},
    };
    for (const auto& c : integers) {
        SCOPED_TRACE(c.sheet);
        statement::SetDecimalSeparator(c.separator);
        std::int32_t value = 0;
        ASSERT_EQ(SheetInteger(c.sheet, c.separator, value), c.outcome);
        // The value is compared for ambiguous texts too, where "1.234" under "," has to deliver
        // 1234. After a refusal it is not looked at, so the test promises nothing about it.
        if (c.outcome != kNo) {
            EXPECT_EQ(value, c.value);
        }
    }
    // The separator is state shared by the whole process; leaving it at the last case's "," would
    // make later tests in the same run depend on their order.
    statement::SetDecimalSeparator('.');
}

// A lone "1,500" under "." may be 1500 or a foreign 1.5, and its neighbours can decide. "2.25"
// needs "." as the decimal separator, so the comma must group; "1,500,000" has two groups, which
// no decimal comma allows. "3,000" is as open as the first, "2,5" speaks for the other reading,
// and a name with dots in it is no evidence.
TEST(SheetNumber, CellsSettleTheirColumnsDecimalSeparator) {
    const struct {
        char separator;
        std::vector<std::string_view> column;
        bool settles;
    } cases[] = {
        {'.', {"1,500", "2.25"}, true},         // a decimal point elsewhere
        {'.', {"1,500", "1,500,000"}, true},    // two groups
        {'.', {"1,500", "1,500.5"}, true},      // the decimal separator after a group
        {'.', {"1,500", "2", "3,000"}, false},  // nothing says which
        {'.', {"1,500", "2,5"}, false},         // "," is the decimal separator here
        {',', {"1.500", "2,5"}, true},         {',', {"1.500", "Иванов И.И."}, false}, {',', {}, false},
    };
    for (const auto& c : cases) {
        statement::SetDecimalSeparator(c.separator);
        EXPECT_EQ(sheet::ColumnSettlesDecimal(c.column, c.separator), c.settles) << c.column.front();
    }
    statement::SetDecimalSeparator('.');
}

// Whatever reads a number two ways is refused with the hint that settles
// it; what one reading alone gives is stored. Run under C, where the
// decimal separator is ".".
TEST_F(Import, NoNumberIsStoredThatAnotherReadingWouldChange) {
    // This header has no number column, so the expected numbers 1 and 2 are those given by the
    // import.
    const std::string head = "ФИО\tРазряд\tКоэф. ставки\n";
    const struct {
        const char* name;
        std::string rows;
        std::string options;
        // An empty list doubles as the mark of a refused table, so a case that is stored must list
        // at least one record.
        std::vector<TStatementRecord> stored;  // empty: refused with `err`
        std::string err;
    } cases[] = {
        {"a lone group",
         "A\t1\t1,500\n",
         "",
         {},
         "statement-tool: t.tsv:2: Коэф. ставки: \"1,500\" is read two ways: \",\" groups thousands, or it is the "
         "decimal separator (--separator . for the first, --separator , for the second)\n"},
        {"--separator says the mark groups",
         "A\t1\t1,500\n",
         "--separator .",
         {Named("A", {.Number = 1, .Grade = 1, .Coefficient = 1500})},
         ""},
        {"--separator says it is the decimal separator",
         "A\t1\t1,500\n",
         "--separator ,",
         {Named("A", {.Number = 1, .Grade = 1, .Coefficient = 1.5})},
         ""},
        {"the column settles it later in the window",
         "A\t1\t1,500\nB\t2\t2.25\n",
         "",
         {Named("A", {.Number = 1, .Grade = 1, .Coefficient = 1500}),
          Named("B", {.Number = 2, .Grade = 2, .Coefficient = 2.25})},
         ""},
        {"two groups", "A\t1\t1,500,000\n", "", {Named("A", {.Number = 1, .Grade = 1, .Coefficient = 1500000})}, ""},
        {"another locale's decimals",
         "A\t1\t1,5\n",
         "",
         {},
         "statement-tool: t.tsv:2: Коэф. ставки: \"1,5\" is not a number (it is one with \",\" for decimals: "
         "--separator ,)\n"},
        {"a currency sign in a whole number",
         "A\t$10\t1\n",
         "",
         {},
         "statement-tool: t.tsv:2: Разряд: \"$10\" is not a whole number\n"},
        {"hexadecimal",
         "A\t0x0A\t1\nB\tx1F\t1\n",
         "",
         {},
         "statement-tool: t.tsv:2: Разряд: \"0x0A\" is not a whole number\n"
         "statement-tool: t.tsv:3: Разряд: \"x1F\" is not a whole number\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write("s.dat", kOld);
        // The options are passed even when empty, which switches off ImportTable's default of
        // "--separator ,". That leaves the C locale's "." in force, and with it the doubt about
        // "1,500" that the first case needs.
        const Result r = ImportTable("t.tsv", head + c.rows, c.options);
        if (c.stored.empty()) {
            EXPECT_EQ(r.status, 1);
            // Cuts off the closing summary, so the cases list just the messages for cells. The
            // search text has a blank after "t.tsv:", where a cell's message has a line number, so
            // rfind finds the summary and not the last cell.
            EXPECT_EQ(r.err.substr(0, r.err.rfind("statement-tool: t.tsv: ")), c.err);
            EXPECT_EQ(Slurp(Path("s.dat")), kOld);
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, c.err);
            ExpectRows(Imported(), c.stored);
        }
    }
}

TEST_F(Import, HeaderNamesAsToolsAndSpreadsheetsWriteThem) {
    const std::string rows = "7\tA\t2\t1,5\n";
    const struct {
        const char* name;
        std::string table;
        std::string options;
        std::string err;
    } cases[] = {
        {"a doubled BOM", "\xEF\xBB\xBF\xEF\xBB\xBFnumber\tname\tgrade\tcoefficient\n" + rows, "", ""},
        {"zero-width characters", "\u200B№\u2060\tФИО\u200D\tРазряд\u200C\tКоэф.\uFEFF ставки\n" + rows, "", ""},
        {"a title line above the header", "Ведомость за январь\n№\tФИО\tРазряд\tКоэф. ставки\n" + rows, "",
         "statement-tool: t.tsv:1: a title above the header, left out\n"},
        {"--header-line", "Ведомость\nянварь\n\n№\tФИО\tРазряд\tКоэф. ставки\n" + rows, "--header-line 4", ""},
        {"cells past the header", "№\tФИО\tРазряд\tКоэф. ставки\n7\tA\t2\t1,5\tлишнее\t\n", "",
         "statement-tool: t.tsv:2: the row has cells past the header's last column, left out\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = ImportTable("t.tsv", c.table, "--separator , " + c.options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.err);
        ExpectRows(Imported(), {Named("A", {.Number = 7, .Grade = 2, .Coefficient = 1.5})});
    }
    // Two title lines: the hint names the header's line.
    const Result r = ImportTable("t.tsv", "Ведомость\nянварь\n№\tФИО\tРазряд\tКоэф. ставки\n" + rows);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err,
              "statement-tool: t.tsv:1: column \"Ведомость\" is not one of the statement's and is left out\n"
              "statement-tool: t.tsv:1: the header has no column ФИО, Разряд, Коэф. ставки (the header seems to be "
              "line 3: --header-line 3)\n");
}

TEST_F(Import, MessagesStayShortWhateverTheTableHolds) {
    // A long value is quoted by its start; many unknown columns are one note.
    std::string header = "ФИО\tРазряд\tКоэф. ставки";
    // With three known columns in front, 5000 unknown ones follow; ten are named in the note and
    // the other 4990 are counted.
    for (int k = 0; k < 5000; ++k) header += "\tx" + std::to_string(k);
    // The message gives the full size in bytes but the quoted start in characters. For digits the
    // two are the same, so substr(0, 60) yields exactly the part to be shown.
    const std::string longValue(100000, '7');
    const Result r = ImportTable("t.tsv", header + "\nA\t" + longValue + "\t1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        r.err,
        "statement-tool: t.tsv:1: columns \"x0\", \"x1\", \"x2\", \"x3\", \"x4\", \"x5\", \"x6\", \"x7\", \"x8\", "
        "\"x9\" and 4990 more are not the statement's and are left out\n"
        "statement-tool: t.tsv:2: Разряд: \"" +
            longValue.substr(0, 60) +
            "\" (100000 bytes; the first 60 characters shown) is not a whole number\n"
            "statement-tool: t.tsv: 1 row does not convert; s.dat is left as it was (--skip-bad-rows writes "
            "the rest)\n");
}

// The names start with characters that spreadsheets take for a formula, or with a tab. One name
// has apostrophes of its own, which must survive: import has to take off the apostrophe that
// --safe-text put in front and leave those that belong to the name.
TEST_F(Import, SafeTextReadsBackAsTheNames) {
    const std::vector<TStatementRecord> rows = {
        Named("=СУММ(A1)", {.Number = 1, .Grade = 1, .Coefficient = 1}),
        Named("+7 495", {.Number = 2, .Grade = 2, .Coefficient = 1}),
        Named("-x", {.Number = 3, .Grade = 3, .Coefficient = 1}),
        Named("@home", {.Number = 4, .Grade = 4, .Coefficient = 1}),
        Named("\tTab", {.Number = 5, .Grade = 5, .Coefficient = 1}),
        Named("'quoted'", {.Number = 6, .Grade = 6, .Coefficient = 1}),
    };
    std::string bytes;
    for (const TStatementRecord& row : rows) bytes += RecordOf(row);
    Write("a.dat", bytes);
    const Result shown = Run("--separator , show a.dat --format csv --safe-text -o shown.csv");
    ASSERT_EQ(shown.status, 0) << shown.err;
    // Makes sure that --safe-text changed the output at all. Without this check the round trip
    // would also succeed if the option did nothing and the names went out as they are.
    ASSERT_NE(Slurp(Path("shown.csv")).find("'=СУММ"), std::string::npos);
    const Result r = Run("--separator , import shown.csv s.dat");
    EXPECT_EQ(r.status, 0) << r.err;
    ExpectRows(Imported(), rows);
}

TEST_F(Import, AWorkbookGivenAsATextTableGetsTheFormatToReadIt) {
    // The name says text and no --format is given, so the first bytes alone can reveal the zip
    // file. The expected message names the two formats to try instead of complaining about
    // encoding or columns.
    Write("staff.txt", std::string("PK\x03\x04", 4) + "rest of a zip");
    Result r = Run("import staff.txt s.dat");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err,
              "statement-tool: staff.txt: this is a zip file, as workbooks are, not a text table: --format xlsx or "
              "--format ods reads it\n");
    Write("staff.xls", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
    // For the old workbook format there is no option to offer, so the advice is to save the file
    // in another one. Just that part of the message is checked.
    r = Run("import staff.xls s.dat");
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("save it as .xlsx or .ods"), std::string::npos) << r.err;
}

// Workbooks the tool writes read back to every record, standard input and
// --sheet included; every hostile or damaged one is refused whole.
TEST_F(Import, WorkbooksReadBackAndHostileOnesAreRefused) {
    // Whole amounts and one-decimal coefficients: what show prints is what the records hold.
    const std::vector<TStatementRecord> rows = {
        Named("Иванов Иван", {.Number = 3, .Grade = 5, .Coefficient = 1.5, .Accrued = 216000}),
        Named("Рога \"и\" копыта", {.Number = 9, .Grade = 1, .Coefficient = 0.5})};
    std::string bytes;
    for (const TStatementRecord& row : rows) bytes += RecordOf(row);
    Write("a.dat", bytes);
    ASSERT_EQ(Run("show a.dat --format xlsx -o a.xlsx").status, 0);
    // Three ways to the same sheet: the default, by name, and by number counted from 1. The third
    // reads standard input, where no extension tells the format, so it needs --format xlsx.
    for (const std::string args :
         {"import a.xlsx s.dat", "--sheet Ведомость import a.xlsx s.dat", "--sheet 1 --format xlsx import - s.dat"}) {
        SCOPED_TRACE(args);
        fs::remove(Path("s.dat"));
        const Result r = Run(args, "<" + Path("a.xlsx"));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        ExpectRows(Imported(), rows);
    }
    Result missing = Run("--sheet Выборка import a.xlsx s.dat");
    EXPECT_EQ(missing.status, 3);
    EXPECT_EQ(missing.err,
              "statement-tool: a.xlsx: the workbook has no sheet \"Выборка\"; its sheets: \"Ведомость\" (--sheet takes "
              "a name or a number from 1)\n");

    // HOSTILE_WORKBOOKS is a string literal set by the build and joined to "python3 " at compile
    // time. The script fills the folder h; if it fails, the test stops here, as the cases below
    // would otherwise report missing files.
    ASSERT_EQ(std::system(("python3 " HOSTILE_WORKBOOKS " " + Path("h")).c_str()), 0);
    const struct {
        const char* file;
        int status;
        // A text without a line end is just the beginning of the message, used where the middle
        // holds a size the test does not fix. The loop below tells the two kinds apart by the last
        // character.
        std::string err;
    } cases[] = {
        {"bomb.xlsx", 3, "statement-tool: h/bomb.xlsx: xl/worksheets/sheet1.xml inflates past "},
        {"entities.xlsx", 3,
         "statement-tool: h/entities.xlsx: xl/worksheets/sheet1.xml holds a document type declaration, which no "
         "workbook has; the workbook is damaged or hostile\n"},
        {"nesting.xlsx", 3,
         "statement-tool: h/nesting.xlsx: xl/worksheets/sheet1.xml nests its elements more than 256 deep; the "
         "workbook is damaged or hostile\n"},
        {"shared.xlsx", 3,
         "statement-tool: h/shared.xlsx:Лист1!A2: the cell names shared string \"7\", and the workbook has 1; the "
         "workbook is damaged or hostile\n"},
        {"outside.xlsx", 3,
         "statement-tool: h/outside.xlsx: the workbook names a part outside its package (../../../etc/passwd); the "
         "workbook is damaged or hostile\n"},
        {"broken.xlsx", 3,
         "statement-tool: h/broken.xlsx: xl/worksheets/sheet1.xml is not well-formed XML (line 1: mismatched tag); "
         "the workbook is damaged or hostile\n"},
        {"notzip.xlsx", 3,
         "statement-tool: h/notzip.xlsx: the file is no workbook (it is not a zip file, or a damaged one)\n"},
        {"empty.ods", 3, "statement-tool: h/empty.ods: the file is no ODS workbook\n"},
        {"cells.xlsx", 1,
         "statement-tool: h/cells.xlsx:Лист1!B3: Разряд: \"#DIV/0!\" is an error, not a value\n"
         "statement-tool: h/cells.xlsx:Лист1!C3: Коэф. ставки: \"TRUE\" is a truth value, not a number\n"
         "statement-tool: h/cells.xlsx: 1 row does not convert; s.dat is left as it was (--skip-bad-rows writes the "
         "rest)\n"},
    };
    // Damage to the workbook gives status 3. cells.xlsx is sound and differs: two cells of its row
    // 3 cannot be used, so it ends with 1, and the summary counts one row although two messages
    // precede it. Places in a sheet are named by sheet and cell, such as B3, not by line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Write("s.dat", kOld);
        const Result r = Run(std::string("import h/") + c.file + " s.dat");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        if (c.err.ends_with("\n")) {
            EXPECT_EQ(r.err, c.err);
        } else {  // the bound's size follows
            EXPECT_TRUE(r.err.starts_with(c.err) && r.err.ends_with("(a zip bomb?); nothing is imported\n")) << r.err;
        }
        EXPECT_EQ(Slurp(Path("s.dat")), kOld);
    }
}

TEST_F(Import, ShowThenImportKeepsInfinitiesAndNaNs) {
    const Result r = ImportTable("t.tsv", kHead + "1\tA\t1\tINF\t-INF\n2\tB\t1\tNAN\t\u22121\u00A0000,5\n");
    EXPECT_EQ(r.status, 0) << r.err;
    ExpectRows(
        Imported(),
        {Named("A", {.Number = 1,
                     .Grade = 1,
                     .Coefficient = std::numeric_limits<double>::infinity(),
                     .Accrued = -std::numeric_limits<double>::infinity()}),
         Named(
             "B",
             {.Number = 2, .Grade = 1, .Coefficient = std::numeric_limits<double>::quiet_NaN(), .Accrued = -1000.5})});
}

// -- Messages -----------------------------------------------------------------

TEST_F(Import, MessagesNameFileLineColumnAndValue) {
    Write("s.dat", kOld);
    const Result r = ImportTable("staff.csv",
                                 "№;ФИО;Разряд;Коэф. ставки;Начислено\n1;A;1;1,0;0\n\n2;B;2,5;1,0;0\n"
                                 "x;C;1;5%;1e999\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "statement-tool: staff.csv:4: Разряд: \"2,5\" is not a whole number\n"
              "statement-tool: staff.csv:5: №: \"x\" is not a whole number\n"
              "statement-tool: staff.csv:5: Коэф. ставки: \"5%\" is not a number\n"
              "statement-tool: staff.csv:5: Начислено: \"1e999\" is too large\n"
              "statement-tool: staff.csv: 2 rows do not convert; s.dat is left as it was (--skip-bad-rows "
              "writes the rest)\n");
}

// Neither loss stops the import: the status stays 0 and the success text is printed. The first
// word of the long name has 19 letters, so the 20 characters kept end with the blank after it. In
// the second name "ë" and the ideograph each become "?", beside the "?" that was there already.
TEST_F(Import, CutAndUnmappedNamesGetANoteAndAreSaved) {
    const Result r =
        ImportTable("t.tsv", kHead + "1\tКонстантинопольский Александр\t1\t1,0\t0\n2\tZoë 漢?\t1\t1,0\t0\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kSaved);
    EXPECT_EQ(r.err,
              "statement-tool: t.tsv:2: ФИО: \"Константинопольский Александр\" is cut to 20 characters\n"
              "statement-tool: t.tsv:3: ФИО: \"Zoë 漢?\" holds characters outside Windows-1251, stored as "
              "\"?\"\n");
    ExpectRows(Imported(), {Named("Константинопольский ", {.Number = 1, .Grade = 1, .Coefficient = 1.0}),
                            Named("Zo? ??", {.Number = 2, .Grade = 1, .Coefficient = 1.0})});
}

// Wrong combinations of options end with status 2. The test writes none of the tables named, so a
// run that looked at the file before judging its options would give a different error.
TEST_F(Import, UsageOfTheFormatOptions) {
    const struct {
        const char* args;
        const char* problem;
    } cases[] = {
        {"--sheet 2 import t.tsv s.dat",
         "statement-tool: --sheet is for a workbook (xlsx, ods); a text table has one table\n"},
        {"--encoding cp1251 import t.ods s.dat",
         "statement-tool: --encoding is for text tables; a workbook says its own\n"},
        {"--delimiter ';' import t.xlsx s.dat",
         "statement-tool: a workbook has cells, not delimiters; --delimiter is for --format csv\n"},
        {"--header-line 0 import t.tsv s.dat", "statement-tool: --header-line takes a line number from 1, not '0'\n"},
        {"--no-header --header-line 2 import t.tsv s.dat",
         "statement-tool: --no-header and --header-line exclude each other\n"},
        {"--format ods show a.dat", "statement-tool: show and process write tsv, csv or xlsx; ods is for import\n"},
        {"--delimiter ';' import t.tsv s.dat",
         "statement-tool: a TSV table is split by tabs; --delimiter is for --format csv\n"},
        {"--delimiter '\"' import t.csv s.dat", "statement-tool: --delimiter cannot be a quote or a line end\n"},
        {"--encoding latin1 import t.csv s.dat", "statement-tool: --encoding takes utf-8 or cp1251, not 'latin1'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, 2);
        // Compares the first line of the error output, its line end included, and leaves open what
        // may follow. If there is no line end, npos + 1 wraps to 0, the text compared is empty and
        // the check fails.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.problem);
    }
    // Looks for the bare words, so the wording of the help may change freely as long as these
    // options and formats are still mentioned.
    const Result help = Run("--help");
    for (const char* word : {"--skip-bad-rows", "--no-header", "--encoding", "--format", "--delimiter", "UTF-16",
                             "--sheet", "--header-line", "ods"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
}

}  // namespace
