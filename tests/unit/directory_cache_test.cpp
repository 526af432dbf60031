// The cache's states and its key: nothing cached, holding one archive, a
// load that fails keeping what was there, a load that succeeds replacing
// it whole, attach and detach.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archive/archive_file.h"
#include "archive/directory_cache.h"
#include "plugin/records.h"
#include "plugin/zelpine.h"
#include "tests/support/fixtures.h"
#include "tests/support/scratch_directory.h"
#include "tests/unit/module_state.h"

namespace {

int32_t LookUp(const std::string &path, const char *name, fileInfo *record, bool ignoreCase = false)
{
    ArchiveFile file(path.c_str());
    return FindEntryByName(&file, name, ignoreCase, kFileInfoForm, record);
}

class DirectoryCacheTest : public PlatformTest {
protected:
    void SetUp() override
    {
        ReattachModule();
        first = directory.Write("first.dat", BuildArchive({{"a.txt", BytesOf("first archive")}}));
        second = directory.Write("second.dat", BuildArchive({{"one.ipf", BuildLiteralIpf(4, 2, Bytes(8, 0x33))},
                                                             {"two.txt", Bytes(120, 't')},
                                                             {"dir/two.txt", BytesOf("again")}}));
    }

    CacheSnapshot Snapshot() const { return SnapshotCache({first, second}); }

    // The opens of the file that a lookup makes.
    uint64_t OpensOf(const std::string &path, const char *name, int32_t *result)
    {
        PlatformResetCallCounts();
        fileInfo record;
        *result = LookUp(path, name, &record);
        return PlatformCallCount(PlatformCall::Open);
    }

    ScratchDirectory directory;
    std::string first;
    std::string second;
};

TEST_F(DirectoryCacheTest, NothingCachedIsNoKeyButTheEmptyPathStillHasNoEntries)
{
    EXPECT_EQ(Snapshot().key.path, "");
    // With nothing cached, an empty path finds no entry and touches no file.
    int32_t result = SPI_SUCCESS;
    EXPECT_EQ(OpensOf("", "", &result), 0u);
    EXPECT_EQ(result, SPI_UNKNOWN_FORMAT);
    {
        CacheLockHold hold;
        DirectoryEntry entry;
        EXPECT_EQ(FindEntryByPosition(0, &entry), SPI_UNKNOWN_FORMAT);
    }
    // Once an archive is cached, the empty path is another key: its load fails.
    fileInfo record;
    ASSERT_EQ(LookUp(first, "a.txt", &record), SPI_SUCCESS);
    OpensOf("", "a.txt", &result);
    EXPECT_EQ(result, SPI_FILE_READ_ERROR);
    EXPECT_EQ(Snapshot().key.path, first);
}

TEST_F(DirectoryCacheTest, TheKeyIsThePathExactlyAsWritten)
{
    fileInfo record;
    ASSERT_EQ(LookUp(first, "a.txt", &record), SPI_SUCCESS);
    int32_t result = SPI_UNKNOWN_FORMAT;
    EXPECT_EQ(OpensOf(first, "a.txt", &result), 0u) << "the cached archive was read again";
    EXPECT_EQ(result, SPI_SUCCESS);
    // The same file under another spelling is another key.
    const std::string spelledOtherwise = directory.Path() + "/./first.dat";
    EXPECT_EQ(OpensOf(spelledOtherwise, "a.txt", &result), 1u);
    EXPECT_EQ(result, SPI_SUCCESS);
    EXPECT_EQ(OpensOf(first, "a.txt", &result), 1u);
}

TEST_F(DirectoryCacheTest, AFailedLoadKeepsTheCachedArchive)
{
    fileInfo record;
    ASSERT_EQ(LookUp(first, "a.txt", &record), SPI_SUCCESS);
    const CacheSnapshot before = Snapshot();
    EXPECT_EQ(LookUp(directory.PathOf("missing.dat"), "a.txt", &record), SPI_FILE_READ_ERROR);
    EXPECT_TRUE(Snapshot() == before);
    const std::string notAnArchive = directory.Write("text.dat", BytesOf("no directory here"));
    EXPECT_EQ(LookUp(notAnArchive, "a.txt", &record), SPI_UNKNOWN_FORMAT);
    EXPECT_TRUE(Snapshot() == before);
}

TEST_F(DirectoryCacheTest, ALoadReplacesTheDirectoryWholeAndFreesTheOldOne)
{
    fileInfo record;
    ASSERT_EQ(LookUp(first, "a.txt", &record), SPI_SUCCESS);
    const int64_t holdingFirst = PlatformLiveBlocks();
    // Each load replaces the directory before: holding the first archive
    // again, as much is alive as when it was first loaded.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(LookUp(second, "two.txt", &record), SPI_SUCCESS);
        ASSERT_EQ(LookUp(first, "a.txt", &record), SPI_SUCCESS);
        EXPECT_EQ(PlatformLiveBlocks(), holdingFirst) << "a replaced directory's blocks are left alive";
    }
    ASSERT_EQ(LookUp(second, "two.txt", &record), SPI_SUCCESS);
    const CacheSnapshot now = Snapshot();
    EXPECT_EQ(now.key.path, second);
    ASSERT_EQ(now.records.size(), 3 * sizeof(fileInfo));
    // The first record of a repeated name, in either letter case.
    EXPECT_STREQ(record.filename, "two.txt");
    EXPECT_EQ(record.compsize, 120u);
    ASSERT_EQ(LookUp(second, "TWO.TXT", &record, true), SPI_SUCCESS);
    EXPECT_EQ(record.compsize, 120u);
    EXPECT_EQ(LookUp(second, "TWO.TXT", &record), SPI_UNKNOWN_FORMAT);
}

