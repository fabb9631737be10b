#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "statement/Errors.h"
#include "statement/NumberText.h"
#include "statement/Processing.h"
#include "statement/Statement.h"
#include "tests/Lines.h"

using namespace statement;
using statement::support::RuleOf;

namespace {

// The rule, case by case: grade × base × coefficient, formed in extended
// precision and rounded once to a double, written with no decimals; the row
// is selected when its amount is at or above the threshold. This is the one
// table of amounts worked out by hand: every other test asks the rule.
TEST(Rule, AmountsAndTheSelection) {
    SetDecimalSeparator('.');
    const struct {
        const char* name;
        const char* grade;
        const char* coefficient;
        const char* base;
        const char* threshold;
        const char* amount;
        bool selected;
    } cases[] = {
        {"at the threshold", "2", "1.5", "100", "300", "300", true},
        {"below the threshold", "2", "1.5", "100", "300.5", "300", false},
        {"above the threshold", "2", "1.5", "100", "299.5", "300", true},
        {"a negative grade", "-2", "1.0", "100", "0", "-200", false},
        {"a negative coefficient and threshold", "2", "-1.5", "100", "-300", "-300", true},
        {"a zero grade", "0", "2.5", "100", "0", "0", true},
        {"a negative zero reaches a zero threshold", "-3", "0.0", "100", "0", "0", true},
        {"the coefficient as typed, more decimals than a load shows", "1", "1.25", "100", "0", "125", true},
        {"half away from zero", "1", "0.5", "5", "0", "3", true},
        {"half away from zero, negative", "-1", "0.5", "5", "-3", "-3", true},
        {"the selection takes the amount, not its rounded text", "1", "0.5", "5", "3", "3", false},
        {"a hexadecimal grade", "$A", "1.0", "100", "0", "1000", true},
        {"an exponent in the coefficient", "1", "1.5e1", "100", "0", "1500", true},
        {"the largest grade", "2147483647", "1.0", "1", "0", "2147483647", true},
        {"more than ten integer digits", "18", "3.0", "1e9", "0", "5.4E10", true},
        {"a product too small for a double is zero", "1", "1e-300", "1e-300", "0", "0", true},
        // In plain double arithmetic this product is 14339.499999999998.
        {"extended precision, one rounding", "1", "1.4", "10242.5", "0", "14340", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StatementTable::Row cells{};
        cells[kGrade] = c.grade;
        cells[kCoefficient] = c.coefficient;
        const Rates rates = RatesOf(c.base, c.threshold);
        const Accrual accrual = AccrualOf(cells, rates.base, rates.threshold);
        EXPECT_EQ(accrual.Text(), c.amount);
        EXPECT_EQ(accrual.selected, c.selected);
    }
    EXPECT_NE(RealToFixedText(1 * 10242.5 * 1.4, 0), "14340");
}

// What the rule refuses: texts that are no numbers (the INF and NAN a loaded
// file shows among them) and products or texts beyond a double.
TEST(Rule, ErrorsOfTheRowAndOfTheRates) {
    SetDecimalSeparator('.');
    const struct {
        const char* name;
        const char* grade;
        const char* coefficient;
        const char* base;
        const char* threshold;
        bool overflow;  // OverflowError, else ConvertError
    } cases[] = {
        {"a product beyond a double", "2147483647", "1e300", "1e10", "0", true},
        {"a coefficient beyond a double", "1", "1e400", "100", "0", true},
        {"a base beyond a double", "1", "1.0", "1e400", "0", true},
        {"an infinite coefficient", "1", "INF", "100", "0", false},
        {"a negative infinite coefficient", "1", "-INF", "100", "0", false},
        {"a coefficient that is not a number", "1", "NAN", "100", "0", false},
        {"an empty coefficient", "1", "", "100", "0", false},
        {"an empty grade", "", "1.0", "100", "0", false},
        {"a real grade", "1.5", "1.0", "100", "0", false},
        {"a grade beyond 32 bits", "2147483648", "1.0", "100", "0", false},
        {"an infinite base", "1", "1.0", "INF", "0", false},
        {"an empty base", "1", "1.0", "", "0", false},
        {"a threshold that is not a number", "1", "1.0", "100", "NAN", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            RuleOf(c.grade, c.coefficient, c.base, c.threshold);
            ADD_FAILURE() << "no error";
        } catch (const OverflowError&) {
            EXPECT_TRUE(c.overflow);
        } catch (const ConvertError&) {
            EXPECT_FALSE(c.overflow);
        }
    }
}

// The boxes as designed: a base of 72000 and a threshold of 1000000, so that
// a row is selected when grade × coefficient reaches 13.9 (1000000 / 72000 is
// 13.89). Over the grades 1 to 18 and coefficients 0.5 to 3.0 of everyday
// statements the nearest products are 14.0 (5 × 2.8, 10 × 1.4, 14 × 1.0),
// selected, and 13.8 (6 × 2.3), not.
TEST(Rule, TheDefaultThresholdIsAGradeTimesCoefficientOf13Point9) {
    SetDecimalSeparator('.');
    EXPECT_EQ(kDefaultBaseText, "72000");
    EXPECT_EQ(kDefaultThresholdText, "1000000");
    for (int grade = 1; grade <= 18; ++grade) {
        for (int tenths = 5; tenths <= 30; ++tenths) {
            const std::string coefficient = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
            EXPECT_EQ(RuleOf(std::to_string(grade), coefficient, kDefaultBaseText, kDefaultThresholdText).selected,
                      grade * tenths >= 139)
                << grade << " × " << coefficient;
        }
    }
    EXPECT_EQ(RuleOf("5", "2.8", kDefaultBaseText, kDefaultThresholdText).Text(), "1008000");
    EXPECT_EQ(RuleOf("6", "2.3", kDefaultBaseText, kDefaultThresholdText).Text(), "993600");
}

// Rows of grade 1 and coefficient 1.0, every third of grade 2; at these
// rates the rule selects the rows of grade 2 only (the tests make sure).
// Row `bad` has a coefficient that is no number.
constexpr std::string_view kBase = "10";
constexpr std::string_view kThreshold = "15";
struct Rows {
    std::size_t count;
    std::size_t bad;
    static std::string_view Grade(std::size_t i) { return i % 3 == 0 ? "2" : "1"; }
    void Cells(std::size_t i, RowTexts& texts) const {
        texts.cells[kGrade] = Grade(i);
        texts.cells[kCoefficient] = i == bad ? "x" : "1.0";
        texts.cells[kAccrued] = "0";
    }
    // What the rule makes of row i.
    static const Accrual& Rule(std::size_t i) {
        static const Accrual one = RuleOf("1", "1.0", kBase, kThreshold);
        static const Accrual two = RuleOf("2", "1.0", kBase, kThreshold);
        return i % 3 == 0 ? two : one;
    }
    static std::size_t SelectedBefore(std::size_t end) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < end; ++i) n += Rule(i).selected;
        return n;
    }
};

