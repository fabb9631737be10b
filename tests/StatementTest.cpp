/*
 * Drives the statement core the way a window would: create the form, edit or fill rows, run the
 * processing, then read back the tables, labels and save state. Messages go to a recording sink,
 * so a failed run is seen as an entry there and not as an exception. Expected amounts come from
 * the helpers AmountOf and RuleOf, which keeps the formula itself out of these cases. The small
 * fixture covers single commands and failures; the big one compares a run over 200000 rows with
 * the rule applied row by row. Both fixtures set the decimal separator to a comma before the form
 * is created and put the point back afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "statement/NumberText.h"
#include "statement/Statement.h"
#include "tests/Support.h"

using namespace statement;
using statement::support::AmountOf;
using statement::support::Line;
using statement::support::RecordingSink;
using statement::support::RuleOf;

namespace {

// Gives each test a fresh sink and a core on which FormCreate has already run, so a test begins
// with one numbered row.
class StatementCommands : public ::testing::Test {
protected:
    void SetUp() override {
        SetDecimalSeparator(',');
        core.FormCreate();
    }
    // The separator outlives the core, since it is set by a free function; without this, later
    // tests in the same process would run with the comma.
    void TearDown() override { SetDecimalSeparator('.'); }

    std::string Cell(int column, int row) const { return std::string(core.StatementRows().Cell(column, row)); }
    std::string Selected(int column, int row) const { return std::string(core.SelectionRows().Cell(column, row)); }
    // Starts at row 1 to leave out the header, so the result has one text per record and an empty
    // table gives an empty list.
    std::vector<std::string> Column(int column) const {
        std::vector<std::string> texts;
        for (int r = 1; r < core.StatementRows().RowCount(); ++r) texts.push_back(Cell(column, r));
        return texts;
    }
    // The qualified name is needed: inside the class a plain Fill would find this member and not
    // the helper.
    void Fill(const std::vector<Line>& rows) { support::Fill(core, rows); }

    // Declared before the core, which is built on it, so it is constructed first and destroyed
    // last.
    RecordingSink sink;
    Statement core{sink};
};

using Strings = std::vector<std::string>;

// Uses its own core and no fixture, because the fixture would already have called FormCreate and
// hidden the label's first state.
TEST(StatementStart, LabelsBeforeAndAfterFormCreate) {
    RecordingSink sink;
    Statement core(sink);
    EXPECT_EQ(core.RecordCountLabel(), "...");
    core.FormCreate();
    EXPECT_EQ(core.RecordCountLabel(), "1");
    EXPECT_EQ(core.SelectionCountLabel(), "...");
    EXPECT_FALSE(core.SaveEnabled());
    EXPECT_EQ(core.FileNamePanel(), "File Name");
}

TEST_F(StatementCommands, StartStateHasHeadersAndOneNumberedRow) {
    // The braced list needs both pointers to have one type. StatementRows gives a writable table
    // on a non-const core, hence the as_const.
    for (const StatementTable* table : {&std::as_const(core).StatementRows(), &core.SelectionRows()}) {
        EXPECT_EQ(table->RowCount(), 2);
        EXPECT_EQ(Line(table->RowCells(0)), (Line{{kNumber, Text1251{"  №"}},
                                                  {kName, Text1251{"  ФИО"}},
                                                  {kGrade, Text1251{" Разряд"}},
                                                  {kCoefficient, Text1251{" Коэф. ставки"}},
                                                  {kAccrued, Text1251{" Начислено"}}}));
        EXPECT_EQ(table->Cell(kNumber, 1), "1");
        EXPECT_EQ(table->Cell(kName, 1), "");
    }
    EXPECT_EQ(core.RecordCount(), 1);
}

TEST_F(StatementCommands, AddAppendsNumberedRows) {
    core.AddRow();
    core.AddRow();
    core.AddRow();
    EXPECT_EQ(Column(kNumber), (Strings{"1", "2", "3", "4"}));
    EXPECT_EQ(core.RecordCountLabel(), "4");
}

TEST_F(StatementCommands, DeleteMovesDataUpButKeepsNumbersInPlace) {
    Fill({Line{{kNumber, "1"}, {kName, "A"}, {kGrade, "1"}, {kCoefficient, "1,0"}, {kAccrued, ""}},
          Line{{kNumber, "2"}, {kName, "B"}, {kGrade, "2"}, {kCoefficient, "2,0"}, {kAccrued, ""}},
          Line{{kNumber, "3"}, {kName, "C"}, {kGrade, "3"}, {kCoefficient, "3,0"}, {kAccrued, ""}},
          Line{{kNumber, "4"}, {kName, "D"}, {kGrade, "4"}, {kCoefficient, "4,0"}, {kAccrued, ""}}});
    // Row 2 is "B". "C" and "D" move up one row with their coefficients, while the number column
    // still reads 1, 2, 3 by position.
    core.DeleteRow(2);
    EXPECT_EQ(Column(kNumber), (Strings{"1", "2", "3"}));
    EXPECT_EQ(Column(kName), (Strings{"A", "C", "D"}));
    EXPECT_EQ(Column(kCoefficient), (Strings{"1,0", "3,0", "4,0"}));
    EXPECT_EQ(core.RecordCountLabel(), "3");
    // The new row takes the place that "D" left, so an empty name shows that the old text did not
    // stay behind.
    core.AddRow();
    EXPECT_EQ(Cell(kNumber, 4), "4");
    EXPECT_EQ(Cell(kName, 4), "");
}

// No row lies below the removed one, so nothing moves up over its text; adding a row again must
// still show an empty name.
TEST_F(StatementCommands, DeleteOfTheLastRowOnlyRemovesIt) {
    core.AddRow();
    core.StatementRows().SetCell(kName, 2, "last");
    core.DeleteRow(2);
    EXPECT_EQ(core.StatementRows().RowCount(), 2);
    core.AddRow();
    EXPECT_EQ(Cell(kName, 2), "");
}

TEST_F(StatementCommands, DeleteStopsAtTheHeaderAndCounterNeverGoesNegative) {
    // This removes the only record and leaves the header alone. The next two calls then aim at a
    // row that no longer exists and at the header itself, and both must change nothing.
    core.DeleteRow(1);
    EXPECT_EQ(core.StatementRows().RowCount(), 1);
    EXPECT_EQ(core.RecordCountLabel(), "0");
    core.DeleteRow(1);
    core.DeleteRow(0);
    EXPECT_EQ(core.RecordCountLabel(), "0");
    EXPECT_EQ(core.RecordCount(), 0);
    core.AddRow();  // never into the header row
    EXPECT_EQ(Cell(kNumber, 0), kColumns[kNumber].header);
    EXPECT_EQ(Cell(kNumber, 1), "1");
    EXPECT_EQ(core.RecordCountLabel(), "1");
}

TEST_F(StatementCommands, DeleteIgnoresRowsOutsideTheTable) {
    core.AddRow();
    // The table has rows 0 to 2 here, so 5 lies past the end and -1 before the start.
    core.DeleteRow(5);
    core.DeleteRow(-1);
    EXPECT_EQ(core.RecordCount(), 2);
}

TEST_F(StatementCommands, ClearResetsBothTablesAndTheWindowState) {
    Fill({Line{{kNumber, "1"}, {kName, "A"}, {kGrade, "2"}, {kCoefficient, "1,5"}, {kAccrued, ""}},
          Line{{kNumber, "2"}, {kName, "B"}, {kGrade, "3"}, {kCoefficient, "2,0"}, {kAccrued, ""}}});
    // Needed so that Clear has something to undo: a finished run enables saving, which is asserted
    // first.
    core.Process("100", "300");
    ASSERT_TRUE(core.SaveEnabled());
    core.StatementRows().SetCell(kGrade, 0, "changed header");
    core.Clear();
    for (const StatementTable* table : {&std::as_const(core).StatementRows(), &core.SelectionRows()}) {
        EXPECT_EQ(table->RowCount(), 2);
        EXPECT_EQ(Line(table->RowCells(1)), Line::Blank("1"));
    }
    EXPECT_EQ(Cell(kGrade, 0), "changed header");  // Clear never writes the header
    EXPECT_EQ(core.RecordCountLabel(), "1");
    EXPECT_EQ(core.SelectionCountLabel(), "...");
    EXPECT_FALSE(core.SaveEnabled());
    EXPECT_EQ(core.FileNamePanel(), "File Name");
}

// The threshold is the first row's own amount: a row at the threshold is
// selected, the smaller amount of the second row is not, the larger of the
// third is.
TEST_F(StatementCommands, ProcessingComputesAndSelectsAtOrAboveThreshold) {
    Fill({Line{{kNumber, "7"}, {kName, "A"}, {kGrade, "2"}, {kCoefficient, "1,5"}, {kAccrued, ""}},
          Line{{kNumber, "8"}, {kName, "B"}, {kGrade, "1"}, {kCoefficient, "1,0"}, {kAccrued, "old"}},
          Line{{kNumber, "9"}, {kName, "C"}, {kGrade, "3"}, {kCoefficient, "2,0"}, {kAccrued, ""}}});
    // Taken from the helper as text, so the threshold equals the first amount exactly and the "at"
    // in "at or above" is really tested.
    const std::string threshold = AmountOf("2", "1,5", "100");
    core.Process("100", threshold);
    EXPECT_EQ(Column(kAccrued), (Strings{threshold, AmountOf("1", "1,0", "100"), AmountOf("3", "2,0", "100")}));
    EXPECT_TRUE(sink.messages.empty());
    // The header and two selected rows.
    EXPECT_EQ(core.SelectionRows().RowCount(), 3);
    EXPECT_EQ(Line(core.SelectionRows().RowCells(1)),
              (Line{{kNumber, "7"}, {kName, "A"}, {kGrade, "2"}, {kCoefficient, "1,5"}, {kAccrued, threshold}}));
    EXPECT_EQ(Selected(kNumber, 2), "9");  // the statement numbers replace the "1"
    EXPECT_EQ(core.SelectionCountLabel(), "2");
    EXPECT_TRUE(core.SaveEnabled());
}

TEST_F(StatementCommands, ProcessingSelectingNobodyShowsOneNumberedRow) {
    Fill({Line{{kNumber, "1"}, {kName, "A"}, {kGrade, "1"}, {kCoefficient, "1,0"}, {kAccrued, ""}}});
    // Confirms by the rule that this row falls below 1000; otherwise the case would not test an
    // empty selection.
    ASSERT_FALSE(RuleOf("1", "1,0", "100", "1000").selected);
    core.Process("100", "1000");
    EXPECT_EQ(core.SelectionRows().RowCount(), 2);
    EXPECT_EQ(Selected(kNumber, 1), "1");
    EXPECT_EQ(Selected(kName, 1), "");
    EXPECT_EQ(core.SelectionCountLabel(), "0");
}

// With a threshold of 0 only the second row qualifies: its coefficient makes the amount zero, and
// zero is at the threshold. The other two amounts are negative, one through the grade and one
// through the coefficient, yet they are still written to the table.
TEST_F(StatementCommands, ProcessingThresholdZeroAndNegativeAmounts) {
    Fill({Line{{kNumber, "1"}, {kName, "A"}, {kGrade, "-2"}, {kCoefficient, "1,0"}, {kAccrued, ""}},
          Line{{kNumber, "2"}, {kName, "B"}, {kGrade, "2"}, {kCoefficient, "0,0"}, {kAccrued, ""}},
          Line{{kNumber, "3"}, {kName, "C"}, {kGrade, "2"}, {kCoefficient, "-1,5"}, {kAccrued, ""}}});
    core.Process("100", "0");
    EXPECT_EQ(Column(kAccrued),
              (Strings{AmountOf("-2", "1,0", "100"), AmountOf("2", "0,0", "100"), AmountOf("2", "-1,5", "100")}));
    EXPECT_EQ(core.SelectionCountLabel(), "1");
    EXPECT_EQ(Selected(kNumber, 1), "2");
}

TEST_F(StatementCommands, StartStateProcessingFailsOnTheEmptyGrade) {
    // The row made by FormCreate has a number but no grade, so the run fails on it. The labels and
    // save state stay as they were, since no run has finished.
    core.Process(kDefaultBaseText, kDefaultThresholdText);
    EXPECT_EQ(sink.messages, Strings{std::string(kBadDataMessage)});
    EXPECT_EQ(core.SelectionRows().RowCount(), 2);
    EXPECT_EQ(Selected(kNumber, 1), "1");
    EXPECT_EQ(core.SelectionCountLabel(), "...");
    EXPECT_FALSE(core.SaveEnabled());
}

// The threshold is the first row's amount: it is selected, the second is not.
TEST_F(StatementCommands, AFailingRowStopsTheRunAndKeepsWhatWasDone) {
    // Row 3 has the unreadable coefficient. Rows 4 and 5 are valid, so their untouched "d" and "e"
    // show that the run stopped and did not merely skip the bad row.
    Fill({Line{{kNumber, "1"}, {kName, "A"}, {kGrade, "2"}, {kCoefficient, "2,0"}, {kAccrued, "a"}},
          Line{{kNumber, "2"}, {kName, "B"}, {kGrade, "1"}, {kCoefficient, "1,0"}, {kAccrued, "b"}},
          Line{{kNumber, "3"}, {kName, "C"}, {kGrade, "1"}, {kCoefficient, "x"}, {kAccrued, "c"}},
          Line{{kNumber, "4"}, {kName, "D"}, {kGrade, "9"}, {kCoefficient, "9,0"}, {kAccrued, "d"}},
          Line{{kNumber, "5"}, {kName, "E"}, {kGrade, "9"}, {kCoefficient, "9,0"}, {kAccrued, "e"}}});
    const std::string threshold = AmountOf("2", "2,0", "100");
    core.Process("100", threshold);
    EXPECT_EQ(Column(kAccrued), (Strings{threshold, AmountOf("1", "1,0", "100"), "c", "d", "e"}));
    EXPECT_EQ(sink.messages.size(), 1u);
    // The sink records a row only for messages that name one, so this checks that the failure was
    // reported against row 3.
    EXPECT_EQ(sink.rows, std::vector<std::int64_t>{3});
    EXPECT_EQ(core.SelectionRows().RowCount(), 2);
    EXPECT_EQ(Selected(kName, 1), "A");  // row 1 selected before the failure
    EXPECT_EQ(core.SelectionCountLabel(), "...");
    EXPECT_FALSE(core.SaveEnabled());
}

TEST_F(StatementCommands, BadInputsFailBeforeAnyRowButAfterTheSelectionReset) {
    struct Case {
        const char* base;
        const char* threshold;
    } cases[] = {{"", "0"}, {"100", "abc"}, {"1e400", "0"}, {"100", "1.5"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        Fill({Line{{kNumber, "4"}, {kName, "A"}, {kGrade, "2"}, {kCoefficient, "1,5"}, {kAccrued, "kept"}},
              Line{{kNumber, "5"}, {kName, "B"}, {kGrade, "3"}, {kCoefficient, "1,0"}, {kAccrued, "kept"}}});
        // A good run first, selecting both rows, so the later reset of the selection and the
        // surviving label "2" can be seen. It also overwrites the accrued texts, which is why row
        // 1 is set back to "kept".
        core.Process("1", "0");
        ASSERT_EQ(core.SelectionRows().RowCount(), 3);
        core.StatementRows().SetCell(kAccrued, 1, "kept");
        sink.messages.clear();
        core.Process(c.base, c.threshold);
        EXPECT_EQ(sink.messages.size(), 1u);
        EXPECT_TRUE(sink.rows.empty());  // no row is to blame
        EXPECT_EQ(Cell(kAccrued, 1), "kept");
        EXPECT_EQ(core.SelectionRows().RowCount(), 2);
        EXPECT_EQ(Selected(kNumber, 1), "1");
        EXPECT_EQ(core.SelectionCountLabel(), "2");  // from the previous run
    }
}

TEST_F(StatementCommands, ProductTooLargeForADoubleFails) {
    // Grade, coefficient and base multiply to about 2e319, while a double ends near 1.8e308. The
    // failing row must keep its empty accrued cell.
    Fill({Line{{kNumber, "1"}, {kName, "A"}, {kGrade, "2147483647"}, {kCoefficient, "1e300"}, {kAccrued, ""}}});
    core.Process("1e10", "0");
    EXPECT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(Cell(kAccrued, 1), "");
}

// A run over no records counts as finished, not failed: the label becomes "0" and saving is
// enabled, while the selection still shows its one numbered row.
TEST_F(StatementCommands, NoRowsAfterDeletingAllSelectsNothingAndEnablesSave) {
    core.DeleteRow(1);
    core.Process(kDefaultBaseText, kDefaultThresholdText);
    EXPECT_TRUE(sink.messages.empty());
    EXPECT_EQ(core.SelectionCountLabel(), "0");
    EXPECT_TRUE(core.SaveEnabled());
    EXPECT_EQ(Selected(kNumber, 1), "1");
}

}  // namespace

namespace {

// Big enough for several windows of rows, each split over several threads:
// results must be exactly those of a row-by-row run.
class BigStatement : public ::testing::Test {
protected:
    static constexpr int kRows = 200000;
    void SetUp() override {
        SetDecimalSeparator(',');
        core.FormCreate();
        StatementTable& table = core.StatementRows();
        // One more than the records, for the header in row 0.
        table.SetRowCount(kRows + 1);
        for (int r = 1; r <= kRows; ++r)
            table.SetRow(r, Line{{kNumber, std::to_string(r)},
                                 {kName, "N" + std::to_string(r)},
                                 {kGrade, Grade(r)},
                                 {kCoefficient, Coefficient(r)},
                                 {kAccrued, "old"}});
    }
    void TearDown() override { SetDecimalSeparator('.'); }
    // Cycles through the grades 1 to 18.
    static std::string Grade(int r) { return std::to_string(1 + r % 18); }
    // Counts tenths from 5 to 30 and writes them with a comma, giving "0,5" to "3,0". For r = 7 it
    // is 12 tenths, "1,2".
    static std::string Coefficient(int r) {
        return std::to_string((5 + r % 26) / 10) + "," + std::to_string((5 + r % 26) % 10);
    }
    // What the rule makes of row r at the base and threshold of these tests.
    static Accrual Rule(int r) { return RuleOf(Grade(r), Coefficient(r), kBase, kThreshold); }
    static constexpr std::string_view kBase = "100";
    static constexpr std::string_view kThreshold = "2000";

    RecordingSink sink;
    Statement core{sink};
};

TEST_F(BigStatement, ParallelProcessingMatchesARowByRowRun) {
    core.Process(kBase, kThreshold);
    EXPECT_TRUE(sink.messages.empty());
    int selected = 0;
    for (int r = 1; r <= kRows; ++r) {
        const Accrual rule = Rule(r);
        // ASSERT stops at the first wrong row; EXPECT could print a failure for each of the
        // 200000.
        ASSERT_EQ(core.StatementRows().Cell(kAccrued, r), rule.Text()) << r;
        if (rule.selected) {
            // The count is also the selection row expected next, because selected rows must keep
            // the statement's order and start below the header.
            ++selected;
            ASSERT_EQ(core.SelectionRows().Cell(kNumber, selected), std::to_string(r));
            ASSERT_EQ(core.SelectionRows().Cell(kAccrued, selected), rule.Text());
        }
    }
    EXPECT_EQ(core.SelectionRows().RowCount(), std::max(2, selected + 1));  // none selected: one empty row
    EXPECT_EQ(core.SelectionCountLabel(), std::to_string(selected));
}

// The bad row, at window and chunk edges and deep inside.
class BigStatementFailure : public BigStatement, public ::testing::WithParamInterface<int> {};

TEST_P(BigStatementFailure, StopsExactlyThere) {
    const int bad = GetParam();
    core.StatementRows().SetCell(kCoefficient, bad, "x");
    // Must go unreported: only one message is allowed below, even if a thread working further
    // ahead meets this row. The largest case, 150001 + 7, still lies inside the table.
    core.StatementRows().SetCell(kGrade, bad + 7, "y");  // a second bad row later on
    core.Process(kBase, kThreshold);
    EXPECT_EQ(sink.messages.size(), 1u);
    int selected = 0;
    // All rows before the bad one must be finished as if the run had gone row by row, including
    // those handled by other threads.
    for (int r = 1; r < bad; ++r) {
        const Accrual rule = Rule(r);
        ASSERT_EQ(core.StatementRows().Cell(kAccrued, r), rule.Text()) << r;
        selected += rule.selected;
    }
    // Samples the bad row and then each 997th after it; "old" shows that no amount was written
    // there. The row right after the bad one is checked separately, since the stride jumps over
    // it.
    for (int r = bad; r <= kRows; r += 997) ASSERT_EQ(core.StatementRows().Cell(kAccrued, r), "old") << r;
    EXPECT_EQ(core.StatementRows().Cell(kAccrued, bad + 1), "old");
    EXPECT_EQ(core.SelectionRows().RowCount(), std::max(2, selected + 1));
    EXPECT_EQ(core.SelectionCountLabel(), "...");
}

// Counting rows from 1, 65536 ends the first block of 65536 rows and 65537 starts the next, so the
// pair catches a boundary that is off by one. With 2, only row 1 is completed before the stop.
INSTANTIATE_TEST_SUITE_P(Rows, BigStatementFailure, ::testing::Values(150001, 65536, 65537, 2));

}  // namespace
