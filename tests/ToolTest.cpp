#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/Locales.h"
#include "tests/Support.h"
#include "tool/Report.h"

namespace fs = std::filesystem;

namespace {

using namespace statement;
using statement::support::KeyedTable;
using statement::support::Line;
using statement::support::Processed;
using statement::support::ProcessedBy;
using statement::support::ProcessOutput;
using statement::support::Result;
using statement::support::RunCapturing;
using statement::support::ScratchFolder;
using statement::support::Shown;
using statement::support::Slurp;
using statement::support::TabbedLine;

// The row MakeOneRow imports: its coefficient is 1.5.
const Line kOneRow{{kNumber, "1"}, {kName, "A"}, {kGrade, "1"}, {kCoefficient, "1.5"}};

class Tool : public statement::support::FolderTest {
protected:
    Tool() : FolderTest("statement-tool-test") {}

    // Runs the tool with `args` (already quoted for the shell) in the
    // environment `env`, from the tool's folder.
    // `redirect` replaces the standard streams' defaults.
    Result Run(const std::string& args, const std::string& env = "LC_ALL=C", const std::string& redirect = "") const {
        return RunCapturing(
            "cd " + dir.string() + " && env -u LANG -u LC_ALL -u LC_NUMERIC " + env + " " + STATEMENT_TOOL + " " + args,
            Path("out"), Path("err"), redirect);
    }
    // A statement file s.dat of kOneRow.
    void MakeOneRow() {
        Write("in.tsv", KeyedTable({kOneRow}));
        ASSERT_EQ(Run("--separator . import in.tsv s.dat").status, 0);
    }
};

// The bad-data message about one row.
std::string BadRow(int row) {
    return "statement-tool: row " + std::to_string(row) + ": Некорректные данные в таблице!\n";
}

// `line` ended by `end` in place of "\n".
std::string Ended(std::string line, const std::string& end) {
    line.pop_back();
    return line + end;
}

TEST_F(Tool, ImportThenShowAndProcess) {
    const std::vector<Line> rows = {
        Line{{kNumber, "1"}, {kName, "Иванов И.И."}, {kGrade, "12"}, {kCoefficient, "1,5"}},
        Line{{kNumber, "2"}, {kName, "Петрова Ё.Ж."}, {kGrade, "2"}, {kCoefficient, "2,0"}},
    };
    // Row 3 stops short of its accrued amount: its line ends after the
    // coefficient. Row 2's ends in CR LF.
    std::string shortRow =
        TabbedLine(Line{{kNumber, "3"}, {kName, "Short"}, {kGrade, "1"}, {kCoefficient, "0,5"}, {kAccrued, ""}});
    shortRow.erase(shortRow.size() - 2, 1);  // the tab before the empty accrued text, the last
    ASSERT_TRUE(shortRow.ends_with("\t0,5\n")) << shortRow;
    Write("in.tsv", KeyedTable({rows[0]}) + Ended(TabbedLine(rows[1]), "\r\n") + shortRow);
    Result r = Run("--separator , --skip-bad-rows import in.tsv s.dat");
    EXPECT_EQ(r.status, 1) << r.err;  // row 3 has no accrued amount and is left out
    EXPECT_EQ(r.out, "Данные из таблицы успешно записаны в файл!\n");
    EXPECT_EQ(r.err, "statement-tool: in.tsv:4: Начислено: \"\" is not a number\n");
    EXPECT_EQ(fs::file_size(Path("s.dat")), rows.size() * kRecordSize);

    r = Run("--separator , show s.dat");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Shown(rows));

    // The threshold is the second row's amount: both are selected.
    const std::string threshold = ProcessedBy({rows[1]}, "100", "0", ',').statement[0][kAccrued];
    r = Run("--separator , process s.dat --base 100 --threshold=" + threshold);
    EXPECT_EQ(r.status, 0) << r.err;
    const Processed processed = ProcessedBy(rows, "100", threshold, ',');
    ASSERT_EQ(processed.selection.size(), 2u);
    EXPECT_EQ(r.out, ProcessOutput(processed));
    EXPECT_EQ(r.err, "");
}

