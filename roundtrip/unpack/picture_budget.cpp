/*
 * Counts bytes under one mutex and makes a caller wait until its own fit; giving back or
 * abandoning wakes all the waiters, and each checks the count again for itself. A share remembers
 * its budget and amount, and a null budget means it holds nothing, so a second release gives
 * nothing back.
 */
#include "roundtrip/unpack/picture_budget.h"

#include <algorithm>
#include <chrono>

bool PictureBudget::Take(uint64_t bytes, const std::function<bool()> &interrupted)
{
    // An interruption sets a flag and wakes nobody: waits are short.
    constexpr auto kAskEvery = std::chrono::milliseconds(20);
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        if (abandoned_)
            return false;
        // The subtraction avoids an overflowing sum. With capacity 100 and 70 held, 30 fits, 31
        // waits, and 150 waits until nothing is held.
        if (held_ == 0 || (bytes <= capacity_ && held_ <= capacity_ - bytes)) {
            held_ += bytes;
            return true;
        }
        if (interrupted && interrupted())
            return false;
        changed_.wait_for(hold, kAskEvery);
    }
}

void PictureBudget::Give(uint64_t bytes)
{
    {
        const std::lock_guard<std::mutex> hold(lock_);
        held_ -= std::min(bytes, held_);
    }
    changed_.notify_all();
}

void PictureBudget::Abandon()
{
    {
        const std::lock_guard<std::mutex> hold(lock_);
        abandoned_ = true;
    }
    changed_.notify_all();
}

uint64_t PictureBudget::Held() const
{
    const std::lock_guard<std::mutex> hold(lock_);
    return held_;
}

BudgetShare &BudgetShare::operator=(BudgetShare &&other) noexcept
{
    if (this != &other) {
        Release();
        budget_ = other.budget_;
        bytes_ = other.bytes_;
        other.budget_ = nullptr;
    }
    return *this;
}

bool BudgetShare::Take(PictureBudget *budget, uint64_t bytes, const std::function<bool()> &interrupted)
{
    // Given back before waiting, or the share could wait for its own bytes.
    Release();
    if (!budget->Take(bytes, interrupted))
        return false;
    budget_ = budget;
    bytes_ = bytes;
    return true;
}

void BudgetShare::Release()
{
    if (budget_ != nullptr)
        budget_->Give(bytes_);
    budget_ = nullptr;
}
