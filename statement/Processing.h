#pragma once
// Processing, as the open command and the tool's process both run it: every
// row's accrued amount from the base amount (AccrualOf), the rows at or
// above the threshold selected. A row that fails ends processing; it and the
// rows after it stay as loaded. The callers say only where the rows come
// from and where the results go.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "statement/Errors.h"
#include "statement/InOrder.h"
#include "statement/NumberText.h"
#include "statement/Rows.h"

namespace statement {

// The base amount and the threshold as processing uses them. Throws
// ConvertError or OverflowError for a text that is no number.
struct Rates {
    double base = 0;
    double threshold = 0;
};
inline Rates RatesOf(std::string_view baseText, std::string_view thresholdText) {
    return {RoundToDouble(TextToReal(baseText)), RoundToDouble(TextToReal(thresholdText))};
}

// One processed row: its cells with the new amount in kAccrued, the amount
// it had, and whether it is selected.
struct ProcessedRow {
    const StatementTable::Row& cells;
    std::string_view was;
    const Accrual& amount;
};

// The steps of a processing over rows 0, 1, 2, ...; fetch, start, finish,
// deliver and endWindow run where and when RowJob's do.
template <class ChunkState>
struct ProcessingJob {
    std::function<std::size_t(std::size_t first, std::size_t most)> fetch = nullptr;
    std::function<void(ChunkState&, std::size_t begin, std::size_t end)> start = nullptr;
    // On the pool: row `row`'s cells, into `texts` (its room is the caller's
    // to use). Throws to end the run: a row that cannot be read.
    std::function<void(ChunkState&, std::size_t row, RowTexts& texts)> cells = nullptr;
    // On the pool: a row processed.
    std::function<void(ChunkState&, std::size_t row, const ProcessedRow& done)> processed = nullptr;
    // On the pool: a row that stays as loaded (the failing row, the rows
    // after it, every row when the rates are no numbers). Empty: the run
    // ends at the failing row, and nothing runs without rates.
    std::function<void(ChunkState&, std::size_t row)> asLoaded = nullptr;
    // On the calling thread, with asLoaded: a chunk whose rows ran processed
    // after an earlier chunk of its window failed. Its results are void;
    // asLoaded then gets each of its rows there.
    std::function<void(ChunkState&, std::size_t begin, std::size_t end)> discard = nullptr;
    std::function<void(ChunkState&, std::size_t begin, std::size_t end)> finish = nullptr;
    std::function<void(ChunkState&, std::size_t begin, std::size_t end)> deliver = nullptr;
    std::function<void(std::span<ChunkState* const> states)> endWindow = nullptr;
};

struct ProcessingOutcome {
    static constexpr std::size_t kNone = SIZE_MAX;
    std::size_t failedRow = kNone;  // the row whose processing failed
    std::size_t selected = 0;       // rows selected before it
    std::size_t rows = 0;           // rows that ran through
};

// Runs `job` with `rates` (none: the rates were no numbers). With asLoaded
// the run goes through every row fetch makes ready; without, it ends at the
// failing row, and any failure of a row's steps counts as the row's. With
// asLoaded a row's StatementError from AccrualOf ends processing, and what
// fetch, cells or a step throws ends the run and propagates.
template <class ChunkState>
ProcessingOutcome ProcessRows(const ProcessingJob<ChunkState>& job, std::optional<Rates> rates) {
    ProcessingOutcome outcome;
    if (!rates && !job.asLoaded) return outcome;
    const bool goOn = static_cast<bool>(job.asLoaded);
    // Whether the rows of the window at hand are processed: decided per
    // window, as every chunk of it runs at once.
    bool processing = rates.has_value();
    struct State {
        ChunkState user;
        std::size_t selected = 0;
        std::size_t failedAt = ProcessingOutcome::kNone;
    };
    std::vector<ChunkState*> users;
    auto processRow = [&](State& state, std::size_t i) {
        RowTexts texts;
        job.cells(state.user, i, texts);
        const std::string_view was = texts.cells[kAccrued];
        if (!goOn) {
            const Accrual amount = AccrualOf(texts.cells, rates->base, rates->threshold);
            texts.cells[kAccrued] = amount.Text();
            job.processed(state.user, i, {texts.cells, was, amount});
            state.selected += amount.selected;
            return;
        }
        try {
            const Accrual amount = AccrualOf(texts.cells, rates->base, rates->threshold);
            texts.cells[kAccrued] = amount.Text();
            job.processed(state.user, i, {texts.cells, was, amount});
            state.selected += amount.selected;
        } catch (const StatementError&) {
            state.failedAt = i;
            job.asLoaded(state.user, i);
        }
    };
    const RunOutcome run = RunInOrder<State>({
        .fetch =
            [&](std::size_t first, std::size_t most) {
                processing = processing && outcome.failedRow == ProcessingOutcome::kNone;
                return job.fetch(first, most);
            },
        .start =
            [&](State& state, std::size_t begin, std::size_t end) {
                state.selected = 0;
                state.failedAt = ProcessingOutcome::kNone;
                if (job.start) job.start(state.user, begin, end);
            },
        .row =
            [&](State& state, std::size_t i) {
                if (processing && state.failedAt == ProcessingOutcome::kNone) {
                    processRow(state, i);
                } else {
                    job.asLoaded(state.user, i);
                }
            },
        .finish = job.finish
                      ? [&](State& state, std::size_t begin, std::size_t end) { job.finish(state.user, begin, end); }
                      : std::function<void(State&, std::size_t, std::size_t)>(nullptr),
        .deliver =
            [&](State& state, std::size_t begin, std::size_t end) {
                if (processing && outcome.failedRow != ProcessingOutcome::kNone) {
                    // An earlier chunk of this window failed: these rows stay as loaded.
                    job.discard(state.user, begin, end);
                    for (std::size_t i = begin; i < end; ++i) job.asLoaded(state.user, i);
                } else if (processing) {
                    outcome.selected += state.selected;
                    outcome.failedRow = state.failedAt;
                }
                if (job.deliver) job.deliver(state.user, begin, end);
            },
        .endWindow =
            [&](std::span<State* const> states) {
                if (!job.endWindow) return;
                users.clear();
                for (State* state : states) users.push_back(&state->user);
                job.endWindow(users);
            },
    });
    outcome.rows = run.rows;
    if (run.error) {
        if (goOn) std::rethrow_exception(run.error);
        outcome.failedRow = run.rows;  // whatever failed there: nothing after it ran
    }
    return outcome;
}

}  // namespace statement
