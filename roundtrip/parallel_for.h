// Work on several threads, for the steps of the round trip that take each
// entry or file on its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>

// Threads take this many neighbouring items at a time: entries of one
// folder mostly go to one thread, and threads that create files in one
// folder at once wait for each other on the folder's lock in the kernel.
constexpr size_t kItemsTaken = 8;

// Hands out the items below count to threads as each is free: below
// grouped, kItemsTaken neighbours at a time, from it on one at a time
// (items of uneven cost).
class ItemCursor {
public:
    ItemCursor(size_t count, size_t grouped) : count_(count), grouped_(grouped) {}
    // The next run [*first, *end), or false once every item is taken.
    bool Take(size_t *first, size_t *end);

private:
    std::atomic<size_t> next_{0};
    const size_t count_;
    const size_t grouped_;
};

// The first exception thrown on any of several threads, to be thrown again
// on the caller's; once one is kept, the others stop at their next items.
class FirstFailure {
public:
    // Keeps the exception being handled; call it inside a catch block.
    void KeepCurrent();
    bool Stopped() const { return stopped_.load(std::memory_order_relaxed); }
    void RethrowIfAny();

private:
    std::atomic<bool> stopped_{false};
    std::mutex lock_;
    std::exception_ptr failure_;
};

// Runs work(i) for i from 0 to count - 1 on up to jobs threads, each taking
// the next kItemsTaken items as it is free. An exception thrown by work
// stops the others and is thrown again to the caller.
void ParallelFor(size_t count, unsigned jobs, const std::function<void(size_t)> &work);

// The number of threads to use when none is asked for.
unsigned DefaultJobs();
