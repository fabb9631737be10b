#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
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

using statement::StatementTable;
using statement::support::Result;
using statement::support::RunCapturing;
using statement::support::ScratchFolder;
using statement::support::Slurp;

const StatementTable::Row kHeader1251 = {"  \xB9", "  \xD4\xC8\xCE", " \xD0\xE0\xE7\xF0\xFF\xE4", " Coef", " Sum"};

// What a format writes for `rows` as the statement table, through a real
// descriptor; the separator is ','.
class Rendered : public ::testing::Test {
protected:
    void SetUp() override {
        statement::SetDecimalSeparator(',');
        dir = ScratchFolder("statement-format-test");
    }
    void TearDown() override {
        statement::SetDecimalSeparator('.');
        fs::remove_all(dir);
    }

    using Make = std::function<std::unique_ptr<tool::Format>(tool::Output&)>;
    std::string Render(const Make& make, const std::vector<StatementTable::Row>& rows, bool selection = false) {
        const std::string path = (dir / "out").string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        {
            tool::Output out(fd);
            const auto format = make(out);
            format->Header(tool::Table::kStatement, kHeader1251);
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
    const struct {
        const char* what;
        StatementTable::Row row;
        char delimiter;
        bool safe;
        std::string line;
    } cases[] = {
        {"plain", {"1", "\xC0\xE1", "2", "1.5", "-3"}, ';', false, "1;Аб;2;1.5;-3\r\n"},
        {"a decimal comma", {"1", "x", "2", "1,5", "-3"}, ';', false, "1;x;2;\"1,5\";-3\r\n"},
        {"a quote", {"1", "\"q", "2", "1,5", "-3"}, ',', false, "1,\"\"\"q\",2,\"1,5\",-3\r\n"},
        {"safe", {"-1", "=x", "-2", "-1.5", "-3"}, ';', true, "-1;'=x;-2;-1.5;-3\r\n"},
        {"empty", {"1", "", "", "", ""}, ';', false, "1;;;;\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string all = Render([&](tool::Output& out) { return Csv(out, c.delimiter, c.safe); }, {c.row});
        EXPECT_EQ(all.substr(all.find('\n') + 1), c.line);
    }
}

TEST_F(Rendered, CsvStartsWithABomAndTrimsTheHeaderAndEndsTheSelectionWithItsCount) {
    const std::string all = Render([](tool::Output& out) { return Csv(out, ';'); }, {}, true);
    EXPECT_EQ(all,
              "\xEF\xBB\xBF№;ФИО;Разряд;Coef;Sum\r\n"
              "\r\n"
              "№;ФИО;Разряд;Coef;Sum\r\n"
              "1;;;;\r\n"
              "Количество записей в выборке:;...\r\n");
}

TEST(CsvDelimiter, SemicolonWhereTheDecimalSeparatorIsAComma) {
    EXPECT_EQ(tool::DefaultCsvDelimiter(','), ';');
    EXPECT_EQ(tool::DefaultCsvDelimiter('.'), ',');
    EXPECT_EQ(tool::DefaultCsvDelimiter('\xE6'), ',');
}

TEST_F(Rendered, TsvWritesTheNameAsItsFieldAndTheNumbersAsTheyAre) {
    const std::string all =
        Render([](tool::Output& out) { return tool::MakeTsv(out); },
               {{"1", "a\tb\\", "2", "1,5", "-3"}, {"12345678", "\"q", "-7", "1E300", "NAN"}}, true);
    EXPECT_EQ(all,
              "  №\t  ФИО\t Разряд\t Coef\t Sum\n"
              "1\ta\\tb\\\\\t2\t1,5\t-3\n"
              "12345678\t\"\"\"q\"\t-7\t1E300\tNAN\n"
              "\n  №\t  ФИО\t Разряд\t Coef\t Sum\n1\t\t\t\t\n"
              "Количество записей в выборке: ...\n");
}

// The tool itself, with its --format, --output and --table.
class Formats : public ::testing::Test {
protected:
    void SetUp() override {
        dir = ScratchFolder("statement-formats-test");
        // Odd names, a negative grade, a huge coefficient and an infinite amount.
        WriteStatement("s.dat", {
                                    {1, "\"quoted", 2, 1.5, 0},
                                    {2, "=1+2", -3, 2.5, -1e15},
                                    {3, "0012345", 1, 1e300, 0},
                                    {4, "Ёлкин №5", 20, 1, std::numeric_limits<double>::infinity()},
                                    {5, "  blanks  ", 1, 0.5, 7},
                                });
    }
    struct Record {
        int number;
        std::string name;  // UTF-8
        int grade;
        double coefficient;
        double accrued;
    };
    void WriteStatement(const std::string& name, const std::vector<Record>& rows) const {
        std::string bytes;
        for (const auto& row : rows) {
            statement::TStatementRecord record;
            record.Number = row.number;
            const std::string text = statement::cp1251::FromUtf8(row.name);
            record.NameLength = static_cast<std::uint8_t>(text.size());
            text.copy(record.Name, text.size());
            record.Grade = row.grade;
            record.Coefficient = row.coefficient;
            record.Accrued = row.accrued;
            unsigned char encoded[statement::TStatementRecord::kSize];
            statement::EncodeRecord(record, encoded);
            bytes.append(reinterpret_cast<const char*>(encoded), sizeof encoded);
        }
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Path(const std::string& name) const { return (dir / name).string(); }
    Result Run(const std::string& args, const std::string& redirect = "") const {
        return RunCapturing("cd " + dir.string() + " && env -u LANG -u LC_NUMERIC LC_ALL=C " STATEMENT_TOOL " " + args,
                            Path("out"), Path("err"), redirect);
    }
    // The cells of a workbook as tests/xlsx_cells.py prints them, every
    // column's width among them; empty
    // when no Python with openpyxl is at hand.
    std::string Cells(const std::string& book) const {
        for (const char* python : {"/usr/bin/python3", "python3"}) {
            const Result r = RunCapturing(
                std::string(python) + " " XLSX_CELLS " " + book + " " + std::to_string(statement::kColumnCount),
                Path("cells"), Path("cells.err"));
            if (r.status == 0) return r.out;
        }
        return {};
    }
    static std::vector<std::string> Lines(const std::string& text) {
        std::istringstream in(text);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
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
    const std::string header = "  №\t  ФИО\t Разряд\t Коэф. ставки\t Начислено\n";
    const std::string selected = "1\t\"\"\"quoted\"\t2\t1,5\t216000\n3\t0012345\t1\t1E300\t7,2E304\n";
    Result r = Run("--separator , process s.dat --threshold 100000 --table statement");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              header + "1\t\"\"\"quoted\"\t2\t1,5\t216000\n2\t=1+2\t-3\t2,5\t-540000\n3\t0012345\t1\t1E300\t7,2E304\n" +
                  "4\tЁлкин №5\t20\t1,0\t1440000\n5\t  blanks  \t1\t0,5\t36000\n");
    r = Run("--separator , process s.dat --threshold 100000 --table=selection");
    EXPECT_EQ(r.out, header + selected + "4\tЁлкин №5\t20\t1,0\t1440000\n");
    r = Run("--separator , process s.dat --threshold 1e400 --table=selection");  // no threshold: no selection
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, header + "1\t\t\t\t\n");
    r = Run("--separator , process s.dat --threshold 1e300 --format csv --table selection");
    EXPECT_EQ(r.out, "\xEF\xBB\xBF№;ФИО;Разряд;Коэф. ставки;Начислено\r\n3;0012345;1;1E300;\"7,2E304\"\r\n");
    r = Run("--separator , process s.dat --threshold 1e300 --format csv --delimiter ,");
    EXPECT_EQ(r.out.substr(r.out.find("\r\n\r\n")),
              "\r\n\r\n№,ФИО,Разряд,Коэф. ставки,Начислено\r\n3,0012345,1,1E300,\"7,2E304\"\r\n"
              "Количество записей в выборке:,1\r\n");
}

TEST_F(Formats, OutputIsInPlaceOnlyOnceComplete) {
    Result r = Run("show s.dat --format csv -o t.csv");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Slurp(Path("t.csv")), Run("show s.dat --format csv").out);
    r = Run("show s.dat --output=t.tsv");
    EXPECT_EQ(Slurp(Path("t.tsv")), Run("show s.dat").out);
    ::chmod(Path("t.tsv").c_str(), 0640);
    fs::create_symlink("t.tsv", Path("link.tsv"));
    ASSERT_EQ(Run("process s.dat --output link.tsv").status, 0);
    EXPECT_TRUE(fs::is_symlink(Path("link.tsv")));
    EXPECT_EQ(Slurp(Path("t.tsv")), Run("process s.dat").out);
    EXPECT_EQ(fs::status(Path("t.tsv")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // A load that fails part-way, after megabytes were written: nothing at
    // the target, no temporary; an existing target stays as it was.
    std::string many;
    for (int i = 0; i < 40000; ++i) many += Slurp(Path("s.dat"));
    statement::TStatementRecord signalling;
    signalling.Coefficient = std::bit_cast<double>(std::uint64_t{0x7FF0000000000001});
    unsigned char encoded[statement::TStatementRecord::kSize];
    statement::EncodeRecord(signalling, encoded);
    std::ofstream(Path("bad.dat"), std::ios::binary)
        << many << std::string(reinterpret_cast<char*>(encoded), sizeof encoded);
    const std::string before = Slurp(Path("t.tsv"));
    for (const std::string args : {"show bad.dat --format csv -o new.csv", "process bad.dat --format xlsx -o new.xlsx",
                                   "show - --output t.tsv", "show missing.dat -o new.tsv"}) {
        SCOPED_TRACE(args);
        r = Run(args, "<" + Path("bad.dat"));
        EXPECT_EQ(r.status, 3);
        EXPECT_NE(r.err.find(args.find("missing") != std::string::npos ? "File not found."
                                                                       : "Invalid floating point operation."),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(Leftovers(), (std::vector<std::string>{"bad.dat", "link.tsv", "t.csv", "t.tsv"}));
        EXPECT_EQ(Slurp(Path("t.tsv")), before);
    }
    // A folder that is not there.
    r = Run("show s.dat -o no/t.tsv");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "statement-tool: no/t.tsv: Invalid filename.\n");
    // A device is written in place.
    EXPECT_EQ(Run("show s.dat --format xlsx -o /dev/null").status, 0);
}

TEST_F(Formats, OutputOptionsAreCheckedAgainstTheCommand) {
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
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), std::string("statement-tool: ") + c.problem);
    }
    // A terminal is no place for a workbook; script(1) gives one where it can.
    const Result r = RunCapturing("script -qec '" STATEMENT_TOOL " show " + Path("s.dat") + " --format xlsx' /dev/null",
                                  Path("out"), Path("err"));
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
    SKIP_UNLESS_PROVIDED(statement::support::HavePythonModule("openpyxl"), "openpyxl", "python3-openpyxl")
        << "the workbooks' cells untested";
    const std::string shown = Cells(Path("show.xlsx"));
    const std::vector<std::string> show = {
        "sheet Ведомость frozen=A2 widths=4,13,9,15,12",
        "Ведомость!A1\ts\t№\tGeneral\tbold",
        "Ведомость!B1\ts\tФИО\tGeneral\tbold",
        "Ведомость!C1\ts\tРазряд\tGeneral\tbold",
        "Ведомость!D1\ts\tКоэф. ставки\tGeneral\tbold",
        "Ведомость!E1\ts\tНачислено\tGeneral\tbold",
        "Ведомость!A2\tn\t1\t0",
        "Ведомость!B2\ts\t\"quoted\tGeneral",
        "Ведомость!C2\tn\t2\t0",
        "Ведомость!D2\tn\t1.5\t0.0",
        "Ведомость!E2\tn\t0\t0",
        "Ведомость!A3\tn\t2\t0",
        "Ведомость!B3\ts\t=1+2\tGeneral",
        "Ведомость!C3\tn\t-3\t0",
        "Ведомость!D3\tn\t2.5\t0.0",
        "Ведомость!E3\tn\t-1000000000000000\t0",
        "Ведомость!A4\tn\t3\t0",
        "Ведомость!B4\ts\t0012345\tGeneral",
        "Ведомость!C4\tn\t1\t0",
        "Ведомость!D4\tn\t1e+300\t0.0",
        "Ведомость!E4\tn\t0\t0",
        "Ведомость!A5\tn\t4\t0",
        "Ведомость!B5\ts\tЁлкин №5\tGeneral",
        "Ведомость!C5\tn\t20\t0",
        "Ведомость!D5\tn\t1\t0.0",
        "Ведомость!E5\ts\tINF\tGeneral",
        "Ведомость!A6\tn\t5\t0",
        "Ведомость!B6\ts\t  blanks  \tGeneral",
        "Ведомость!C6\tn\t1\t0",
        "Ведомость!D6\tn\t0.5\t0.0",
        "Ведомость!E6\tn\t7\t0",
    };
    EXPECT_EQ(Lines(shown), show);
    std::vector<std::string> processed = Lines(Cells(Path("process.xlsx")));
    std::erase_if(processed, [](const std::string& line) { return line.starts_with("Ведомость!"); });
    const std::vector<std::string> process = {
        "sheet Ведомость frozen=A2 widths=4,13,9,15,12",
        "sheet Выборка frozen=A2 widths=4,11,9,15,12",
        "Выборка!A1\ts\t№\tGeneral\tbold",
        "Выборка!B1\ts\tФИО\tGeneral\tbold",
        "Выборка!C1\ts\tРазряд\tGeneral\tbold",
        "Выборка!D1\ts\tКоэф. ставки\tGeneral\tbold",
        "Выборка!E1\ts\tНачислено\tGeneral\tbold",
        "Выборка!A2\tn\t3\t0",
        "Выборка!B2\ts\t0012345\tGeneral",
        "Выборка!C2\tn\t1\t0",
        "Выборка!D2\tn\t1e+300\t0.0",
        "Выборка!E2\tn\t1e+302\t0",
        "Выборка!A3\tn\t4\t0",
        "Выборка!B3\ts\tЁлкин №5\tGeneral",
        "Выборка!C3\tn\t20\t0",
        "Выборка!D3\tn\t1\t0.0",
        "Выборка!E3\tn\t2000\t0",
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
    std::vector<Record> rows;
    for (const auto& c : cases) rows.push_back({static_cast<int>(rows.size()) + 1, c.name, 1, 1, 0});
    WriteStatement("odd.dat", rows);
    ASSERT_EQ(Run("show odd.dat --format xlsx -o odd.xlsx").status, 0);
    SKIP_UNLESS_PROVIDED(statement::support::HavePythonModule("openpyxl"), "openpyxl", "python3-openpyxl")
        << "the workbooks' names untested";
    const std::vector<std::string> lines = Lines(Cells(Path("odd.xlsx")));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].read);
        const std::string cell = "Ведомость!B" + std::to_string(i + 2) + "\ts\t" + cases[i].read + "\tGeneral";
        EXPECT_NE(std::find(lines.begin(), lines.end(), cell), lines.end());
    }
}

}  // namespace
