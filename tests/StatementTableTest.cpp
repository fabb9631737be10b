#include <gtest/gtest.h>

#include <string>

#include "statement/Errors.h"
#include "statement/StatementTable.h"

using namespace statement;

TEST(StatementTable, StartsWithHeaderRowOnlyAndEmptyCells) {
    StatementTable table;
    EXPECT_EQ(table.RowCount(), 1);
    EXPECT_EQ(table.Cell(0, 0), "");
    EXPECT_EQ(table.Cell(4, 100), "");
    EXPECT_EQ(table.Cell(0, -1), "");
    EXPECT_EQ(table.Cell(7, 0), "");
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
    table.SetCell(3, 4, "pending");
    EXPECT_EQ(table.RowCount(), 2);
    table.SetRowCount(5);
    EXPECT_EQ(table.Cell(3, 4), "pending");
}

TEST(StatementTable, ShrinkingDropsTheTextsOfRemovedRows) {
    StatementTable table;
    table.SetRowCount(4);
    table.SetCell(1, 3, "gone");
    table.SetCell(1, 6, "pending, gone too");
    table.SetCell(1, 1, "kept");
    table.SetRowCount(2);
    table.SetRowCount(7);
    EXPECT_EQ(table.Cell(1, 3), "");
    EXPECT_EQ(table.Cell(1, 6), "");
    EXPECT_EQ(table.Cell(1, 1), "kept");
}

TEST(StatementTable, NegativeRowFailsWithListErrorAndStoresNothing) {
    StatementTable table;
    try {
        table.SetCell(0, -2, "x");
        FAIL() << "no error";
    } catch (const ListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (-2)");
    }
    EXPECT_EQ(table.Cell(0, 0), "");
}

TEST(StatementTable, CellsOfARowAreIndependentAndSurviveRewrites) {
    StatementTable table;
    table.SetRowCount(3);
    table.SetRow(1, {"1", "Иванов И.И.", "12", "1,5", "0"});
    // Growing a cell beyond the record's slack moves the record.
    std::string longText(300, 'x');
    table.SetCell(4, 1, longText);
    table.SetCell(2, 1, "7");
    EXPECT_EQ(table.Cell(0, 1), "1");
    EXPECT_EQ(table.Cell(1, 1), "Иванов И.И.");
    EXPECT_EQ(table.Cell(2, 1), "7");
    EXPECT_EQ(table.Cell(3, 1), "1,5");
    EXPECT_EQ(table.Cell(4, 1), longText);
    table.SetCell(4, 1, "");
    EXPECT_EQ(table.Cell(4, 1), "");
}

TEST(StatementTable, ManyRewritesKeepEveryRowAndBoundedMemory) {
    StatementTable table;
    const int rows = 20000;
    table.SetRowCount(rows);
    for (int r = 0; r < rows; ++r) table.SetRow(r, {std::to_string(r), "name", "1", "1,0", "0"});
    const std::size_t before = table.MemoryUsed();
    for (int pass = 0; pass < 10; ++pass)
        for (int r = 0; r < rows; ++r) table.SetCell(4, r, std::string(10 + pass * 3, 'a' + pass));
    for (int r = 0; r < rows; r += 997) {
        EXPECT_EQ(table.Cell(0, r), std::to_string(r));
        EXPECT_EQ(table.Cell(4, r), std::string(37, 'j'));
    }
    EXPECT_LT(table.MemoryUsed(), before * 6);
}
