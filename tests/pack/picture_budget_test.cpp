// The budget of decoded pictures an unpack holds: what it lets through at
// once, whom it makes wait and until when, and shares given back however
// they are let go of.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "roundtrip/unpack/picture_budget.h"

namespace {

// How long a test lets a waiter run before checking that it is still blocked. On a slow machine a
// wrong early grant may go unnoticed, but a correct wait never fails the check.
constexpr auto kWhile = std::chrono::milliseconds(60);

bool Never() { return false; }

// Takes bytes of budget on a thread of its own; done says when it got them.
struct Waiter {
    // The thread copies interrupted, because the default argument is a temporary function object
    // that is gone once the constructor returns. The budget is held by pointer and must outlive
    // the waiter, so tests declare it first.
    Waiter(PictureBudget *budget, uint64_t bytes, const std::function<bool()> &interrupted = Never)
        : thread([this, budget, bytes, interrupted] {
              // Stored before done, so whoever sees done set also sees the outcome of the Take.
              taken = budget->Take(bytes, interrupted);
              done = true;
          })
    {
    }
    ~Waiter()
    {
        // A test that has joined the thread itself leaves nothing to join here. Destroying a
        // thread still joinable would end the program.
        if (thread.joinable())
            thread.join();
    }
    std::atomic<bool> done{false};
    std::atomic<bool> taken{false};
    // Declared last, so that done and taken are initialized before the thread that writes them
    // starts.
    std::thread thread;
};

TEST(PictureBudget, LetsThroughWhatFitsAndCountsWhatIsHeld)
{
    PictureBudget budget(100);
    EXPECT_TRUE(budget.Take(60, Never));
    // 60 + 40 is exactly the budget of 100: the limit itself still fits.
    EXPECT_TRUE(budget.Take(40, Never));
    EXPECT_EQ(budget.Held(), 100u);
    budget.Give(40);
    EXPECT_EQ(budget.Held(), 60u);
    EXPECT_TRUE(budget.Take(30, Never));
    EXPECT_EQ(budget.Held(), 90u);
}

TEST(PictureBudget, AShareThatDoesNotFitWaitsForTheBytesItNeeds)
{
    PictureBudget budget(100);
    ASSERT_TRUE(budget.Take(70, Never));
    ASSERT_TRUE(budget.Take(20, Never));
    Waiter waiter(&budget, 40);
    std::this_thread::sleep_for(kWhile);
    EXPECT_FALSE(waiter.done) << "40 more over 90 held of 100";
    budget.Give(20);  // 70 held: still no room for 40
    std::this_thread::sleep_for(kWhile);
    EXPECT_FALSE(waiter.done);
    budget.Give(70);
    waiter.thread.join();
    EXPECT_TRUE(waiter.taken);
    EXPECT_EQ(budget.Held(), 40u);
}

TEST(PictureBudget, APictureLargerThanTheBudgetGoesAloneOnceNothingIsHeld)
{
    PictureBudget budget(100);
    ASSERT_TRUE(budget.Take(10, Never));
    Waiter waiter(&budget, 250);
    std::this_thread::sleep_for(kWhile);
    EXPECT_FALSE(waiter.done);
    budget.Give(10);
    waiter.thread.join();
    EXPECT_TRUE(waiter.taken);
    EXPECT_EQ(budget.Held(), 250u);
    // With 250 held against a budget of 100, even a single byte has to wait.
    Waiter next(&budget, 1);
    std::this_thread::sleep_for(kWhile);
    EXPECT_FALSE(next.done) << "nothing beside the large one";
    budget.Give(250);
    next.thread.join();
    EXPECT_TRUE(next.taken);
}

TEST(PictureBudget, AWaitEndsWithoutTheBytesWhenAbandonedOrInterrupted)
{
    {
        PictureBudget budget(100);
        ASSERT_TRUE(budget.Take(100, Never));
        Waiter waiter(&budget, 1);
        std::this_thread::sleep_for(kWhile);
        EXPECT_FALSE(waiter.done);
        budget.Abandon();
        waiter.thread.join();
        EXPECT_FALSE(waiter.taken);
        EXPECT_EQ(budget.Held(), 100u);
        // Zero bytes need no room, so only the abandonment can refuse them.
        EXPECT_FALSE(budget.Take(0, Never)) << "abandoned for good";
    }
    {
        PictureBudget budget(100);
        ASSERT_TRUE(budget.Take(100, Never));
        // Declared before the waiter, whose thread reads it by reference, so it is destroyed after
        // the join.
        std::atomic<bool> interrupted{false};
        Waiter waiter(&budget, 1, [&] { return interrupted.load(); });
        std::this_thread::sleep_for(kWhile);
        EXPECT_FALSE(waiter.done);
        interrupted = true;  // a flag that wakes nobody: the wait asks it
        waiter.thread.join();
        EXPECT_FALSE(waiter.taken);
        EXPECT_EQ(budget.Held(), 100u);
    }
}

TEST(PictureBudget, ASharesBytesComeBackWhenReleasedMovedOntoOrDestroyed)
{
    PictureBudget budget(100);
    {
        BudgetShare first;
        ASSERT_TRUE(first.Take(&budget, 30, Never));
        BudgetShare second;
        ASSERT_TRUE(second.Take(&budget, 50, Never));
        EXPECT_EQ(budget.Held(), 80u);
        second = std::move(first);  // second's 50 back; first's 30 now second's
        EXPECT_EQ(budget.Held(), 30u);
        first.Release();  // moved from: holds nothing
        EXPECT_EQ(budget.Held(), 30u);
        BudgetShare third(std::move(second));
        EXPECT_EQ(budget.Held(), 30u);
        // 30 + 60 would fit as well, so holding 60 rather than 90 shows that the old share was
        // returned.
        ASSERT_TRUE(third.Take(&budget, 60, Never));  // its 30 given back first
        EXPECT_EQ(budget.Held(), 60u);
        third.Release();
        // The second call has nothing left to give back.
        third.Release();
        EXPECT_EQ(budget.Held(), 0u);
        ASSERT_TRUE(third.Take(&budget, 20, Never));
    }
    // The 20 bytes third still held at the end of the block came back through its destructor.
    EXPECT_EQ(budget.Held(), 0u);
}

}  // namespace
