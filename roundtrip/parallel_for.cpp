#include "roundtrip/parallel_for.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

unsigned DefaultJobs()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores > 8 ? 8 : cores;
}

void ParallelFor(size_t count, unsigned jobs, const std::function<void(size_t)> &work)
{
    if (jobs <= 1 || count < 2) {
        for (size_t i = 0; i < count; ++i)
            work(i);
        return;
    }
    // Each thread takes one run of neighbouring items: entries in one folder
    // mostly go to one thread, and threads that create files in one folder
    // at once wait for each other on the folder's lock in the kernel.
    // An exception (std::bad_alloc above all) stops every thread at its next
    // item and is thrown again here, so that the caller can end the job with
    // a message instead of the process ending in std::terminate.
    const size_t threadCount = jobs < count ? jobs : count;
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex failureLock;
    auto run = [&](size_t t) {
        const size_t end = count * (t + 1) / threadCount;
        try {
            for (size_t i = count * t / threadCount; i < end && !failed.load(std::memory_order_relaxed); ++i)
                work(i);
        } catch (...) {
            const std::lock_guard<std::mutex> hold(failureLock);
            if (!failure)
                failure = std::current_exception();
            failed = true;
        }
    };
    std::vector<std::thread> threads;
    for (size_t t = 1; t < threadCount; ++t)
        threads.emplace_back(run, t);
    run(0);
    for (std::thread &thread : threads)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
}
