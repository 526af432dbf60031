// Extracting an entry when the platform fails at any step: the right code,
// nothing handed over, nothing left behind, the cache whole.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archive/directory_cache.h"
#include "archive/extraction.h"
#include "plugin/zelpine.h"
#include "tests/support/fixtures.h"
#include "tests/support/scratch_directory.h"
#include "tests/unit/fault_sweep.h"
#include "tests/unit/module_state.h"

namespace {

HGLOBAL const kUntouched = reinterpret_cast<HGLOBAL>(uintptr_t{0x5A5A});

std::string CachedPath()
{
    CacheLockHold hold;
    return directoryCache.archivePath;
}

uint32_t PositionOf(const std::string &path, const char *name)
{
    fileInfo record;
    EXPECT_EQ(FindEntryByName(path.c_str(), name, 0, &record), SPI_SUCCESS);
    return record.position;
}

class ExtractionFaultTest : public PlatformTest {
protected:
    void SetUp() override
    {
        ReattachModule();
        IpfFixture picture;
        picture.width = 7;
        picture.height = 5;
        picture.presenceMask[0] = 0x80;
        picture.triples = {1, 2, 3};
        picture.stream = {0x30, 0x00, 0x21, 0x05, 0x10, 0x00, 0x08};
        other = directory.Write("other.dat", BuildArchive({{"o.txt", BytesOf("other")}}));
        path = directory.Write("x.dat", BuildArchive({{"plain.txt", Bytes(300, 'p')},
                                                      {"picture.ipf", BuildIpfEntry(picture)}}));
        plainPosition = PositionOf(path, "plain.txt");
        imagePosition = PositionOf(path, "picture.BMP");
        plainBytes = Run(plainPosition);
        imageBytes = Run(imagePosition);
        ASSERT_EQ(plainBytes.size(), 300u);
        ASSERT_EQ(imageBytes.size(), 8u * 5 + 1078);
    }

    // Extracts into `delivered`; on failure the handle must stay untouched.
    int32_t Extract(uint32_t position)
    {
        delivered = kUntouched;
        const int32_t result = ExtractEntry(path.c_str(), position, &delivered);
        if (result != SPI_SUCCESS) {
            EXPECT_EQ(delivered, kUntouched) << "handle written on failure";
        }
        return result;
    }

    // The host's side, outside any injected fault: the bytes, the block freed.
    std::string TakeDelivered()
    {
        EXPECT_EQ(GlobalFlags(delivered) & GMEM_LOCKCOUNT, 0u);
        const std::string bytes(static_cast<const char *>(GlobalLock(delivered)), GlobalSize(delivered));
        GlobalUnlock(delivered);
        GlobalFree(delivered);
        delivered = kUntouched;
        return bytes;
    }

    // Frees what an earlier run delivered and nobody took.
    void DropDelivered()
    {
        if (delivered != kUntouched)
            TakeDelivered();
    }

    void TearDown() override
    {
        DropDelivered();
        PlatformTest::TearDown();
    }

    std::string Run(uint32_t position)
    {
        return Extract(position) == SPI_SUCCESS ? TakeDelivered() : std::string();
    }

    void Hold(const std::string &archive)
    {
        fileInfo record;
        FindEntryByName(archive.c_str(), "", 0, &record);
        ASSERT_EQ(CachedPath(), archive);
    }

    ScratchDirectory directory;
    std::string path;
    std::string other;
    uint32_t plainPosition = 0;
    uint32_t imagePosition = 0;
    std::string plainBytes;
    std::string imageBytes;
    HGLOBAL delivered = kUntouched;
};

TEST_F(ExtractionFaultTest, EveryFailingStepOfACachedExtraction)
{
    for (bool image : {false, true}) {
        SCOPED_TRACE(image ? "image entry" : "plain entry");
        const uint32_t position = image ? imagePosition : plainPosition;
        const int fired = SweepFaults(
            [&] {
                DropDelivered();
                Hold(path);
            },
            [&] { return Extract(position); },
            [&](const InjectedFault &fault, int32_t result) {
                if (!FailedAsItMust(fault, result)) {
                    EXPECT_EQ(TakeDelivered(), image ? imageBytes : plainBytes);
                }
                EXPECT_EQ(CachedPath(), path);
            });
        // Plain: block, lock, open, seek, and the read failing or coming up
        // short. Image: the read is of the stored bytes into their own
        // block, and the pixel scratch follows.
        EXPECT_EQ(fired, image ? 8 : 6);
    }
}

TEST_F(ExtractionFaultTest, AFailureAfterTheLoadKeepsTheNewDirectory)
{
    SweepFaults(
        [&] {
            DropDelivered();
            Hold(other);
        },
        [&] { return Extract(imagePosition); },
        [&](const InjectedFault &fault, int32_t result) {
            if (!FailedAsItMust(fault, result)) {
                EXPECT_EQ(TakeDelivered(), imageBytes);
            }
            // Either the load failed and the old archive stays, or the load
            // succeeded and a later step failed: the new one stays.
            const std::string cached = CachedPath();
            EXPECT_TRUE(cached == other || cached == path) << cached;
        });
}

}  // namespace
