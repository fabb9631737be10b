#include "statement/Parallel.h"

#include "statement/EndingSignals.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace statement {
namespace {

constexpr std::size_t kSmallestChunk = 2048;
constexpr std::size_t kChunksPerThread = 16;
constexpr std::size_t kMostThreads = 64;

// The pool's size, fixed when it starts: the process's affinity then.
std::size_t Threads() {
    static const std::size_t threads = std::clamp<std::size_t>(AllowedCores(), 1, kMostThreads);
    return threads;
}

// Worker threads that live for the whole run and take chunks of one job at
// a time; the calling thread takes chunks too.
class Pool {
public:
    // The workers may run on every allowed CPU but the one the calling
    // thread started on. Left to the scheduler, a worker woken by the caller
    // was often queued on the caller's CPU for tens of milliseconds, the two
    // taking turns while a core stood idle. Bound each to a CPU of its own,
    // a worker whose CPU another program kept busy held up every window it
    // took a chunk of: on a shared machine, runs on all cores took three
    // times as long as with the workers free to move to an idle CPU.
    Pool() {
        cpu_set_t others;
        CPU_ZERO(&others);
        const bool known = ::sched_getaffinity(0, sizeof others, &others) == 0;
        const int here = ::sched_getcpu();
        if (here >= 0 && here < CPU_SETSIZE) CPU_CLR(here, &others);
        // The workers never take a signal that ends the run: it goes to a
        // thread of the caller's, whose file writes hold it back for the
        // moment a temporary is named and not yet recorded for the handler.
        const HeldEndingSignals held;
        for (std::size_t i = 1; i < Threads(); ++i) {
            threads_.emplace_back([this] { Serve(); });
            if (known && CPU_COUNT(&others) > 0)
                ::pthread_setaffinity_np(threads_.back().native_handle(), sizeof others, &others);
        }
    }
    ~Pool() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }

    void Run(std::size_t chunks, const std::function<void(std::size_t)>& chunkWork) {
        std::lock_guard serial(runMutex_);  // one job at a time
        std::uint64_t generation;
        {
            std::lock_guard lock(mutex_);
            job_ = &chunkWork;
            chunks_ = chunks;
            next_ = 0;
            left_ = chunks;
            generation = ++generation_;
        }
        wake_.notify_all();
        Work(generation);
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return left_ == 0; });
    }

private:
    // Takes chunks of job `generation` until none is left. A chunk is
    // claimed under the lock, so a late worker never touches a finished job.
    void Work(std::uint64_t generation) {
        std::unique_lock lock(mutex_);
        while (generation_ == generation && next_ < chunks_) {
            const std::size_t chunk = next_++;
            const auto* job = job_;
            lock.unlock();
            (*job)(chunk);
            lock.lock();
            if (--left_ == 0) done_.notify_all();
        }
    }

    void Serve() {
        std::uint64_t seen = 0;
        for (;;) {
            std::uint64_t generation;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
                if (quit_) return;
                seen = generation = generation_;
            }
            Work(generation);
        }
    }

    std::vector<std::thread> threads_;
    std::mutex runMutex_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(std::size_t)>* job_ = nullptr;
    std::size_t chunks_ = 0;
    std::size_t next_ = 0;
    std::size_t left_ = 0;
    std::uint64_t generation_ = 0;
    bool quit_ = false;
};

Pool& SharedPool() {
    static Pool pool;
    return pool;
}

}  // namespace

std::size_t AllowedCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return std::max(1u, std::thread::hardware_concurrency());
    return std::max(1, CPU_COUNT(&set));
}

std::size_t ChunkCount(std::size_t count) {
    const std::size_t threads = Threads();
    if (threads == 1) return 1;
    // Rounded up, so that a shorter run is never cut into longer chunks than
    // a full one: a job's per-chunk buffers, sized by its first windows,
    // then fit its last one too.
    return std::clamp<std::size_t>((count + kSmallestChunk - 1) / kSmallestChunk, 1, threads * kChunksPerThread);
}

std::size_t ParallelChunks(std::size_t count, const std::function<void(std::size_t, std::size_t, std::size_t)>& work) {
    const std::size_t chunks = ChunkCount(count);
    auto bounds = [&](std::size_t chunk) { return count * chunk / chunks; };
    if (chunks == 1) {
        work(0, 0, count);
    } else {
        SharedPool().Run(chunks, [&](std::size_t c) { work(c, bounds(c), bounds(c + 1)); });
    }
    return chunks;
}

void ParallelEach(std::size_t count, const std::function<void(std::size_t)>& work) {
    if (count == 1) {
        work(0);
    } else if (count > 1) {
        SharedPool().Run(count, work);
    }
}

}  // namespace statement