// examples/staff.dat, which the README, the manual page and the package
// use, is examples/staff.tsv imported, and with the defaults exactly one
// employee reaches the threshold. The tables print the window's texts, so
// the 1.25 in row 6 prints 1.3, and a show then import stores 1.3.
TEST_F(Tool, TheSampleStatementIsItsTableImported) {
    const std::string sample = EXAMPLES "/staff.dat";
    Result r = Run("--separator . import " EXAMPLES "/staff.tsv staff.dat");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Slurp(Path("staff.dat")) == Slurp(sample))
        << "examples/staff.dat is not examples/staff.tsv imported; make it again with "
           "build/statement-tool --separator . import examples/staff.tsv examples/staff.dat";
    r = Run("process " + sample);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with("\nКоличество записей в выборке: 1\n")) << r.out;

    const Result shown = Run("--separator . show " + sample);
    const Line popov{{kNumber, "6"}, {kName, "Попов И.К."}, {kGrade, "9"}, {kCoefficient, "1.3"}};
    EXPECT_NE(shown.out.find("\n" + TabbedLine(popov)), std::string::npos) << shown.out;
    Write("shown.tsv", shown.out);
    r = Run("--separator . import shown.tsv again.dat");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Run("--separator . show again.dat").out, shown.out);
    EXPECT_FALSE(Slurp(Path("again.dat")) == Slurp(sample)) << "the round trip kept 1.25";
}

TEST_F(Tool, ProcessDefaultsAndFailure) {
    const std::vector<Line> rows = {Line{{kNumber, "7"}, {kName, "A"}, {kGrade, "10"}, {kCoefficient, "2.0"}}};
    Write("in.tsv", KeyedTable(rows));
    ASSERT_EQ(Run("--separator . import in.tsv s.dat").status, 0);
    Result r = Run("--separator . process s.dat");
    EXPECT_EQ(r.status, 0);
    const Processed processed = ProcessedBy(rows, kDefaultBaseText, kDefaultThresholdText, '.');
    EXPECT_EQ(r.out, ProcessOutput(processed));

    // A base or threshold that is no real text: the tables as loaded, and
    // the message names the option and its text as given.
    const struct {
        const char* args;
        const char* err;
    } bad[] = {
        {"--base 1,5", "statement-tool: --base \"1,5\": Некорректные данные в таблице!\n"},
        {"--threshold=", "statement-tool: --threshold \"\": Некорректные данные в таблице!\n"},
        {"--base 'ж 1' --threshold x", "statement-tool: --base \"ж 1\": Некорректные данные в таблице!\n"},
        {"--base 1e400", "statement-tool: --base \"1e400\": Некорректные данные в таблице!\n"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.args);
        r = Run(std::string("--separator . process s.dat ") + c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, ProcessOutput(rows, {}, "..."));
    }
}

TEST_F(Tool, AFailingRowEndsProcessingWithTheLoadedAmountsKept) {
    // Row 2's amount overflows: row 1 is processed, rows 2 and 3 print
    // their amounts as loaded.
    const std::vector<Line> rows = {
        Line{{kNumber, "1"}, {kName, "A"}, {kGrade, "10"}, {kCoefficient, "2,0"}, {kAccrued, "5"}},
        Line{{kNumber, "2"}, {kName, "B"}, {kGrade, "10"}, {kCoefficient, "1e305"}, {kAccrued, "7"}},
        Line{{kNumber, "3"}, {kName, "C"}, {kGrade, "1"}, {kCoefficient, "1,0"}, {kAccrued, "9"}},
    };
    Write("in.tsv", KeyedTable(rows));
    ASSERT_EQ(Run("--separator , import in.tsv s.dat").status, 0);
    const Result r = Run("--separator , process s.dat --threshold 0");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, BadRow(2));
    const Processed first = ProcessedBy({rows[0]}, kDefaultBaseText, "0", ',');
    EXPECT_EQ(r.out, ProcessOutput({first.statement[0], rows[1].With(kCoefficient, "1E305"), rows[2]}, first.selection,
                                   "..."));
}

