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
// own Part, kept from window to window (start or take resets it).
template <class Part>
struct RowJob {
    // On the calling thread: makes up to `most` rows from `first` on ready
    // (reads them, say) and returns how many; 0 ends the run.
    std::function<std::size_t(std::size_t first, std::size_t most)> fetch = nullptr;
    // On the pool, before the chunk's first row; may be empty.
    std::function<void(Part&, std::size_t begin, std::size_t end)> start = nullptr;
    // On the pool, each row of a chunk in order: the rule. Throws to fail.
    std::function<void(Part&, std::size_t row)> row = nullptr;
    // On the pool, for every chunk that take will get; may be empty. For
    // work that must wait for the failure to be known, such as writing
    // results into shared rows.
    std::function<void(Part&, std::size_t begin, std::size_t end)> finish = nullptr;
    // On the calling thread, chunk after chunk in row order; may be empty.
    std::function<void(Part&, std::size_t begin, std::size_t end)> take = nullptr;
    // On the calling thread after the takes of a window: the parts taken,
    // in row order, for one step over all of them (one parallel copy, say);
    // may be empty.
    std::function<void(std::span<Part* const> parts)> taken = nullptr;
};

struct RunOutcome {
    std::size_t rows = 0;      // rows that ran through: the failing row's index
    std::exception_ptr error;  // what row (or start) threw for it; null when all ran
};

// Runs `job` over the rows fetch makes ready. finish and take get each chunk
// up to the first row that failed (the failing chunk with its rows before
// that row); nothing after it runs or is taken. An exception from fetch or
// take ends the run at once and propagates.
template <class Part>
RunOutcome RunInOrder(const RowJob<Part>& job) {
    struct Chunk {
        std::size_t begin = 0;
        std::size_t end = 0;
        std::exception_ptr error;
    };
    std::vector<Chunk> chunks(ChunkCount(kRowsPerWindow));
    // Each part on cache lines of its own: rows write to them all the time.
    struct alignas(64) Slot {
        Part part;
    };
    std::vector<Slot> slots(chunks.size());
    std::vector<Part*> parts;
    for (Slot& slot : slots) parts.push_back(&slot.part);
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
                if (job.start) job.start(*parts[c], chunk.begin, chunk.end);
                for (; i < chunk.end; ++i) job.row(*parts[c], i);
            } catch (...) {
                chunk.end = i;
                chunk.error = std::current_exception();
            }
        });
        std::size_t taken = 0;
        while (taken < made && !chunks[taken].error) ++taken;
        const bool failed = taken < made;
        if (failed) ++taken;
        if (job.finish) {
            ParallelEach(taken, [&](std::size_t c) { job.finish(*parts[c], chunks[c].begin, chunks[c].end); });
        }
        if (job.take) {
            for (std::size_t c = 0; c < taken; ++c) job.take(*parts[c], chunks[c].begin, chunks[c].end);
        }
        if (job.taken) job.taken(std::span<Part* const>(parts).first(taken));
        if (failed) return {chunks[taken - 1].end, chunks[taken - 1].error};
        first += count;
    }
}

// A fetch for rows that are all at hand already (in a table, say).
inline std::function<std::size_t(std::size_t, std::size_t)> RowsAtHand(std::size_t rows) {
    return [rows](std::size_t first, std::size_t most) { return first < rows ? std::min(most, rows - first) : 0; };
}

}  // namespace statement
