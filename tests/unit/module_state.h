// The statically linked module's attach state, what its cache holds as its
// own calls reveal it, and the emulated platform's counters, for tests that
// look inside.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/directory_loader.h"
#include "platform/emulation_control.h"
#include "plugin/zelpine.h"

// Detaches and attaches the module again: an empty cache.
void ReattachModule();

// A path a test uses, as the ANSI form or the wide form passes it (the
// scratch folders' paths are ASCII, so the wide form is the same characters).
struct CachePath {
    CachePath(std::string path_, bool wide_ = false) : path(std::move(path_)), wide(wide_) {}
    std::string path;
    bool wide;
    bool operator==(const CachePath &other) const { return path == other.path && wide == other.wide; }
};

// What the cache holds: which of the paths a test uses is its key (an empty
// path for none of them), and the records it lists for it.
struct CacheSnapshot {
    CachePath key{""};
    std::string records;  // the listing's records, without the terminating one

    bool operator==(const CacheSnapshot &other) const { return key == other.key && records == other.records; }
};

// Found out through the module's own calls, without touching any file: a
// lookup that would have to open its archive is not the cached one.
CacheSnapshot SnapshotCache(const std::vector<CachePath> &candidates);

// The host's records of a loaded directory, in directory order.
std::vector<fileInfo> RecordsOf(const LoadedDirectory &directory);
std::string RecordBytes(const std::vector<fileInfo> &records);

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
