// The bytes of decoded pictures an unpack holds at a time: a job takes a
// picture's share before decoding it and gives it back once the picture's
// file is written, so that however many pictures wait in the two batches
// in flight, their pixels stay within the budget.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class PictureBudget {
public:
    explicit PictureBudget(uint64_t capacity) : capacity_(capacity) {}
    PictureBudget(const PictureBudget &) = delete;
    PictureBudget &operator=(const PictureBudget &) = delete;

    // Waits until bytes more fit within the capacity, or until nothing is
    // held at all (a picture larger than the whole budget goes alone).
    // False, with nothing taken, once Abandon is called or when interrupted
    // says so (it is asked every few milliseconds while waiting).
    bool Take(uint64_t bytes, const std::function<bool()> &interrupted);
    void Give(uint64_t bytes);
    // Every wait ends, now and after: the threads that would give back
    // may never come (one of them failed).
    void Abandon();
    uint64_t Held() const;
    uint64_t Capacity() const { return capacity_; }

private:
    const uint64_t capacity_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    uint64_t held_ = 0;
    bool abandoned_ = false;
};

// A share of a budget, given back when let go of. Move-only.
class BudgetShare {
public:
    BudgetShare() = default;
    ~BudgetShare() { Release(); }
    BudgetShare(BudgetShare &&other) noexcept : budget_(other.budget_), bytes_(other.bytes_)
    {
        other.budget_ = nullptr;
    }
    BudgetShare &operator=(BudgetShare &&other) noexcept;
    BudgetShare(const BudgetShare &) = delete;
    BudgetShare &operator=(const BudgetShare &) = delete;

    // Takes bytes of budget (see PictureBudget::Take), giving back any share held first.
    bool Take(PictureBudget *budget, uint64_t bytes, const std::function<bool()> &interrupted);
    void Release();

private:
    PictureBudget *budget_ = nullptr;
    uint64_t bytes_ = 0;
};