TEST_F(DirectoryCacheTest, AKeyLongerThanTheCacheHoldsIsRefusedBeforeTheFileIsTouched)
{
    // 263 characters fit with the NUL; 264 do not, whatever the file.
    std::string longPath = directory.Path() + "/";
    longPath += std::string(263 - longPath.size() - 4, 'n') + ".dat";
    ASSERT_EQ(longPath.size(), 263u);
    const Bytes archive = BuildArchive({{"a.txt", BytesOf("long")}});
    directory.Write(longPath.substr(directory.Path().size() + 1), archive);
    int32_t result = SPI_UNKNOWN_FORMAT;
    EXPECT_EQ(OpensOf(longPath, "a.txt", &result), 1u);
    EXPECT_EQ(result, SPI_SUCCESS);
    const std::string longer = directory.Path() + "/" + longPath.substr(directory.Path().size());
    ASSERT_EQ(longer.size(), 264u);
    EXPECT_EQ(OpensOf(longer, "a.txt", &result), 0u);
    EXPECT_EQ(result, SPI_FILE_READ_ERROR);
    EXPECT_EQ(Snapshot().key.path, "") << "neither test archive is cached";
}

TEST_F(DirectoryCacheTest, DetachFreesTheDirectoryAndAttachStartsEmpty)
{
    const int64_t empty = PlatformLiveBlocks();
    fileInfo record;
    ASSERT_EQ(LookUp(second, "two.txt", &record), SPI_SUCCESS);
    EXPECT_GT(PlatformLiveBlocks(), empty);
    ReattachModule();
    EXPECT_EQ(PlatformLiveBlocks(), empty);
    EXPECT_EQ(Snapshot().key.path, "");
}

}  // namespace

namespace {

// The path as the wide form passes it (the scratch folders' paths are ASCII).
std::u16string Wide(const std::string &ascii) { return std::u16string(ascii.begin(), ascii.end()); }

int32_t LookUpWide(const std::u16string &path, const std::u16string &name, fileInfoW *record, bool ignoreCase = false)
{
    ArchiveFile file(reinterpret_cast<const WCHAR *>(path.c_str()));
    return FindEntryByWideName(&file, reinterpret_cast<const WCHAR *>(name.c_str()), ignoreCase, kFileInfoWForm, record);
}

TEST_F(DirectoryCacheTest, TheKeyKeepsItsFormAndTheFormsNeverMatch)
{
    fileInfo record;
    fileInfoW wide;
    int32_t result = SPI_UNKNOWN_FORMAT;
    auto opensOfWide = [&](const std::string &path, const std::u16string &name) {
        PlatformResetCallCounts();
        result = LookUpWide(Wide(path), name, &wide);
        return PlatformCallCount(PlatformCall::Open);
    };
    ASSERT_EQ(LookUp(first, "a.txt", &record), SPI_SUCCESS);
    EXPECT_EQ(opensOfWide(first, u"a.txt"), 1u) << "the wide path matched the ANSI key";
    EXPECT_EQ(result, SPI_SUCCESS);
    EXPECT_EQ(opensOfWide(first, u"a.txt"), 0u) << "the wide key was not kept";
    EXPECT_EQ(OpensOf(first, "a.txt", &result), 1u) << "the ANSI path matched the wide key";
    EXPECT_EQ(result, SPI_SUCCESS);
    // Both forms describe the entry alike.
    ASSERT_EQ(LookUpWide(Wide(first), u"A.TXT", &wide, true), SPI_SUCCESS);
    EXPECT_EQ(std::memcmp(wide.method, record.method, sizeof record.method), 0);
    EXPECT_EQ(wide.position, record.position);
    EXPECT_EQ(wide.compsize, record.compsize);
    EXPECT_EQ(wide.filesize, record.filesize);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(wide.filename)), u"a.txt");
}

