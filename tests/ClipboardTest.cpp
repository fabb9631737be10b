// Cells on the clipboard: the two texts a range is copied as, the cells a
// pasted text makes, and a paste into the statement table as the window does
// it.

#include "sheet/Clipboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "statement/Cp1251.h"
#include "statement/NumberText.h"
#include "statement/Rows.h"
#include "statement/Schema.h"
#include "tests/Support.h"

namespace {

using namespace statement;
using sheet::CellBlock;
using support::Line;

TEST(ClipboardText, QuotesOnlyCellsThatWouldSplit) {
    const struct {
        const char* name;
        CellBlock block;
        std::string text;
    } cases[] = {
        {"one cell alone", {{"Иванов"}}, "Иванов"},
        {"one cell with a leading quote", {{"\"x"}}, "\"x"},
        {"one cell with a tab", {{"a\tb"}}, "\"a\tb\""},
        {"rows end in LF", {{"a", "1"}, {"b", "2"}}, "a\t1\nb\t2\n"},
        {"a tab, a line end, a leading quote",
         {{"a\tb", "c\nd", "\"e\"f", "g\"h"}},
         "\"a\tb\"\t\"c\nd\"\t\"\"\"e\"\"f\"\tg\"h\n"},
        {"empty cells", {{"", ""}, {"", "x"}}, "\t\n\tx\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sheet::BlockToText(c.block), c.text);
        if (c.block.size() > 1 || c.block.front().size() > 1) {
            EXPECT_EQ(sheet::TextToBlock(c.text), c.block);
        }
    }
}

TEST(ClipboardText, ReadsWhatSpreadsheetsCopy) {
    const struct {
        const char* name;
        std::string text;
        CellBlock block;
    } cases[] = {
        {"CR LF lines", "a\tb\r\nc\td\r\n", {{"a", "b"}, {"c", "d"}}},
        {"CR lines", "a\rb\r", {{"a"}, {"b"}}},
        {"no end on the last line", "a\tb\nc", {{"a", "b"}, {"c"}}},
        {"a quoted line break", "\"x\r\ny\"\tz\nw\n", {{"x\r\ny", "z"}, {"w"}}},
        {"an empty line inside", "a\n\nb\n", {{"a"}, {""}, {"b"}}},
        {"a quote never closed is text", "\"a\tb\nc\n", {{"\"a", "b"}, {"c"}}},
        {"text after a closing quote", "\"a\"b\tc\n", {{"\"a\"b", "c"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sheet::TextToBlock(c.text), c.block);
    }
}

TEST(ClipboardText, BlockOrOneCell) {
    const struct {
        std::string text;
        bool block;
        std::string first;
    } cases[] = {
        {"abc", false, "abc"}, {"abc\n", false, "abc"}, {"abc\r\n", false, "abc"},
        {"", false, ""},       {"a\tb", true, "a"},     {"a\nb", true, "a"},
        {"a\n\n", true, "a"},  {"\tb\n", true, ""},     {"Borisa\tb\tc\nd\te\tf\n", true, "Borisa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(sheet::IsBlock(c.text), c.block);
        EXPECT_EQ(sheet::FirstCell(c.text), c.first);
    }
}

TEST(ClipboardHtml, OneCellATableRowEscaped) {
    const std::string html = sheet::BlockToHtml({{"Иванов & <Ко>", "1,5"}, {"\"q\"", ""}});
    EXPECT_NE(html.find("charset=utf-8"), std::string::npos);
    EXPECT_NE(html.find("<table>"), std::string::npos);
    EXPECT_NE(html.find("<tr><td>Иванов &amp; &lt;Ко&gt;</td><td>1,5</td></tr>"), std::string::npos) << html;
    EXPECT_NE(html.find("<tr><td>&quot;q&quot;</td><td></td></tr>"), std::string::npos) << html;
}

class Paste : public ::testing::Test {
protected:
    void SetUp() override {
        SetDecimalSeparator(',');
        core.FormCreate();
    }
    void TearDown() override { SetDecimalSeparator('.'); }

    std::string Cell(int column, int row) const { return cp1251::ToUtf8(core.StatementRows().Cell(column, row)); }

    support::RecordingSink sink;
    Statement core{sink};
};

TEST_F(Paste, FillsRightAndDownAddingRowsAsTheAddCommand) {
    // A first line of one cell more than the columns from kGrade on, then
    // shorter ones.
    const int width = kColumnCount - kGrade;
    std::string block;
    for (int i = 1; i <= width + 1; ++i) block += std::to_string(i) + (i <= width ? "\t" : "\n");
    const sheet::PastedRange range = sheet::PasteBlock(core, 1, kGrade, block + "6\t7\n8\n", ',');
    EXPECT_EQ((std::vector{range.firstRow, range.firstColumn, range.rows, range.columns}),
              (std::vector{1, static_cast<int>(kGrade), 3, kColumnCount - kGrade}));
    EXPECT_EQ(core.StatementRows().RowCount(), 4);
    EXPECT_EQ(core.RecordCount(), 3);
    EXPECT_EQ(core.RecordCountLabel(), "3");
    for (int row = 1; row <= 3; ++row) EXPECT_EQ(Cell(kNumber, row), IntegerToText(row));
    // Columns past the last are left out; cells the block does not reach keep their texts.
    EXPECT_EQ(Cell(kName, 1), "");
    for (int c = kGrade; c < kColumnCount; ++c) EXPECT_EQ(Cell(c, 1), IntegerToText(c - kGrade + 1)) << c;
    EXPECT_EQ(Cell(kGrade, 2), "6");
    EXPECT_EQ(Cell(kGrade + 1, 2), "7");
    for (int c = kGrade + 2; c < kColumnCount; ++c) EXPECT_EQ(Cell(c, 2), "") << c;
    EXPECT_EQ(Cell(kGrade, 3), "8");
}

TEST_F(Paste, NumberFormsBecomeTheCoresTextsNamesStayAsTheyAre) {
    const struct {
        Column column;
        std::string pasted;
        std::string cell;
    } cases[] = {
        {kGrade, "1 234", "1234"},
        {kGrade,
         "\xC2\xA0"
         "12\xC2\xA0",
         "12"},
        {kGrade, "5,0", "5"},
        {kGrade,
         "\xE2\x88\x92"
         "3",
         "-3"},
        {kGrade, "пять", "пять"},  // typed text, which processing will refuse
        {kCoefficient, "1,25", "1,25"},
        {kCoefficient,
         "1\xE2\x80\xAF"
         "234,5",
         "1234,5"},
        {kCoefficient,
         "\xE2\x88\x92"
         "0,5",
         "-0,5"},
        {kAccrued,
         "72\xC2\xA0"
         "000",
         "72000"},
        {kAccrued, "", ""},
        {kName, "  Петров П. П. ", "  Петров П. П. "},
        {kName, "1 234", "1 234"},
        {kName, "\"a\tb\nc\"", "a b c"},  // one quoted cell: no tab or line end reaches the table
        {kName, "\"a\r\nb\"", "a b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pasted);
        sheet::PasteBlock(core, 1, c.column, c.pasted + "\t\n", ',');
        EXPECT_EQ(Cell(c.column, 1), c.cell);
    }
    EXPECT_EQ(core.StatementRows().RowCount(), 2);
}

TEST_F(Paste, SkipsTheTablesOwnHeaderLine) {
    std::string header;
    for (int c = kName; c < kColumnCount; ++c)
        header += cp1251::ToUtf8(kColumns[c].header) + (c + 1 < kColumnCount ? "\t" : "\n");
    // Blanks around a header cell, as a spreadsheet may drop them, count for nothing.
    const std::string trimmed = "ФИО\tРазряд\n";
    for (const std::string& first : {header, trimmed}) {
        SCOPED_TRACE(first);
        core.Clear();
        const sheet::PastedRange range = sheet::PasteBlock(core, 1, kName, first + "Сидоров\t7\n", ',');
        EXPECT_EQ(range.rows, 1);
        EXPECT_EQ(Cell(kName, 1), "Сидоров");
        EXPECT_EQ(Cell(kGrade, 1), "7");
    }
    // A name that is not a header is pasted.
    sheet::PasteBlock(core, 1, kName, "ФИО Разряд\t7\n", ',');
    EXPECT_EQ(Cell(kName, 1), "ФИО Разряд");
}

TEST_F(Paste, PastedNumbersAreWhatProcessingUses) {
    // The forms a spreadsheet copies under Russian settings, pasted and
    // processed, give the amounts of the same numbers typed plainly.
    const Line copied[] = {
        Line{{kNumber, "1"},
             {kName, "Иванов"},
             {kGrade,
              "1\xC2\xA0"
              "000"},
             {kCoefficient, "1,5"}},
        Line{{kNumber, "2"},
             {kName, "Петров"},
             {kGrade, "3"},
             {kCoefficient,
              "\xE2\x88\x92"
              "0,25"}},
    };
    // The cells from the name to the coefficient, as a spreadsheet copies them.
    std::string block;
    for (const Line& line : copied)
        for (int c = kName; c <= kCoefficient; ++c)
            block += line[static_cast<Column>(c)] + (c < kCoefficient ? "\t" : "\n");
    sheet::PasteBlock(core, 1, kName, block, ',');
    core.Process("72000", "0");
    ASSERT_TRUE(sink.messages.empty()) << sink.messages.front();
    const struct {
        int row;
        const char* grade;  // the texts paste makes of the typed ones
        const char* coefficient;
    } rows[] = {{1, "1000", "1,5"}, {2, "3", "-0,25"}};
    for (const auto& r : rows)
        EXPECT_EQ(core.StatementRows().Cell(kAccrued, r.row), support::AmountOf(r.grade, r.coefficient, "72000"));
    EXPECT_EQ(core.SelectionCountLabel(), "1");
}

TEST_F(Paste, CopiedBlockPastesBackAsTheSameCells) {
    const std::string names[] = {cp1251::FromUtf8("Иванов\tИ."), cp1251::FromUtf8("\"Ё\"")};
    support::Fill(core,
                  {Line{{kNumber, "1"}, {kName, names[0]}, {kGrade, "12"}, {kCoefficient, "1,5"}, {kAccrued, "7"}},
                   Line{{kNumber, "2"}, {kName, names[1]}, {kGrade, "3"}, {kCoefficient, "0,5"}, {kAccrued, "-0,5"}}});
    const std::string text = sheet::BlockToText(sheet::BlockOf(core.StatementRows(), 1, 2, kName, kColumnCount - 1));
    support::RecordingSink otherSink;
    Statement other(otherSink);
    other.FormCreate();
    sheet::PasteBlock(other, 1, kName, text, ',');
    EXPECT_EQ(other.StatementRows().RowCount(), 3);
    EXPECT_EQ(cp1251::ToUtf8(other.StatementRows().Cell(kName, 1)), "Иванов И.");
    for (int row = 1; row <= 2; ++row)
        for (int c = kGrade; c < kColumnCount; ++c)
            EXPECT_EQ(other.StatementRows().Cell(c, row), core.StatementRows().Cell(c, row)) << row << "," << c;
    EXPECT_EQ(other.StatementRows().Cell(kName, 2), core.StatementRows().Cell(kName, 2));
}

// Line ends inside a cell stay inside it: a line feed is a line break of the
// cell, a carriage return (alone or before a line feed) is dropped, and
// neither ends the row.
TEST(ClipboardHtml, LineEndsInACellAreBreaksWithinIt) {
    const std::string html = sheet::BlockToHtml({{"a\r\nb\nc\rd & e", "1"}});
    EXPECT_NE(html.find("<tr><td>a<br>b<br>cd &amp; e</td><td>1</td></tr>"), std::string::npos) << html;
}

}  // namespace
