#pragma once
// Splits a run of independent items over the cores this process may use.

#include <cstddef>
#include <functional>

namespace statement {

// The CPUs the calling thread may run on (its affinity mask), at least 1.
std::size_t AllowedCores();

// How many chunks ParallelChunks makes of `count` items: a few per worker
// thread, so that a busy core holds up only a small share of the run, and
// never chunks smaller than a few thousand items.
std::size_t ChunkCount(std::size_t count);

// Calls work(chunk, begin, end) for ChunkCount(count) consecutive chunks
// that together cover [0, count), on the pool's threads (the caller's among
// them), and returns the number of chunks once all are done. Small runs stay
// on the calling thread. `work` must not throw, nor start another parallel
// run itself.
std::size_t ParallelChunks(std::size_t count,
                           const std::function<void(std::size_t chunk, std::size_t begin, std::size_t end)>& work);

// Calls work(i) for every i in [0, count), spread over the pool.
void ParallelEach(std::size_t count, const std::function<void(std::size_t)>& work);

}  // namespace statement