// The form scripts match on: the program, then the file or the row, then the
// text as it is.
TEST(ReportLine, NamesTheProgramThenTheFileOrRow) {
    using tool::ReportLine;
    const struct {
        std::string line;
        std::string expected;
    } cases[] = {
        {ReportLine("File not found.", "a.dat"), "statement-tool: a.dat: File not found.\n"},
        {ReportLine("Некорректные данные в таблице!", {}, 3),
         "statement-tool: row 3: Некорректные данные в таблице!\n"},
        {ReportLine("Некорректные данные в таблице!", "in.tsv", 1000000),
         "statement-tool: in.tsv: row 1000000: Некорректные данные в таблице!\n"},
        {ReportLine("unknown option -x"), "statement-tool: unknown option -x\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.line, c.expected);
}

// Each error line names the program and the file the failing step worked on.
TEST_F(Tool, ErrorsNameTheFile) {
    fs::create_directory(Path("folder"));
    Write("in.tsv", KeyedTable({kOneRow}));
    const struct {
        std::string args;
        std::string err;
    } cases[] = {
        {"show missing.dat", "statement-tool: missing.dat: File not found.\n"},
        {"process no/folder/x.dat", "statement-tool: no/folder/x.dat: Invalid filename.\n"},
        {"show " + Path("folder"), "statement-tool: " + Path("folder") + ": File access denied.\n"},
        {"import missing.tsv x.dat", "statement-tool: missing.tsv: File not found.\n"},
        {"import in.tsv no/folder/x.dat", "statement-tool: no/folder/x.dat: Invalid filename.\n"},
        {"show -- -x.dat", "statement-tool: -x.dat: File not found.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// The grammar: options before or after the command, values after "=" or as
// the next argument, "--" ending the options, "-" an operand.
TEST_F(Tool, CommandLine) {
    MakeOneRow();
    const Line shown = kOneRow.With(kCoefficient, "1:5");
    const std::string table = Shown({shown});
    const Processed processed = ProcessedBy({shown}, "100", "1000", ':');
    const Processed negative = ProcessedBy({shown}, "-100", kDefaultThresholdText, ':');
    ASSERT_TRUE(processed.selection.empty() && negative.selection.empty());
    const struct {
        const char* args;
        int status;
        std::string out;  // compared whole; for usage errors the problem line
    } cases[] = {
        {"--separator : show s.dat", 0, table},
        {"show s.dat --separator :", 0, table},
        {"show --separator=: s.dat", 0, table},
        {"--separator=. --separator=: show s.dat", 0, table},  // the last one counts
        {"--base=100 --separator : process --threshold 1000 s.dat", 0, ProcessOutput(processed)},
        {"--separator : process s.dat --base -100", 0, ProcessOutput(negative)},  // a value may start with "-"
        {"--separator : process s.dat --base=100 --threshold=1000", 0, ProcessOutput(processed)},
        {"--separator : -- show s.dat", 0, table},
        {"--version", 0, "statement-tool " STATEMENT_VERSION "\n"},
        {"show s.dat --version", 0, "statement-tool " STATEMENT_VERSION "\n"},
        {"--help --bogus", 0, "usage: statement-tool [OPTION]... show FILE\n"},
        {"-h", 0, "usage: statement-tool [OPTION]... show FILE\n"},
        {"--bogus --help", 2, "unknown option --bogus"},
        {"-- --help", 2, "unknown command --help"},
        {"show -- --separator ,", 2, "wrong number of arguments for show"},
        {"", 2, "no command given"},
        {"frobnicate x", 2, "unknown command frobnicate"},
        {"show", 2, "wrong number of arguments for show"},
        {"show a b", 2, "wrong number of arguments for show"},
        {"import a", 2, "wrong number of arguments for import"},
        {"-x show s.dat", 2, "unknown option -x"},
        {"--sep , show s.dat", 2, "unknown option --sep"},
        {"--help=yes", 2, "unknown option --help=yes"},
        {"--separator", 2, "--separator needs a character"},
        {"process s.dat --base", 2, "--base needs a text"},
        {"process s.dat --threshold", 2, "--threshold needs a text"},
        {"--separator ab show s.dat", 2, "--separator takes one Windows-1251 character"},
        {"--separator= show s.dat", 2, "--separator takes one Windows-1251 character"},
        {"--separator 漢 show s.dat", 2, "--separator takes one Windows-1251 character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 2) {
            EXPECT_EQ(r.out, "");
            // The problem, then the synopsis; every line names the program.
            EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "statement-tool: " + c.out + "\n");
            EXPECT_NE(r.err.find("statement-tool: usage: statement-tool [OPTION]... show FILE\n"), std::string::npos);
        } else if (c.out.rfind("usage:", 0) == 0) {
            EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
            EXPECT_NE(r.out.find("--separator C"), std::string::npos);
        } else {
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, "");
        }
    }
    for (const char* args : {"show -", "process -", "import - s.dat", "import in.tsv -"}) {
        SCOPED_TRACE(args);
        const Result r = Run(args);
        EXPECT_NE(r.status, 2) << r.err;  // an operand, whatever reading the stream then finds
        EXPECT_EQ(r.err.find("usage:"), std::string::npos) << r.err;
    }
}

TEST_F(Tool, EveryStandardErrorLineNamesTheProgram) {
    Write("bad.tsv", KeyedTable({Line{{kNumber, "1"}, {kName, "A"}, {kGrade, "x"}, {kCoefficient, "1.5"}},
                                 Line{{kNumber, "2"}, {kName, "B"}, {kGrade, "1"}, {kCoefficient, "y"}}}));
    for (const char* args : {"import bad.tsv s.dat", "--bogus", "show missing.dat", "--separator 5 show x"}) {
        SCOPED_TRACE(args);
        const Result r = Run(args);
        ASSERT_FALSE(r.err.empty());
        for (std::size_t at = 0; at < r.err.size(); at = r.err.find('\n', at) + 1)
            EXPECT_EQ(r.err.compare(at, 16, "statement-tool: "), 0) << r.err.substr(at);
    }
}

// A separator that could also be read as part of a number, or that breaks a
// TSV line, is a usage error; any other Windows-1251 character is fine.
TEST_F(Tool, SeparatorRules) {
    MakeOneRow();
    for (const char* refused : {"'\t'", "' '", "0", "7", "E", "e", "$", "-", "+", "'\n'", "'\r'"}) {
        SCOPED_TRACE(refused);
        const Result r = Run(std::string("--separator ") + refused + " show s.dat");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("would make real texts ambiguous"), std::string::npos) << r.err;
    }
    const struct {
        const char* separator;
        std::string coefficient;
    } accepted[] = {{",", "1,5"}, {".", "1.5"}, {"/", "1/5"}, {"x", "1x5"}, {"'?'", "1?5"}, {"ж", "1ж5"}};
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.separator);
        const Result r = Run(std::string("--separator ") + c.separator + " show s.dat");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, Shown({kOneRow.With(kCoefficient, c.coefficient)}));
    }
}

