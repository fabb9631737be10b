/*
 * Checks how work is cut into chunks and shared among threads, and how a windowed run over those
 * chunks keeps the outcome of a plain loop. The pool tests compare chunk numbers, bounds and
 * signal masks with the cores the process may use. The run tests pass a set of steps to
 * RunInOrder, collect the delivered rows in a vector and compare them with the row numbers counted
 * from zero. A failing row comes back in the outcome, while a failing fetch is thrown out of the
 * call.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "statement/InOrder.h"
#include "statement/Parallel.h"

using namespace statement;

namespace {

TEST(Pool, FollowsTheAffinityMask) {
    cpu_set_t saved;
    ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
    const std::size_t all = static_cast<std::size_t>(CPU_COUNT(&saved));
    EXPECT_EQ(AllowedCores(), all);
    int first = 0;
    while (!CPU_ISSET(first, &saved)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(AllowedCores(), 1u);
    // The mask outlives the test, and later tests compare their chunks with AllowedCores(), so the
    // saved one has to go back.
    ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
}

TEST(Pool, MoreChunksThanThreadsAndEveryItemOnce) {
    // A prime, so no number of chunks above one divides it evenly and the uneven split is covered
    // too.
    const std::size_t count = 1'000'003;
    std::vector<std::atomic<int>> seen(count);
    std::vector<std::pair<std::size_t, std::size_t>> bounds(ChunkCount(count));
    const std::size_t chunks = ParallelChunks(count, [&](std::size_t chunk, std::size_t begin, std::size_t end) {
        // Each chunk writes its own element of a vector sized beforehand, so this needs no lock;
        // the items are atomic so that one handed out twice is counted, not raced on.
        bounds[chunk] = {begin, end};
        for (std::size_t i = begin; i < end; ++i) ++seen[i];
    });
    EXPECT_EQ(chunks, bounds.size());
    if (AllowedCores() > 1) {
        EXPECT_GT(chunks, AllowedCores());
    }
    for (std::size_t c = 0; c + 1 < chunks; ++c) EXPECT_EQ(bounds[c].second, bounds[c + 1].first);
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(seen[i], 1) << i;
}

// A signal that ends the run reaches a thread of the caller's, never a
// worker: the caller holds it back while a file's temporary is named and
// recorded for the handler, which a worker taking it could not wait for.
TEST(Pool, WorkersNeverTakeTheSignalsThatEndARun) {
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> workerChunks{0}, open{0};
    ParallelChunks(1'000'000, [&](std::size_t, std::size_t, std::size_t) {
        // The calling thread can run chunks as well, and its mask is not the one under test.
        if (std::this_thread::get_id() == caller) return;
        ++workerChunks;
        // With a null set the call changes nothing and only reads the thread's mask.
        sigset_t mask;
        ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        for (const int signal : {SIGTERM, SIGINT, SIGHUP})
            if (!sigismember(&mask, signal)) ++open;
    });
    if (AllowedCores() > 1) {
        EXPECT_GT(workerChunks, 0);
    }
    EXPECT_EQ(open, 0);
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&mask, SIGTERM)) << "the caller's own mask is as it was";
}

// A job sizes its per-chunk buffers by its full windows; a shorter last
// window must not need longer chunks, or every job regrows them at the end.
TEST(Pool, ShorterRunsNeverHaveLongerChunks) {
    // The length of the longest chunk, by division rounded up: 10 items in 4 chunks give (10 + 3)
    // / 4 = 3.
    auto longest = [](std::size_t count) { return (count + ChunkCount(count) - 1) / ChunkCount(count); };
    const std::size_t full = longest(kRowsPerWindow);
    for (std::size_t count = 1; count < kRowsPerWindow; count += 97) ASSERT_LE(longest(count), full) << count;
}

// A job whose rows record what ran, and a deliver that records the order.
struct Recorded {
    std::vector<std::size_t> rows;
};

TEST(RunInOrder, StopsAtTheFirstFailingRowAsALoopWould) {
    const std::size_t rows = 3 * kRowsPerWindow + 5;
    // The first row, one inside a chunk, both sides of a window's edge, one well into the third
    // window, the last row, and `rows` itself, which no row reaches, so that nothing fails.
    for (const std::size_t failing : {std::size_t{0}, std::size_t{17}, kRowsPerWindow - 1, kRowsPerWindow,
                                      2 * kRowsPerWindow + 4000, rows - 1, rows}) {
        SCOPED_TRACE(failing);
        std::vector<std::size_t> taken;
        std::vector<std::size_t> fetched;
        std::atomic<std::size_t> finished{0};
        const RunOutcome outcome = RunInOrder<Recorded>({
            .fetch =
                [&](std::size_t first, std::size_t most) {
                    fetched.push_back(first);
                    return RowsAtHand(rows)(first, most);
                },
            .start = [](Recorded& part, std::size_t, std::size_t) { part.rows.clear(); },
            .row =
                [&](Recorded& part, std::size_t i) {
                    // Every row after the failing one fails too: only the first may count.
                    if (i >= failing) throw std::runtime_error("row " + std::to_string(i));
                    part.rows.push_back(i);
                },
            .finish = [&](Recorded& part, std::size_t, std::size_t) { finished += part.rows.size(); },
            .deliver =
                [&](Recorded& part, std::size_t begin, std::size_t end) {
                    // The range ends where the rows do, even in the chunk that failed: with row 17
                    // failing, the delivered ranges cover 0 to 16 only.
                    EXPECT_EQ(part.rows.size(), end - begin);
                    taken.insert(taken.end(), part.rows.begin(), part.rows.end());
                },
        });
        EXPECT_EQ(outcome.rows, failing);
        ASSERT_EQ(taken.size(), failing);
        for (std::size_t i = 0; i < failing; ++i) ASSERT_EQ(taken[i], i);
        // The rows ahead of the failure in its own chunk must pass through finish as well, or this
        // sum falls short.
        EXPECT_EQ(finished, failing);
        if (failing < rows) {
            ASSERT_TRUE(outcome.error);
            try {
                std::rethrow_exception(outcome.error);
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), "row " + std::to_string(failing));
            }
            // Rounds down to the start of the failing row's window: kRowsPerWindow - 1 gives 0,
            // kRowsPerWindow gives itself.
            EXPECT_EQ(fetched.back(), failing / kRowsPerWindow * kRowsPerWindow);  // nothing fetched after
        } else {
            EXPECT_FALSE(outcome.error);
        }
    }
}

TEST(RunInOrder, AFailingFetchEndsTheRunAfterTheRowsBefore) {
    std::vector<std::size_t> taken;
    auto run = [&] {
        RunInOrder<Recorded>({
            .fetch = [&](std::size_t first, std::size_t most) -> std::size_t {
                if (first >= 100000) throw std::runtime_error("read");
                // Cuts the last window short, so that the next fetch starts at exactly 100000 and
                // throws.
                return std::min<std::size_t>(most, 100000 - first);
            },
            .row = [](Recorded& part, std::size_t i) { part.rows.push_back(i); },
            .deliver =
                [&](Recorded& part, std::size_t, std::size_t) {
                    taken.insert(taken.end(), part.rows.begin(), part.rows.end());
                    // This job has no start step to empty a part, so deliver does it; rows left in
                    // a reused part would be delivered twice.
                    part.rows.clear();
                },
        });
    };
    EXPECT_THROW(run(), std::runtime_error);
    ASSERT_EQ(taken.size(), 100000u);
    for (std::size_t i = 0; i < taken.size(); ++i) ASSERT_EQ(taken[i], i);
}

}  // namespace