// Keys that differ in their last character alone name other archives, in
// either form: each lookup loads its own file and finds its own entry.
TEST_F(DirectoryCacheTest, KeysThatDifferOnlyInTheirLastCharacterAreOtherArchives)
{
    const std::string pathA = directory.Write("last-a", BuildArchive({{"only-a.txt", BytesOf("a")}}));
    const std::string pathB = directory.Write("last-b", BuildArchive({{"only-b.txt", BytesOf("b")}}));
    fileInfo record;
    fileInfoW wide;
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(LookUp(pathA, "only-a.txt", &record), SPI_SUCCESS);
        EXPECT_EQ(LookUp(pathB, "only-b.txt", &record), SPI_SUCCESS) << "the key of last-a answered for last-b";
        EXPECT_EQ(LookUpWide(Wide(pathA), u"only-a.txt", &wide), SPI_SUCCESS);
        EXPECT_EQ(LookUpWide(Wide(pathB), u"only-b.txt", &wide), SPI_SUCCESS)
            << "the wide key of last-a answered for last-b";
    }
}

TEST_F(DirectoryCacheTest, WidePathsKeepTheLimitsOfAnsiOnes)
{
    fileInfoW wide;
    // With nothing cached the empty wide path has no entries, and no file is touched.
    PlatformResetCallCounts();
    EXPECT_EQ(LookUpWide(u"", u"", &wide), SPI_UNKNOWN_FORMAT);
    EXPECT_EQ(PlatformCallCount(PlatformCall::Open), 0u);
    // 263 units fit with the NUL; 264 do not, whatever the file.
    std::string longPath = directory.Path() + "/";
    longPath += std::string(263 - longPath.size() - 4, 'w') + ".dat";
    directory.Write(longPath.substr(directory.Path().size() + 1), BuildArchive({{"a.txt", BytesOf("long")}}));
    EXPECT_EQ(LookUpWide(Wide(longPath), u"a.txt", &wide), SPI_SUCCESS);
    const std::string longer = directory.Path() + "/" + longPath.substr(directory.Path().size());
    ASSERT_EQ(longer.size(), 264u);
    PlatformResetCallCounts();
    EXPECT_EQ(LookUpWide(Wide(longer), u"a.txt", &wide), SPI_FILE_READ_ERROR);
    EXPECT_EQ(PlatformCallCount(PlatformCall::Open), 0u);
}

TEST_F(DirectoryCacheTest, TheWideNamesAreMadeOnceAndGoWithTheirDirectory)
{
    fileInfoW wide;
    fileInfo record;
    const int64_t empty = PlatformLiveBlocks();
    ASSERT_EQ(LookUp(second, "two.txt", &record), SPI_SUCCESS);
    const int64_t narrowOnly = PlatformLiveBlocks();
    ASSERT_EQ(LookUpWide(Wide(second), u"two.txt", &wide), SPI_SUCCESS);
    EXPECT_EQ(wide.compsize, 120u) << "not the first entry of the name";
    const int64_t withWide = PlatformLiveBlocks();
    EXPECT_GT(withWide, narrowOnly);
    ASSERT_EQ(LookUpWide(Wide(second), u"ONE.bmp", &wide, true), SPI_SUCCESS);
    EXPECT_EQ(PlatformLiveBlocks(), withWide) << "the wide names were made again";
    EXPECT_EQ(LookUpWide(Wide(second), u"ONE.bmp", &wide), SPI_UNKNOWN_FORMAT);
    ASSERT_EQ(LookUp(first, "a.txt", &record), SPI_SUCCESS);
    ReattachModule();
    EXPECT_EQ(PlatformLiveBlocks(), empty);
}

}  // namespace
