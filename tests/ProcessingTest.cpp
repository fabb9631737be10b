#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "statement/Processing.h"

using namespace statement;

namespace {

// Rows of grade 1 and coefficient 1.0, so that a base of 10 gives 10 each;
// every third row has grade 2 and so reaches a threshold of 15. Row `bad`
// has a coefficient that is no number.
struct Rows {
    std::size_t count;
    std::size_t bad;
    void Cells(std::size_t i, RowTexts& texts) const {
        texts.cells[kGrade] = i % 3 == 0 ? "2" : "1";
        texts.cells[kCoefficient] = i == bad ? "x" : "1.0";
        texts.cells[kAccrued] = "0";
    }
    std::size_t SelectedBefore(std::size_t end) const {
        std::size_t n = 0;
        for (std::size_t i = 0; i < end; ++i) n += i % 3 == 0;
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
    for (const std::size_t bad : {std::size_t{0}, std::size_t{17}, kRowsPerWindow - 1, kRowsPerWindow,
                                  kRowsPerWindow + kRowsPerWindow / 3, kCount - 1, ProcessingOutcome::kNone}) {
        SCOPED_TRACE(bad);
        const Rows rows{kCount, bad};
        const Streaming run = Streamed(rows, Rates{10, 15});
        ASSERT_EQ(run.rows.size(), kCount);
        const std::size_t processed = std::min(bad, kCount);
        for (std::size_t i = 0; i < kCount; ++i) {
            ASSERT_EQ(run.rows[i].first, i);
            ASSERT_EQ(run.rows[i].second, i >= processed ? "" : i % 3 == 0 ? "20" : "10") << i;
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
            Rates{10, 15}, [&](Delivered&, std::size_t i, RowTexts& texts) { rows.Cells(i, texts); },
            [](Delivered& d, std::size_t i, const ProcessedRow&) { d.rows.emplace_back(i, ""); });
        const std::size_t processed = std::min(bad, kCount);
        ASSERT_EQ(delivered.size(), processed);
        for (std::size_t i = 0; i < processed; ++i) ASSERT_EQ(delivered[i], i);
        EXPECT_EQ(outcome.failedRow, bad);
        EXPECT_EQ(outcome.selected, rows.SelectedBefore(processed));
    }
}

}  // namespace
