// The module linked in statically: attached before the tests as a loader
// would, detached after them.

#include <gtest/gtest.h>

#include <cstring>

#include "archive/archive_file.h"
#include "archive/directory_cache.h"
#include "plugin/module_entry.h"
#include "plugin/records.h"
#include "tests/unit/module_state.h"

// Detaching comes first, so the attach starts from a module that has been torn down.
void ReattachModule()
{
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
}

// Finds the cached directory from outside: a candidate that can be listed without reaching the
// failing open must have come from the cache. The first such candidate ends the search; if there
// is none, the snapshot comes back as it was constructed.
CacheSnapshot SnapshotCache(const std::vector<CachePath> &candidates)
{
    CacheSnapshot snapshot;
    for (const CachePath &candidate : candidates) {
        const std::string &path = candidate.path;
        // Widens byte by byte, so the wide path names the same file as long as the path is ASCII.
        const std::u16string widePath(path.begin(), path.end());
        // A load would open the file first; that open fails, and a failed
        // load leaves the cache as it was.
        PlatformInjectFault(PlatformCall::Open, 1);
        ArchiveFile file = candidate.wide ? ArchiveFile(reinterpret_cast<const WCHAR *>(widePath.c_str()))
                                          : ArchiveFile(path.c_str());
        HGLOBAL block = nullptr;
        const int32_t result = BuildArchiveInfo(&file, kFileInfoForm, &block);
        // True when the listing reached the injected open failure, which means this candidate was
        // not cached.
        const bool opened = PlatformFaultFired();
        PlatformClearFault();
        if (opened)
            continue;
        EXPECT_EQ(result, SPI_SUCCESS) << "the cached directory of " << path << " cannot be listed";
        if (result == SPI_SUCCESS) {
            snapshot.key = candidate;
            // The block ends with a terminating record, left out here so that the snapshot holds
            // just the entries' records.
            const size_t size = GlobalSize(block) - sizeof(fileInfo);
            snapshot.records.assign(static_cast<const char *>(GlobalLock(block)), size);
            GlobalUnlock(block);
            GlobalFree(block);
        }
        break;
    }
    return snapshot;
}

std::vector<fileInfo> RecordsOf(const LoadedDirectory &directory)
{
    std::vector<fileInfo> records(directory.count);
    if (records.empty())
        return records;
    // Clears padding as well as fields, because RecordBytes exposes the records as raw bytes and
    // stray padding would make equal records differ.
    std::memset(records.data(), 0, records.size() * sizeof(fileInfo));
    kFileInfoForm.fill(reinterpret_cast<uint8_t *>(records.data()), directory, 0, directory.count);
    return records;
}

std::string RecordBytes(const std::vector<fileInfo> &records)
{
    return std::string(reinterpret_cast<const char *>(records.data()), records.size() * sizeof(fileInfo));
}

// Fault, allocation fill and code page are settings shared by the whole process; putting them back
// keeps one test from changing the next.
void PlatformTest::TearDown()
{
    PlatformClearFault();
    PlatformSetAllocationFill(-1);
    PlatformSetAnsiCodePage(1252);
}

namespace {

class AttachedModule : public testing::Environment {
public:
    void SetUp() override { DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr); }
    void TearDown() override { DllMain(nullptr, DLL_PROCESS_DETACH, nullptr); }
};

}  // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    // GoogleTest takes ownership of the environment and deletes it, so it must come from new and
    // not be deleted here.
    testing::AddGlobalTestEnvironment(new AttachedModule);
    return RUN_ALL_TESTS();
}
