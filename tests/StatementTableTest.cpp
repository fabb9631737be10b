/*
 * Checks the table by itself, through its public calls: a row count that starts at the header and
 * does not go below one, and cells addressed by column and row. The cases cover reads and writes
 * outside the current rows, what shrinking throws away, and rows whose texts change length. Each
 * case builds its own table, so none depends on the order they run in.
 */
#include <gtest/gtest.h>

#include <string>

#include "statement/Errors.h"
#include "statement/StatementTable.h"
#include "tests/Lines.h"

using namespace statement;
using statement::support::Line;

TEST(StatementTable, StartsWithHeaderRowOnlyAndEmptyCells) {
    StatementTable table;
    EXPECT_EQ(table.RowCount(), 1);
    EXPECT_EQ(Line(table.RowCells(0)), Line::Blank());
    // Reading outside the table gives an empty text, not an error, whether the row or the column
    // is out of range.
    EXPECT_EQ(table.Cell(kAccrued, 100), "");
    EXPECT_EQ(table.Cell(kNumber, -1), "");
    EXPECT_EQ(table.Cell(kColumnCount, 0), "");
    EXPECT_EQ(table.Cell(-1, 0), "");
}

TEST(StatementTable, RowCountNeverBelowOne) {
    StatementTable table;
    table.SetRowCount(0);
    EXPECT_EQ(table.RowCount(), 1);
    table.SetRowCount(-5);
    EXPECT_EQ(table.RowCount(), 1);
}

TEST(StatementTable, WriteBeyondRowCountShowsOnceTheTableGrows) {
    StatementTable table;
    table.SetRowCount(2);
    table.SetCell(kCoefficient, 4, "pending");
    EXPECT_EQ(table.RowCount(), 2);
    table.SetRowCount(5);
    EXPECT_EQ(table.Cell(kCoefficient, 4), "pending");
}

TEST(StatementTable, ShrinkingDropsTheTextsOfRemovedRows) {
    StatementTable table;
    table.SetRowCount(4);
    table.SetCell(kName, 3, "gone");
    // Row 6 is past the count of 4, so this text is only pending. Growing to 7 rows below brings
    // rows 3 and 6 back into range, which shows that shrinking dropped both texts.
    table.SetCell(kName, 6, "pending, gone too");
    table.SetCell(kName, 1, "kept");
    table.SetRowCount(2);
    table.SetRowCount(7);
    EXPECT_EQ(table.Cell(kName, 3), "");
    EXPECT_EQ(table.Cell(kName, 6), "");
    EXPECT_EQ(table.Cell(kName, 1), "kept");
}

TEST(StatementTable, NegativeRowFailsWithListErrorAndStoresNothing) {
    StatementTable table;
    try {
        table.SetCell(kNumber, -2, "x");
        FAIL() << "no error";
    } catch (const ListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (-2)");
    }
    EXPECT_EQ(table.Cell(kNumber, 0), "");
}

TEST(StatementTable, CellsOfARowAreIndependentAndSurviveRewrites) {
    StatementTable table;
    table.SetRowCount(3);
    table.SetRow(1,
                 Line{{kNumber, "1"}, {kName, "Иванов И.И."}, {kGrade, "12"}, {kCoefficient, "1,5"}, {kAccrued, "0"}});
    // Growing a cell beyond the record's slack moves the record.
    std::string longText(300, 'x');
    table.SetCell(kAccrued, 1, longText);
    // Written after the long text so that a cell changed later must land in the row's current
    // record.
    table.SetCell(kGrade, 1, "7");
    EXPECT_EQ(
        Line(table.RowCells(1)),
        (Line{{kNumber, "1"}, {kName, "Иванов И.И."}, {kGrade, "7"}, {kCoefficient, "1,5"}, {kAccrued, longText}}));
    table.SetCell(kAccrued, 1, "");
    EXPECT_EQ(table.Cell(kAccrued, 1), "");
}

TEST(StatementTable, ManyRewritesKeepEveryRowAndBoundedMemory) {
    StatementTable table;
    const int rows = 20000;
    table.SetRowCount(rows);
    for (int r = 0; r < rows; ++r)
        table.SetRow(
            r,
            Line{{kNumber, std::to_string(r)}, {kName, "name"}, {kGrade, "1"}, {kCoefficient, "1,0"}, {kAccrued, "0"}});
    const std::size_t before = table.MemoryUsed();
    // The last pass is 9, so each cell ends with 10 + 9 * 3 = 37 characters of 'a' + 9 = 'j', the
    // text expected below.
    for (int pass = 0; pass < 10; ++pass)
        for (int r = 0; r < rows; ++r) table.SetCell(kAccrued, r, std::string(10 + pass * 3, 'a' + pass));
    for (int r = 0; r < rows; r += 997) {
        EXPECT_EQ(table.Cell(kNumber, r), std::to_string(r));
        EXPECT_EQ(table.Cell(kAccrued, r), std::string(37, 'j'));
    }
    EXPECT_LT(table.MemoryUsed(), before * 6);
}