// What a chunk delivered: each row, processed (its amount) or as loaded ("").
struct Delivered {
    std::vector<std::pair<std::size_t, std::string>> rows;
};

struct Streaming {
    std::vector<std::pair<std::size_t, std::string>> rows;
    ProcessingOutcome outcome;
};

Streaming Streamed(const Rows& rows, std::optional<Rates> rates) {
    Streaming run;
    run.outcome = ProcessRows<Delivered>(
        {
            .fetch = RowsAtHand(rows.count),
            .start = [](Delivered& d, std::size_t, std::size_t) { d.rows.clear(); },
            .discard = [](Delivered& d, std::size_t, std::size_t) { d.rows.clear(); },
            .deliver = [&](Delivered& d, std::size_t,
                           std::size_t) { run.rows.insert(run.rows.end(), d.rows.begin(), d.rows.end()); },
        },
        rates, [&](Delivered&, std::size_t i, RowTexts& texts) { rows.Cells(i, texts); },
        [](Delivered& d, std::size_t i, const ProcessedRow& done) {
            d.rows.emplace_back(i, std::string(done.cells[kAccrued]));
        },
        [](Delivered& d, std::size_t i) { d.rows.emplace_back(i, ""); });
    return run;
}

// The tool's way: every row comes back in order, processed up to the failing
// row, as loaded from it on, also when the failure is in an earlier chunk of
// the same window as rows that ran processed.
TEST(Processing, StreamedRowsAfterAFailureStayAsLoaded) {
    constexpr std::size_t kCount = 3 * kRowsPerWindow + 123;
    ASSERT_TRUE(Rows::Rule(0).selected && !Rows::Rule(1).selected && Rows::Rule(0).Text() != Rows::Rule(1).Text());
    for (const std::size_t bad : {std::size_t{0}, std::size_t{17}, kRowsPerWindow - 1, kRowsPerWindow,
                                  kRowsPerWindow + kRowsPerWindow / 3, kCount - 1, ProcessingOutcome::kNone}) {
        SCOPED_TRACE(bad);
        const Rows rows{kCount, bad};
        const Streaming run = Streamed(rows, RatesOf(kBase, kThreshold));
        ASSERT_EQ(run.rows.size(), kCount);
        const std::size_t processed = std::min(bad, kCount);
        for (std::size_t i = 0; i < kCount; ++i) {
            ASSERT_EQ(run.rows[i].first, i);
            ASSERT_EQ(run.rows[i].second, i >= processed ? "" : Rows::Rule(i).Text()) << i;
        }
        EXPECT_EQ(run.outcome.failedRow, bad);
        EXPECT_EQ(run.outcome.selected, rows.SelectedBefore(processed));
    }
}

