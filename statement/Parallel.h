#pragma once
// Splits a run of independent items over the machine's cores.

#include <cstddef>
#include <functional>

namespace statement {

// Calls work(chunk, begin, end) for consecutive chunks that together cover
// [0, count), each chunk on its own thread (the caller's among them), and
// returns when all are done. `chunks` receives the number of chunks. Small
// runs stay on the calling thread. `work` must not throw, nor start another
// parallel run itself.
void ParallelChunks(std::size_t count, std::size_t& chunks,
                    const std::function<void(std::size_t chunk, std::size_t begin, std::size_t end)>& work);

// Calls work(i) for every i in [0, count), spread over the cores.
void ParallelEach(std::size_t count, const std::function<void(std::size_t)>& work);

// How many chunks ParallelChunks would make of `count` items.
std::size_t ChunkCount(std::size_t count);

}  // namespace statement
