// Loading a directory into the cache, and the operations on it, when the
// platform fails at any step.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "archive/directory_cache.h"
#include "archive/directory_loader.h"
#include "plugin/zelpine.h"
#include "tests/support/fixtures.h"
#include "tests/support/scratch_directory.h"
#include "tests/unit/fault_sweep.h"
#include "tests/unit/module_state.h"

namespace {

int32_t LoadUnderLock(const std::string &path)
{
    CacheLockHold hold;
    return LoadDirectory(path.c_str());
}

Bytes Picture() { return BuildLiteralIpf(4, 2, Bytes(8, 0x33)); }

class DirectoryCacheTest : public PlatformTest {
protected:
    void SetUp() override
    {
        ReattachModule();
        first = directory.Write("first.dat", BuildArchive({{"a.txt", BytesOf("first archive")}}));
        // Several entries, images among them, so that faults meet the first
        // entry, later ones, and every read of the sniff.
        second = directory.Write(
            "second.dat",
            BuildArchive({{"one.ipf", Picture()},
                          {"two.txt", Bytes(120, 't')},
                          {"three.ipf", Picture()},
                          {"four.txt", BytesOf("four")}}));
        ASSERT_EQ(LoadUnderLock(second), SPI_SUCCESS);
        secondLoaded = SnapshotCache();
        ASSERT_EQ(LoadUnderLock(first), SPI_SUCCESS);
        firstLoaded = SnapshotCache();
    }

    // Back to the cache holding the first archive, without faults.
    void HoldFirst()
    {
        if (!(SnapshotCache() == firstLoaded)) {
            ASSERT_EQ(LoadUnderLock(first), SPI_SUCCESS);
        }
    }

    ScratchDirectory directory;
    std::string first;
    std::string second;
    CacheSnapshot firstLoaded;
    CacheSnapshot secondLoaded;
};

TEST_F(DirectoryCacheTest, LoadIsAllOrNothingWhateverStepFails)
{
    const int fired = SweepFaults(
        [&] { HoldFirst(); }, [&] { return LoadUnderLock(second); },
        [&](const InjectedFault &fault, int32_t result) {
            if (FailedAsItMust(fault, result)) {
                EXPECT_TRUE(SnapshotCache() == firstLoaded) << "the cache changed";
            } else {
                EXPECT_TRUE(SnapshotCache() == secondLoaded) << "loaded something else";
            }
        });
    EXPECT_GT(fired, 10);
    std::printf("load of 4 entries: %d injected faults\n", fired);
}

TEST_F(DirectoryCacheTest, LookupByNameReportsTheLoadsFailureAndWritesNothing)
{
    SweepFaults(
        [&] { HoldFirst(); },
        [&] {
            fileInfo record;
            std::memset(&record, 0xA5, sizeof record);
            const int32_t result = FindEntryByName(second.c_str(), "two.txt", 0, &record);
            if (result != SPI_SUCCESS) {
                EXPECT_EQ(record.position, 0xA5A5A5A5u);
            }
            return result;
        },
        [&](const InjectedFault &fault, int32_t result) {
            if (FailedAsItMust(fault, result)) {
                EXPECT_TRUE(SnapshotCache() == firstLoaded);
            } else {
                EXPECT_TRUE(SnapshotCache() == secondLoaded);
            }
        });
}

TEST_F(DirectoryCacheTest, ArchiveInfoBlockFailuresFreeTheBlock)
{
    // The directory is cached: only the block's allocation and lock can fail.
    SweepFaults(
        [] {},
        [&] {
            HGLOBAL block = reinterpret_cast<HGLOBAL>(uintptr_t{0x5A5A});
            const int32_t result = BuildArchiveInfo(first.c_str(), &block);
            if (result == SPI_SUCCESS) {
                EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, 0u);
                GlobalFree(block);
            } else {
                EXPECT_EQ(block, reinterpret_cast<HGLOBAL>(uintptr_t{0x5A5A}));
            }
            return result;
        },
        [&](const InjectedFault &fault, int32_t result) {
            EXPECT_EQ(result, CodeFor(fault.kind));
            EXPECT_TRUE(SnapshotCache() == firstLoaded);
        });
}

TEST_F(DirectoryCacheTest, SuccessfulLoadReplacesKeyCountAndRecordsTogether)
{
    const LeakCheck leaks;
    ASSERT_EQ(LoadUnderLock(second), SPI_SUCCESS);
    const CacheSnapshot now = SnapshotCache();
    EXPECT_TRUE(now == secondLoaded);
    EXPECT_EQ(now.path, second);
    EXPECT_EQ(now.count, 4u);
    leaks.Verify("(the old array is freed when the new one comes)");
}

TEST_F(DirectoryCacheTest, TheArrayOfACountThatOverflowsIsOutOfMemory)
{
    // Entry sizes of 4: the walk accepts them, and a directory of a little over
    // 4 GiB / 428 entries is a 40 MiB file. The array cannot have a 32-bit size.
    constexpr uint32_t kEntries = 0xFFFFFFFFu / sizeof(fileInfo);
    Bytes archive;
    archive.reserve(size_t{kEntries} * 4 + 5);
    ByteWriter head;
    head.U32(kEntries * 4);
    archive = head.Get();
    for (uint32_t i = 0; i < kEntries; ++i)
        archive.insert(archive.end(), {4, 0, 0, 0});
    archive.push_back(0);
    const std::string path = directory.Write("many.dat", archive);
    EXPECT_EQ(LoadUnderLock(path), SPI_NO_MEMORY);
    EXPECT_TRUE(SnapshotCache() == firstLoaded);
}

TEST_F(DirectoryCacheTest, DetachFreesTheDirectoryAndAttachStartsEmpty)
{
    const int64_t before = PlatformLiveBlocks();
    ReattachModule();
    EXPECT_EQ(PlatformLiveBlocks(), before - 2);  // the records and their index
    const CacheSnapshot empty = SnapshotCache();
    EXPECT_EQ(empty.path, "");
    EXPECT_EQ(empty.count, 0u);
    uint32_t index = 0;
    {
        CacheLockHold hold;
        EXPECT_EQ(EnsureDirectory(""), SPI_SUCCESS);
        EXPECT_EQ(FindEntryByPosition(0, &index), SPI_UNKNOWN_FORMAT);
    }
}

}  // namespace