TEST(Processing, WithoutRatesEveryRowStaysAsLoaded) {
    const Streaming run = Streamed(Rows{1000, ProcessingOutcome::kNone}, std::nullopt);
    ASSERT_EQ(run.rows.size(), 1000u);
    for (const auto& [i, amount] : run.rows) ASSERT_EQ(amount, "") << i;
    EXPECT_EQ(run.outcome.failedRow, ProcessingOutcome::kNone);
    EXPECT_EQ(run.outcome.selected, 0u);
}

// The open command's way: without an asLoaded step the run ends at the
// failing row; the rows before it are delivered, none after.
TEST(Processing, WithoutAsLoadedTheRunEndsAtTheFailingRow) {
    constexpr std::size_t kCount = 2 * kRowsPerWindow + 5;
    for (const std::size_t bad : {std::size_t{0}, kRowsPerWindow + 7, ProcessingOutcome::kNone}) {
        SCOPED_TRACE(bad);
        const Rows rows{kCount, bad};
        std::vector<std::size_t> delivered;
        const ProcessingOutcome outcome = ProcessRows<Delivered>(
            {
                .fetch = RowsAtHand(kCount),
                .start = [](Delivered& d, std::size_t, std::size_t) { d.rows.clear(); },
                .deliver =
                    [&](Delivered& d, std::size_t, std::size_t) {
                        for (const auto& row : d.rows) delivered.push_back(row.first);
                    },
            },
            RatesOf(kBase, kThreshold), [&](Delivered&, std::size_t i, RowTexts& texts) { rows.Cells(i, texts); },
            [](Delivered& d, std::size_t i, const ProcessedRow&) { d.rows.emplace_back(i, ""); });
        const std::size_t processed = std::min(bad, kCount);
        ASSERT_EQ(delivered.size(), processed);
        for (std::size_t i = 0; i < processed; ++i) ASSERT_EQ(delivered[i], i);
        EXPECT_EQ(outcome.failedRow, bad);
        EXPECT_EQ(outcome.selected, rows.SelectedBefore(processed));
    }
}

}  // namespace
