#pragma once
// Row-by-row jobs run on the pool with the outcome of a plain loop.
//
// A job is a few plain functions; RunInOrder cuts the rows into windows and
// each window into chunks of consecutive rows, runs the chunks on the pool
// and hands their results back in row order. A failing row stops the run
// exactly where a loop over the rows would have stopped.

#include <cstddef>
#include <exception>
#include <functional>
#include <span>
#include <vector>

#include "statement/Parallel.h"

namespace statement {

// Rows handed to the pool at a time: what a job holds in flight.
inline constexpr std::size_t kRowsPerWindow = std::size_t{1} << 16;

// The steps of a job over rows 0, 1, 2, ... Each chunk of a window has its
// own ChunkState, kept from window to window (start or deliver resets it).
template <class ChunkState>
struct RowJob {
    // On the calling thread: makes up to `most` rows from `first` on ready
    // (reads them, say) and returns how many; 0 ends the run.
    std::function<std::size_t(std::size_t first, std::size_t most)> fetch = nullptr;
    // On the pool, before the chunk's first row; may be empty.
    std::function<void(ChunkState&, std::size_t begin, std::size_t end)> start = nullptr;
    // On the pool, each row of a chunk in order: the rule. Throws to fail.
    std::function<void(ChunkState&, std::size_t row)> row = nullptr;
    // On the pool, for every chunk that deliver will get; may be empty. For
    // work that must wait for the failure to be known, such as writing
    // results into shared rows.
    std::function<void(ChunkState&, std::size_t begin, std::size_t end)> finish = nullptr;
    // On the calling thread, chunk after chunk in row order; may be empty.
    std::function<void(ChunkState&, std::size_t begin, std::size_t end)> deliver = nullptr;
    // On the calling thread once a window's chunks are delivered: their states,
    // in row order, for one step over all of them (one parallel copy, say);
    // may be empty.
    std::function<void(std::span<ChunkState* const> states)> endWindow = nullptr;
};

struct RunOutcome {
    std::size_t rows = 0;      // rows that ran through: the failing row's index
    std::exception_ptr error;  // what row (or start) threw for it; null when all ran
};

// Runs `job` over the rows fetch makes ready. finish and deliver get each chunk
// up to the first row that failed (the failing chunk with its rows before
// that row); nothing after it runs or is delivered. An exception from fetch or
// deliver ends the run at once and propagates.
template <class ChunkState>
RunOutcome RunInOrder(const RowJob<ChunkState>& job) {
    struct Chunk {
        std::size_t begin = 0;
        std::size_t end = 0;
        std::exception_ptr error;
    };
    std::vector<Chunk> chunks(ChunkCount(kRowsPerWindow));
    // Each state on cache lines of its own: rows write to them all the time.
    struct alignas(64) Slot {
        ChunkState state;
    };
    std::vector<Slot> stateSlots(chunks.size());  // not "slots": Qt code includes this
    std::vector<ChunkState*> states;
    for (Slot& slot : stateSlots) states.push_back(&slot.state);
    for (std::size_t first = 0;;) {
        const std::size_t count = job.fetch(first, kRowsPerWindow);
        if (count == 0) return {first, nullptr};
        const std::size_t made = ParallelChunks(count, [&](std::size_t c, std::size_t begin, std::size_t end) {
            Chunk& chunk = chunks[c];
            chunk.begin = first + begin;
            chunk.end = first + end;
            chunk.error = nullptr;
            std::size_t i = chunk.begin;
            try {
                if (job.start) job.start(*states[c], chunk.begin, chunk.end);
                for (; i < chunk.end; ++i) job.row(*states[c], i);
            } catch (...) {
                chunk.end = i;
                chunk.error = std::current_exception();
            }
        });
        std::size_t delivered = 0;
        while (delivered < made && !chunks[delivered].error) ++delivered;
        const bool failed = delivered < made;
        if (failed) ++delivered;
        if (job.finish) {
            ParallelEach(delivered, [&](std::size_t c) { job.finish(*states[c], chunks[c].begin, chunks[c].end); });
        }
        if (job.deliver) {
            for (std::size_t c = 0; c < delivered; ++c) job.deliver(*states[c], chunks[c].begin, chunks[c].end);
        }
        if (job.endWindow) job.endWindow(std::span<ChunkState* const>(states).first(delivered));
        if (failed) return {chunks[delivered - 1].end, chunks[delivered - 1].error};
        first += count;
    }
}

// A fetch for rows that are all at hand already (in a table, say).
inline std::function<std::size_t(std::size_t, std::size_t)> RowsAtHand(std::size_t rows) {
    return [rows](std::size_t first, std::size_t most) { return first < rows ? std::min(most, rows - first) : 0; };
}

}  // namespace statement
