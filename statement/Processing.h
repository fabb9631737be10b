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
#include <type_traits>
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

// The steps of a processing over chunks of rows 0, 1, 2, ...; fetch, start,
// finish, deliver and endWindow run where and when RowJob's do.
template <class ChunkState>
struct ProcessingJob {
    std::function<std::size_t(std::size_t first, std::size_t most)> fetch = nullptr;
    std::function<void(ChunkState&, std::size_t begin, std::size_t end)> start = nullptr;
    // On the calling thread, with an asLoaded step: a chunk whose rows ran
    // processed after an earlier chunk of its window failed. Its results
    // are void; asLoaded then gets each of its rows there.
    std::function<void(ChunkState&, std::size_t begin, std::size_t end)> discard = nullptr;
    std::function<void(ChunkState&, std::size_t begin, std::size_t end)> finish = nullptr;
    std::function<void(ChunkState&, std::size_t begin, std::size_t end)> deliver = nullptr;
    std::function<void(std::span<ChunkState* const> states)> endWindow = nullptr;
};

namespace detail {
// Whether a run with this asLoaded step goes on past the failing row.
template <class AsLoaded>
inline constexpr bool kGoesOn = !std::is_same_v<AsLoaded, std::nullptr_t>;
}  // namespace detail

struct ProcessingOutcome {
    static constexpr std::size_t kNone = SIZE_MAX;
    std::size_t failedRow = kNone;  // the row whose processing failed
    std::size_t selected = 0;       // rows selected before it
    std::size_t rows = 0;           // rows that ran through
};

// The steps of each row, on the pool; plain callables, not std::function,
// so that they inline into the loop over a chunk:
//   cells(ChunkState&, row, RowTexts& texts): row `row`'s cells into
//     texts.cells (its room is the caller's to use); throws to end the run,
//     for a row that cannot be read;
//   processed(ChunkState&, row, const ProcessedRow&): a row processed;
//   asLoaded(ChunkState&, row): a row that stays as loaded (the failing row,
//     the rows after it, every row when the rates are no numbers); nullptr:
//     the run ends at the failing row, and nothing runs without rates.
//
// Runs `job` with `rates` (none: the rates were no numbers). With asLoaded
// the run goes through every row fetch makes ready; without, it ends at the
// failing row, and any failure of a row's steps counts as the row's. With
// asLoaded a row's StatementError from AccrualOf ends processing, and what
// fetch, cells or a step throws ends the run and propagates.
template <class ChunkState, class Cells, class Processed, class AsLoaded = std::nullptr_t>
ProcessingOutcome ProcessRows(const ProcessingJob<ChunkState>& job, std::optional<Rates> rates, const Cells& cells,
                              const Processed& processed, const AsLoaded& asLoaded = nullptr) {
    ProcessingOutcome outcome;
    if (!rates && !detail::kGoesOn<AsLoaded>) return outcome;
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
        cells(state.user, i, texts);
        const std::string_view was = texts.cells[kAccrued];
        if constexpr (!detail::kGoesOn<AsLoaded>) {
            const Accrual amount = AccrualOf(texts.cells, rates->base, rates->threshold);
            texts.cells[kAccrued] = amount.Text();
            processed(state.user, i, ProcessedRow{texts.cells, was, amount});
            state.selected += amount.selected;
        } else {
            try {
                const Accrual amount = AccrualOf(texts.cells, rates->base, rates->threshold);
                texts.cells[kAccrued] = amount.Text();
                processed(state.user, i, ProcessedRow{texts.cells, was, amount});
                state.selected += amount.selected;
            } catch (const StatementError&) {
                state.failedAt = i;
                asLoaded(state.user, i);
            }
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
                } else if constexpr (detail::kGoesOn<AsLoaded>) {
                    asLoaded(state.user, i);
                }
            },
        .finish = job.finish
                      ? [&](State& state, std::size_t begin, std::size_t end) { job.finish(state.user, begin, end); }
                      : std::function<void(State&, std::size_t, std::size_t)>(nullptr),
        .deliver =
            [&](State& state, std::size_t begin, std::size_t end) {
                if (processing && outcome.failedRow != ProcessingOutcome::kNone) {
                    // An earlier chunk of this window failed: these rows stay as loaded.
                    if constexpr (detail::kGoesOn<AsLoaded>) {
                        job.discard(state.user, begin, end);
                        for (std::size_t i = begin; i < end; ++i) asLoaded(state.user, i);
                    }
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
        if (detail::kGoesOn<AsLoaded>) std::rethrow_exception(run.error);
        outcome.failedRow = run.rows;  // whatever failed there: nothing after it ran
    }
    return outcome;
}

}  // namespace statement
