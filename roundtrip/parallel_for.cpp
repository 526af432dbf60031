/*
 * Shares out numbered items among threads and brings the first exception back to the caller.
 * ParallelFor runs the same loop on its new threads and on the calling one, each asking the cursor
 * for a run of items until none is left or a failure is kept. The caller joins the threads before
 * it looks at the failure.
 */
#include "roundtrip/parallel_for.h"

#include <algorithm>
#include <thread>
#include <vector>

unsigned DefaultJobs()
{
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency gives 0 when the number is unknown.
    return cores == 0 ? 1 : cores > 8 ? 8 : cores;
}

bool ItemCursor::Take(size_t *first, size_t *end)
{
    size_t at = next_.load(std::memory_order_relaxed);
    for (;;) {
        if (at >= count_)
            return false;
        // With 20 grouped items the runs are [0, 8), [8, 16) and [16, 20).
        const size_t upTo = at < grouped_ ? std::min(grouped_, at + kItemsTaken) : at + 1;
        // A failed exchange puts the current position in at, so the loop tries again from there.
        if (next_.compare_exchange_weak(at, upTo, std::memory_order_relaxed)) {
            *first = at;
            *end = upTo;
            return true;
        }
    }
}

void FirstFailure::KeepCurrent()
{
    const std::lock_guard<std::mutex> hold(lock_);
    if (!failure_)
        failure_ = std::current_exception();
    stopped_ = true;
}

void FirstFailure::RethrowIfAny()
{
    if (failure_)
        std::rethrow_exception(failure_);
}

void ParallelFor(size_t count, unsigned jobs, const std::function<void(size_t)> &work)
{
    if (jobs <= 1 || count < 2) {
        for (size_t i = 0; i < count; ++i)
            work(i);
        return;
    }
    // An exception (std::bad_alloc above all) stops every thread at its next
    // items and is thrown again here, so that the caller can end the job
    // with a message instead of the process ending in std::terminate.
    ItemCursor cursor(count, count);
    FirstFailure failure;
    auto run = [&] {
        try {
            size_t first = 0;
            size_t end = 0;
            while (!failure.Stopped() && cursor.Take(&first, &end))
                for (size_t i = first; i < end; ++i)
                    work(i);
        } catch (...) {
            failure.KeepCurrent();
        }
    };
    const size_t threadCount = jobs < count ? jobs : count;
    std::vector<std::thread> threads;
    // Counts from 1 because the calling thread is a worker too.
    for (size_t t = 1; t < threadCount; ++t)
        threads.emplace_back(run);
    run();
    for (std::thread &thread : threads)
        thread.join();
    failure.RethrowIfAny();
}
