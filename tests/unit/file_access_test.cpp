// How often an export call opens and reads its archive: the recognition
// walk, the directory's load and the extraction share the one file the call
// opened, and an uncached listing reads the directory twice at most (the
// walk outside the lock, the load under it).

#include <gtest/gtest.h>

#include <string>

#include "plugin/zelpine.h"
#include "tests/support/fixtures.h"
#include "tests/support/scratch_directory.h"
#include "tests/unit/module_state.h"

namespace {

class FileAccessTest : public PlatformTest {
protected:
    void SetUp() override
    {
        ReattachModule();
        // Entries too small to be images, so that every byte read is the
        // directory's, and enough of them for many windows.
        std::vector<DatEntry> entries;
        for (int i = 0; i < 5000; ++i)
            entries.push_back({"folder/entry" + std::to_string(i) + ".txt", Bytes(1 + i % 50, 'x')});
        entries.push_back({"picture.ipf", BuildLiteralIpf(4, 2, Bytes(8, 0x33))});
        archive = BuildArchive(entries);
        path = directory.Write("archive.dat", archive);
        other = directory.Write("other.dat", BuildArchive({{"o.txt", BytesOf("other")}}));
    }

    // Makes the cache hold another archive, or nothing.
    void Forget(bool keepOther)
    {
        ReattachModule();
        if (keepOther) {
            fileInfo record;
            ASSERT_EQ(GetFileInfo(other.c_str(), 0, "o.txt", 0, &record), SPI_SUCCESS);
        }
    }

    struct Access {
        uint64_t opens;
        uint64_t bytesRead;
    };
    template <typename Call>
    Access Measure(Call call)
    {
        PlatformResetCallCounts();
        EXPECT_EQ(call(), SPI_SUCCESS);
        return Access{PlatformCallCount(PlatformCall::Open), PlatformBytesRead()};
    }

    ScratchDirectory directory;
    Bytes archive;
    std::string path;
    std::string other;
};

TEST_F(FileAccessTest, EachCallOpensItsArchiveOnce)
{
    SpiHandle block = nullptr;
    fileInfo record;
    auto list = [&] {
        const int32_t result = GetArchiveInfo(path.c_str(), 0, 0, &block);
        if (result == SPI_SUCCESS)
            GlobalFree(block);
        return result;
    };
    auto lookUp = [&] { return GetFileInfo(path.c_str(), 0, "picture.BMP", 0, &record); };
    auto extract = [&] {
        const int32_t result = GetFile(path.c_str(), static_cast<int32_t>(record.position), &block,
                                       SPI_FLAG_OUTPUT_TO_MEMORY, nullptr, 0);
        if (result == SPI_SUCCESS)
            GlobalFree(block);
        return result;
    };
    for (bool keepOther : {false, true}) {
        SCOPED_TRACE(keepOther ? "another archive cached" : "nothing cached");
        Forget(keepOther);
        EXPECT_EQ(Measure(list).opens, 1u) << "uncached listing";
        EXPECT_EQ(Measure(list).opens, 1u) << "cached listing";
        Forget(keepOther);
        EXPECT_EQ(Measure(lookUp).opens, 1u) << "uncached lookup";
        EXPECT_EQ(Measure(lookUp).opens, 0u) << "cached lookup";
        Forget(keepOther);
        ASSERT_EQ(lookUp(), SPI_SUCCESS);
        Forget(keepOther);
        EXPECT_EQ(Measure(extract).opens, 1u) << "uncached extraction";
        EXPECT_EQ(Measure(extract).opens, 1u) << "cached extraction";
    }
}

TEST_F(FileAccessTest, AnUncachedListingReadsTheDirectoryTwiceAtMost)
{
    SpiHandle block = nullptr;
    const Access access = Measure([&] {
        const int32_t result = GetArchiveInfo(path.c_str(), 0, 0, &block);
        if (result == SPI_SUCCESS)
            GlobalFree(block);
        return result;
    });
    // The windows read a little beyond the directory, into the small data
    // behind it, and the picture's head is sniffed: both are far less than
    // another pass over the directory.
    const uint64_t directoryBytes = uint64_t{archive[0]} | uint64_t{archive[1]} << 8 | uint64_t{archive[2]} << 16 |
                                    uint64_t{archive[3]} << 24;
    EXPECT_LE(access.bytesRead, 2 * (4 + directoryBytes) + (archive.size() - directoryBytes));
    EXPECT_GE(access.bytesRead, 2 * directoryBytes);
}

}  // namespace
