// The statically linked module's attach state, and the emulated platform's
// counters, for tests that look inside.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "archive/directory_cache.h"

#include "platform/emulation_control.h"

// Detaches and attaches the module again: an empty cache.
void ReattachModule();

// What the cache holds, to tell whether a call changed it.
struct CacheSnapshot {
    std::string path;
    uint32_t count = 0;
    std::string records;

    bool operator==(const CacheSnapshot &other) const
    {
        return path == other.path && count == other.count && records == other.records;
    }
};

inline CacheSnapshot SnapshotCache()
{
    CacheLockHold hold;
    CacheSnapshot snapshot;
    snapshot.path = directoryCache.archivePath;
    snapshot.count = directoryCache.entryCount;
    if (directoryCache.entries != nullptr)
        snapshot.records.assign(reinterpret_cast<const char *>(directoryCache.entries),
                                directoryCache.entryCount * sizeof(fileInfo));
    return snapshot;
}

// Fails the test when a memory block or file handle is left alive relative
// to the counts at construction.
class LeakCheck {
public:
    LeakCheck() : blocks_(PlatformLiveBlocks()), handles_(PlatformLiveFileHandles()) {}
    void Verify(const char *what = "") const
    {
        EXPECT_EQ(PlatformLiveBlocks(), blocks_) << "memory blocks left alive " << what;
        EXPECT_EQ(PlatformLiveFileHandles(), handles_) << "file handles left open " << what;
    }

private:
    int64_t blocks_;
    int64_t handles_;
};

// Clears faults and the code page after every test that touches them.
class PlatformTest : public testing::Test {
protected:
    void TearDown() override;
};
