// Work made on several threads and used in order on the calling one, with
// bounded memory: items are made ahead of their use only within a window
// of items and a budget of bytes, so that a folder of any size is written
// holding a few MiB, not the whole folder.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// Runs make(i, admit) for i from 0 to count - 1 on up to jobs threads and
// take(i, item) for each result on the calling thread, in order of i.
// make calls admit(bytes) before it holds bytes it reads or makes; admit
// waits until the bytes fit the budget (the item next in order always
// fits, so that one larger than the budget still goes through) and returns
// false when the run is stopping. charge(item) is what a made item holds
// until take has it. take returns false to stop the run. An exception from
// make or take stops the run and is thrown again here, every thread joined.
// Returns false when take stopped the run.
template <typename Item, typename Make, typename Take, typename Charge>
bool RunOrdered(size_t count, unsigned jobs, uint64_t budget, Make make, Take take, Charge charge)
{
    struct Slot {
        bool ready = false;
        Item item{};
        uint64_t charge = 0;
    };
    const unsigned threads = jobs == 0 ? 1 : jobs;
    // Room for every thread to be several items ahead, so that the threads
    // seldom wait for the writer or for each other. Items are claimed a few
    // at a time, and each wait is woken only by what can end it: one lock
    // and no wake-up for most items, not a stampede of threads per item.
    const size_t window = threads * size_t{32} + 64;
    constexpr size_t kClaim = 8;
    std::vector<Slot> slots(window);
    std::mutex lock;
    std::condition_variable roomWake;    // a place in the window came free
    std::condition_variable budgetWake;  // bytes came free, or the next item changed
    std::condition_variable takerWake;
    size_t claimed = 0;  // the next item a worker takes up
    size_t taken = 0;    // the next item take gets
    uint64_t held = 0;   // bytes admitted and not yet taken
    size_t roomWaiters = 0;
    size_t budgetWaiters = 0;
    bool takerWaits = false;
    bool stopping = false;
    std::exception_ptr failure;

    auto stop = [&](std::exception_ptr thrown) {
        const std::lock_guard<std::mutex> hold(lock);
        if (thrown && !failure)
            failure = thrown;
        stopping = true;
        roomWake.notify_all();
        budgetWake.notify_all();
        takerWake.notify_all();
    };
    auto makeOne = [&](size_t index, std::unique_lock<std::mutex> &hold) {
        uint64_t admitted = 0;
        auto admitBytes = [&](uint64_t bytes) {
            std::unique_lock<std::mutex> again(lock);
            while (!(stopping || index == taken || held + bytes <= budget)) {
                ++budgetWaiters;
                budgetWake.wait(again);
                --budgetWaiters;
            }
            held += bytes;
            admitted += bytes;
            return !stopping;
        };
        hold.unlock();
        Item item = make(index, admitBytes);
        const uint64_t kept = charge(item);
        hold.lock();
        held = held - admitted + kept;
        Slot &slot = slots[index % window];
        slot.item = std::move(item);
        slot.charge = kept;
        slot.ready = true;
        if (takerWaits && index == taken)
            takerWake.notify_one();
    };
    auto work = [&] {
        try {
            std::unique_lock<std::mutex> hold(lock);
            for (;;) {
                while (!(stopping || claimed >= count || claimed < taken + window)) {
                    ++roomWaiters;
                    roomWake.wait(hold);
                    --roomWaiters;
                }
                if (stopping || claimed >= count)
                    return;
                const size_t first = claimed;
                const size_t end = std::min({count, first + kClaim, taken + window});
                claimed = end;
                for (size_t index = first; index < end && !stopping; ++index)
                    makeOne(index, hold);
            }
        } catch (...) {
            stop(std::current_exception());
        }
    };

    std::vector<std::thread> workers;
    bool finished = true;
    try {
        for (unsigned t = 0; t < threads && t < count; ++t)
            workers.emplace_back(work);
        for (size_t index = 0; index < count; ++index) {
            std::unique_lock<std::mutex> hold(lock);
            Slot &slot = slots[index % window];
            while (!slot.ready && !failure) {
                takerWaits = true;
                takerWake.wait(hold);
                takerWaits = false;
            }
            if (failure)
                break;
            Item item = std::move(slot.item);
            slot.item = Item{};
            slot.ready = false;
            hold.unlock();
            const bool goOn = take(index, std::move(item));
            hold.lock();
            held -= slot.charge;
            taken = index + 1;
            if (roomWaiters > 0 && (taken + window - claimed >= kClaim || taken == count))
                roomWake.notify_one();
            if (budgetWaiters > 0)
                budgetWake.notify_all();
            if (!goOn) {
                finished = false;
                break;
            }
        }
    } catch (...) {
        stop(std::current_exception());
    }
    stop(nullptr);
    for (std::thread &worker : workers)
        worker.join();
    if (failure)
        std::rethrow_exception(failure);
    return finished;
}