TEST_F(Tool, CharactersOutsideWindows1251BecomeQuestionMarks) {
    const Line row{{kNumber, "1"}, {kName, "Zoë 漢 №5"}, {kGrade, "1"}, {kCoefficient, "1,0"}};
    Write("in.tsv", KeyedTable({row}));
    ASSERT_EQ(Run("--separator , import in.tsv s.dat").status, 0);
    EXPECT_EQ(Run("--separator , show s.dat").out, Shown({row.With(kName, "Zo? ? №5")}));
}

// The default separator is the locale's as the C library resolves it; a
// locale the system lacks counts as C (as it does for the window).
TEST_F(Tool, SeparatorDefaultsToTheLocale) {
    ASSERT_TRUE(statement::support::MakeUtf8Locale(dir / "locales", "ru_RU"));
    MakeOneRow();
    // What glibc keeps of LOCPATH for good is in tests/lsan.supp, which
    // the sanitizer builds' tests are given.
    const std::string locpath = "LOCPATH=" + (dir / "locales").string();
    const struct {
        std::string env;
        std::string coefficient;
    } cases[] = {
        {"LC_ALL=C", "1.5"},
        {locpath + " LANG=ru_RU.UTF-8", "1,5"},
        {locpath + " LANG=C.UTF-8 LC_NUMERIC=ru_RU.UTF-8", "1,5"},
        {locpath + " LC_ALL=C.UTF-8 LC_NUMERIC=ru_RU.UTF-8", "1.5"},
        {"LANG=xx_XX.UTF-8", "1.5"},  // no locale has this name, whatever the machine generated
        {locpath + " LANG=xx_XX.UTF-8", "1.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env);
        const Result r = Run("show s.dat", c.env);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, Shown({kOneRow.With(kCoefficient, c.coefficient)}));
    }
    // A table made under one locale reads under another with --separator.
    const Line ru{{kNumber, "1"}, {kName, "A"}, {kGrade, "2"}, {kCoefficient, "0,5"}};
    Write("ru.tsv", KeyedTable({ru}));
    EXPECT_EQ(Run("import ru.tsv ru.dat").status, 1);  // "0,5" is no real text under C
    EXPECT_EQ(Run("--separator , import ru.tsv ru.dat").status, 0);
    EXPECT_EQ(Run("--separator , show ru.dat").out, Shown({ru}));
    // The file holds numbers, not texts.
    EXPECT_EQ(Run("show ru.dat").out, Shown({ru.With(kCoefficient, "0.5")}));
}

