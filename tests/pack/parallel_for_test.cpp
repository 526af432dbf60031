#include "roundtrip/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

struct LoopCase {
    size_t count;
    unsigned jobs;
};

class ParallelForTest : public testing::TestWithParam<LoopCase> {};

TEST_P(ParallelForTest, RunsEveryItemExactlyOnce)
{
    const LoopCase loop = GetParam();
    std::unique_ptr<std::atomic<int>[]> runs(new std::atomic<int>[loop.count + 1]());
    ParallelFor(loop.count, loop.jobs, [&](size_t i) { runs[i].fetch_add(1); });
    for (size_t i = 0; i < loop.count; ++i)
        ASSERT_EQ(runs[i].load(), 1) << "item " << i;
    EXPECT_EQ(runs[loop.count].load(), 0) << "an item past the end";
}

// No items, fewer than one run, a run and one more, more threads than
// items, one thread, and many runs on many threads.
INSTANTIATE_TEST_SUITE_P(Counts, ParallelForTest,
                         testing::Values(LoopCase{0, 4}, LoopCase{1, 4}, LoopCase{kItemsTaken - 1, 4},
                                         LoopCase{kItemsTaken + 1, 3}, LoopCase{3, 16}, LoopCase{1000, 1},
                                         LoopCase{10007, 8}));

TEST(ParallelFor, ThrowsAWorkersExceptionAgainAndStopsTheOthers)
{
    // Each other item takes a millisecond (waited for on the clock: a short
    // sleep may not sleep at all under Wine), so that unstopped the other
    // thread would be seconds at them.
    constexpr size_t kCount = 4000;
    std::atomic<size_t> ran{0};
    EXPECT_THROW(ParallelFor(kCount, 2,
                             [&](size_t i) {
                                 if (i == 0)
                                     throw std::runtime_error("item 0");
                                 const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
                                 while (std::chrono::steady_clock::now() < until) {
                                 }
                                 ran.fetch_add(1);
                             }),
                 std::runtime_error);
    EXPECT_LT(ran.load(), kCount / 4);
}

TEST(ItemCursor, HandsOutNeighboursBelowGroupedAndSingleItemsAfter)
{
    const size_t grouped = kItemsTaken + 2;
    ItemCursor cursor(grouped + 3, grouped);
    const std::vector<std::pair<size_t, size_t>> expected = {
        {0, kItemsTaken}, {kItemsTaken, grouped}, {grouped, grouped + 1}, {grouped + 1, grouped + 2},
        {grouped + 2, grouped + 3}};
    for (const auto &run : expected) {
        size_t first = 99;
        size_t end = 99;
        ASSERT_TRUE(cursor.Take(&first, &end));
        EXPECT_EQ(first, run.first);
        EXPECT_EQ(end, run.second);
    }
    size_t first = 0;
    size_t end = 0;
    EXPECT_FALSE(cursor.Take(&first, &end));
}

}  // namespace