TEST_F(Tool, ASeparatorOutsideAsciiIsWrittenAsUtf8) {
    const Line row{{kNumber, "1"}, {kName, "A"}, {kGrade, "2"}, {kCoefficient, "1ж5"}};
    Write("in.tsv", KeyedTable({row}));
    ASSERT_EQ(Run("--separator ж import " + Path("in.tsv") + " " + Path("s.dat")).status, 0);
    EXPECT_EQ(Run("--separator ж show " + Path("s.dat")).out, Shown({row}));
    // The rule's amount of the same numbers; an amount is shown without
    // decimals, so the separator is not in it.
    const std::string amount = ProcessedBy({row.With(kCoefficient, "1.5")}, "1.5", "0", '.').statement[0][kAccrued];
    const Line processed = row.With(kAccrued, amount);
    EXPECT_EQ(Run("--separator ж process " + Path("s.dat") + " --base 1ж5 --threshold 0").out,
              ProcessOutput({processed}, {processed}, "1"));
}

TEST_F(Tool, CrLfAndCrAllEndALine) {
    const std::vector<Line> rows = {
        Line{{kNumber, "1"}, {kName, "A"}, {kGrade, "1"}, {kCoefficient, "1,5"}},
        Line{{kNumber, "2"}, {kName, "B"}, {kGrade, "2"}, {kCoefficient, "2,0"}},
        Line{{kNumber, "3"}, {kName, "C"}, {kGrade, "3"}, {kCoefficient, "1,0"}},
        Line{{kNumber, "4"}, {kName, "D"}, {kGrade, "4"}, {kCoefficient, "0,5"}},
    };
    // The header and row 1 end in CR, row 2 in CR LF, row 3 in LF, row 4
    // in nothing.
    Write("in.tsv", Ended(KeyedTable({}), "\r") + Ended(TabbedLine(rows[0]), "\r") +
                        Ended(TabbedLine(rows[1]), "\r\n") + TabbedLine(rows[2]) + Ended(TabbedLine(rows[3]), ""));
    ASSERT_EQ(Run("--separator , import " + Path("in.tsv") + " " + Path("s.dat")).status, 0);
    EXPECT_EQ(Run("--separator , show " + Path("s.dat")).out, Shown(rows));
}

TEST_F(Tool, ImportAndShowRoundTripOverManyWindows) {
    // More lines than one window of rows, with every kind of line end, and
    // a bad row past the first window.
    std::string tsv = KeyedTable({}), shown = Shown({});
    const char* ends[] = {"\n", "\r\n", "\r"};
    const Line bad{{kNumber, "x"}, {kName, "y"}, {kGrade, "1"}, {kCoefficient, "1,0"}};
    for (int i = 1; i <= 150000; ++i) {
        const std::string row = TabbedLine(Line{{kNumber, std::to_string(i)},
                                                {kName, "Фамилия " + std::to_string(i % 97)},
                                                {kGrade, std::to_string(i % 18 + 1)},
                                                {kCoefficient, "1,5"},
                                                {kAccrued, std::to_string(i)}});
        tsv += Ended(i == 70001 ? TabbedLine(bad) : row, ends[i % 3]);
        if (i != 70001) shown += row;
    }
    Write("in.tsv", tsv);
    Result r = Run("--separator , --skip-bad-rows import " + Path("in.tsv") + " " + Path("s.dat"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "statement-tool: " + Path("in.tsv") + ":70002: №: \"x\" is not a whole number\n");
    EXPECT_EQ(fs::file_size(Path("s.dat")), 149999 * kRecordSize);
    r = Run("--separator , show " + Path("s.dat"));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == shown) << "the shown table differs from the imported one";
}

TEST_F(Tool, DashReadsStandardInput) {
    const std::vector<Line> rows = {Line{{kNumber, "1"}, {kName, "A"}, {kGrade, "10"}, {kCoefficient, "2,0"}}};
    Write("in.tsv", KeyedTable(rows));
    Result r = Run("--separator , import - " + Path("s.dat"), "LC_ALL=C", "<" + Path("in.tsv"));
    ASSERT_EQ(r.status, 0) << r.err;
    // Through a pipe, so that nothing can know the stream's size; a trailing
    // fragment is never read.
    const std::string show = "bash -c 'cat " + Path("s.dat") + "; printf abc' | ";
    const std::string tool = std::string("LC_ALL=C ") + STATEMENT_TOOL;
    ASSERT_EQ(std::system((show + tool + " --separator , show - >" + Path("out")).c_str()), 0);
    EXPECT_EQ(Slurp(Path("out")), Shown(rows));
    ASSERT_EQ(std::system((show + tool + " --separator , process - --base 100 >" + Path("out")).c_str()), 0);
    const Processed processed = ProcessedBy(rows, "100", kDefaultThresholdText, ',');
    ASSERT_TRUE(processed.selection.empty());
    EXPECT_EQ(Slurp(Path("out")), ProcessOutput(processed));
}

// show and process open their FILE for reading alone, which on a FIFO would
// wait for a writer that may never come; they read it as the empty file its
// size says it is, as they did when they opened it for writing too.
TEST_F(Tool, AFifoIsNotWaitedOn) {
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    for (const char* command : {"show", "process"}) {
        SCOPED_TRACE(command);
        const Result r = RunCapturing("timeout 20 " STATEMENT_TOOL " " + std::string(command) + " " + Path("fifo"),
                                      Path("out"), Path("err"));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out.starts_with(Shown({}))) << r.out;
    }
}

TEST_F(Tool, DashAsImportTargetWritesTheStatementToStandardOutput) {
    Write("in.tsv", KeyedTable({Line{{kNumber, "1"}, {kName, "A"}, {kGrade, "10"}, {kCoefficient, "2,0"}},
                                Line{{kNumber, "2"}, {kName, "B"}, {kGrade, "1"}, {kCoefficient, "1,0"}}}));
    ASSERT_EQ(Run("--separator , import " + Path("in.tsv") + " " + Path("s.dat")).status, 0);
    const Result r = Run("--separator , import " + Path("in.tsv") + " -");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == Slurp(Path("s.dat"))) << "standard output differs from the saved file";
    EXPECT_EQ(r.err, "statement-tool: Данные из таблицы успешно записаны в файл!\n");
}

TEST_F(Tool, OutputThatCannotBeWrittenEndsTheCommand) {
    Write("in.tsv", KeyedTable({Line{{kNumber, "1"}, {kName, "A"}, {kGrade, "1"}, {kCoefficient, "1,0"}}}));
    ASSERT_EQ(Run("--separator , import " + Path("in.tsv") + " " + Path("s.dat")).status, 0);
    const struct {
        std::string args;
        std::string redirect;
        std::string err;
    } cases[] = {
        // Standard output, not the statement, is to blame: no file is named.
        {"show " + Path("s.dat"), ">/dev/full", "statement-tool: Disk full.\n"},
        {"process " + Path("s.dat"), ">/dev/full", "statement-tool: Disk full.\n"},
        {"show " + Path("s.dat"), ">&-", "statement-tool: I/O error 9.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args + " " + c.redirect);
        const Result r = Run(c.args, "LC_ALL=C", c.redirect);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, c.err);
    }
    // A reader that goes away: with SIGPIPE ignored the write fails with
    // EPIPE, which must not pass for success. Enough rows to outgrow the pipe.
    std::vector<Line> many;
    for (int i = 0; i < 20000; ++i)
        many.push_back(Line{{kNumber, std::to_string(i)}, {kName, "Name"}, {kGrade, "1"}, {kCoefficient, "1,0"}});
    Write("many.tsv", KeyedTable(many));
    ASSERT_EQ(Run("--separator , import " + Path("many.tsv") + " " + Path("many.dat")).status, 0);
    const std::string command = "bash -c 'trap \"\" PIPE; " + std::string(STATEMENT_TOOL) + " show " +
                                Path("many.dat") + " 2>" + Path("err") + "; echo $? >" + Path("status") +
                                "' | head -c 1 >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(Slurp(Path("status")), "3\n");
    EXPECT_EQ(Slurp(Path("err")), "statement-tool: I/O error 32.\n");
}

TEST_F(Tool, ImportThatCannotReadItsTableLeavesTheTargetAlone) {
    fs::create_directory(Path("folder"));
    const struct {
        std::string tsv;
        std::string limit;
        std::string err;
    } cases[] = {
        {Path("folder"), "", "statement-tool: " + Path("folder") + ": File access denied.\n"},
        // A read the kernel fails part-way: /proc/self/mem at address 0.
        {"/proc/self/mem", "", "statement-tool: /proc/self/mem: I/O error 5.\n"},
        // A line that never ends.
        {"/dev/zero", "ulimit -v 400000;", "statement-tool: /dev/zero: Out of memory.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tsv);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // The sanitizers' shadow memory does not fit a memory limit.
        if (!c.limit.empty()) continue;
#endif
        Write("s.dat", "old bytes");
        const std::string command = "bash -c '" + c.limit + " " + STATEMENT_TOOL + " import " + c.tsv + " " +
                                    Path("s.dat") + " >" + Path("out") + " 2>" + Path("err") + "'";
        const int raw = std::system(command.c_str());
        EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 3);
        EXPECT_EQ(Slurp(Path("err")), c.err);
        EXPECT_EQ(Slurp(Path("out")), "");
        EXPECT_EQ(Slurp(Path("s.dat")), "old bytes");
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++entries;
        EXPECT_EQ(entries, 4u);  // folder, s.dat, out, err: no temporary file
    }
}

}  // namespace
