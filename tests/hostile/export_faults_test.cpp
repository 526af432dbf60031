// Every export a host calls, with each platform call it makes failing in
// turn, and each read also coming up one byte short: from an empty cache,
// from the archive cached, and from another archive cached. A fault fails
// the call with the code of the step that failed, or (a short read ahead)
// changes nothing the host sees; the host's variable is written only on success; the cache
// holds what it held or the whole new directory; no block or handle is left.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "archive/directory_cache.h"
#include "plugin/zelpine.h"
#include "tests/support/fixtures.h"
#include "tests/support/scratch_directory.h"
#include "tests/unit/fault_sweep.h"
#include "tests/unit/module_state.h"

namespace {

HGLOBAL const kUntouched = reinterpret_cast<HGLOBAL>(uintptr_t{0x5A5A});

enum class CacheBefore { Empty, Archive, OtherArchive };
enum class Call { List, LookUp, ExtractPlain, ExtractImage };

struct Scenario {
    const char *name;
    CacheBefore before;
    Call call;
};

const Scenario kScenarios[] = {
    {"list, cached", CacheBefore::Archive, Call::List},
    {"look up, cached", CacheBefore::Archive, Call::LookUp},
    {"extract a plain entry, cached", CacheBefore::Archive, Call::ExtractPlain},
    {"extract an image entry, cached", CacheBefore::Archive, Call::ExtractImage},
    {"first load: list", CacheBefore::Empty, Call::List},
    {"first load: look up", CacheBefore::Empty, Call::LookUp},
    {"first load: extract a plain entry", CacheBefore::Empty, Call::ExtractPlain},
    {"first load: extract an image entry", CacheBefore::Empty, Call::ExtractImage},
    {"reload from another archive: list", CacheBefore::OtherArchive, Call::List},
    {"reload from another archive: look up", CacheBefore::OtherArchive, Call::LookUp},
    {"reload from another archive: extract a plain entry", CacheBefore::OtherArchive, Call::ExtractPlain},
    {"reload from another archive: extract an image entry", CacheBefore::OtherArchive, Call::ExtractImage},
};

// What the host sees of one call.
struct Outcome {
    int32_t result = 0;
    bool written = false;   // the handle or the record
    std::string delivered;  // the block's bytes, or the record's
};

Bytes Picture(uint16_t width, uint16_t height, uint8_t base)
{
    IpfFixture picture;
    picture.width = width;
    picture.height = height;
    picture.presenceMask[0] = 0xC0;
    picture.triples = {1, 2, 3, 4, 5, 6};
    for (int i = 0; i < width * height; ++i)
        picture.stream.push_back(static_cast<uint8_t>(base + 0x10 + i % 7));
    return BuildIpfEntry(picture);
}

class ExportFaultTest : public PlatformTest {
protected:
    void SetUp() override
    {
        ReattachModule();
        PlatformSetAllocationFill(0xA5);  // left-over bytes must not pass for written ones
        archive = directory.Write("archive.dat",
                                  BuildArchive({{"plain.txt", Bytes(300, 'p')},
                                                {"bg/picture.ipf", Picture(7, 5, 0x20)},
                                                {"notes/read me", BytesOf("a few words")},
                                                {"second.ipf", Picture(4, 4, 0x40)}}));
        other = directory.Write("other.dat", BuildArchive({{"o.txt", BytesOf("other")}}));
        // What the cache keeps alive while it holds each archive.
        Hold(CacheBefore::OtherArchive);
        otherLoaded = SnapshotCache();
        blocksHoldingOther = PlatformLiveBlocks();
        Hold(CacheBefore::Archive);
        archiveLoaded = SnapshotCache();
        blocksHoldingArchive = PlatformLiveBlocks();
        ASSERT_EQ(archiveLoaded.count, 4u);
        fileInfo records[4];
        std::memcpy(records, archiveLoaded.records.data(), sizeof records);
        plainPosition = records[0].position;
        imagePosition = records[1].position;
        ASSERT_NE(records[1].compsize, records[1].filesize) << "the picture must be an image entry";

        // The calls of the recognition walk that GetArchiveInfo makes first.
        PlatformResetCallCounts();
        ASSERT_EQ(IsSupported(archive.c_str(), 0), 1);
        for (int kind = 0; kind < 6; ++kind)
            walkCalls[kind] = PlatformCallCount(static_cast<PlatformCall>(kind));
    }

    void TearDown() override
    {
        ReleasePending();
        PlatformTest::TearDown();
    }

    void Hold(CacheBefore before)
    {
        ReleasePending();
        if (before == CacheBefore::Empty) {
            ReattachModule();
            return;
        }
        const std::string &path = before == CacheBefore::Archive ? archive : other;
        if (SnapshotCache().path != path) {
            fileInfo ignored;
            FindEntryByName(path.c_str(), "", 0, &ignored);
        }
        ASSERT_EQ(SnapshotCache().path, path);
    }

    // The export, as a host calls it. What it hands over is taken in Take,
    // after the fault is cleared: the host's own GlobalLock must not fail.
    int32_t Run(Call call)
    {
        pending = kUntouched;
        std::memset(&record, 0xA5, sizeof record);
        switch (call) {
        case Call::List:
            return GetArchiveInfo(archive.c_str(), 0, 0, &pending);
        case Call::LookUp:
            return GetFileInfo(archive.c_str(), 0, "PLAIN.TXT", SPI_FLAG_IGNORE_CASE, &record);
        case Call::ExtractPlain:
            return GetFile(archive.c_str(), static_cast<int32_t>(plainPosition), &pending,
                           SPI_FLAG_OUTPUT_TO_MEMORY, nullptr, 0);
        case Call::ExtractImage:
            return GetFile(archive.c_str(), static_cast<int32_t>(imagePosition), &pending,
                           SPI_FLAG_OUTPUT_TO_MEMORY, nullptr, 0);
        }
        return SPI_NO_FUNCTION;
    }

    Outcome Take(Call call, int32_t result)
    {
        Outcome outcome;
        outcome.result = result;
        if (call == Call::LookUp) {
            fileInfo untouched;
            std::memset(&untouched, 0xA5, sizeof untouched);
            outcome.written = std::memcmp(&record, &untouched, sizeof untouched) != 0;
            if (outcome.written)
                outcome.delivered.assign(reinterpret_cast<const char *>(&record), sizeof record);
            return outcome;
        }
        outcome.written = pending != kUntouched;
        if (outcome.written) {
            EXPECT_EQ(GlobalFlags(pending) & GMEM_LOCKCOUNT, 0u) << "block handed over locked";
            const auto *bytes = static_cast<const char *>(GlobalLock(pending));
            if (bytes != nullptr)
                outcome.delivered.assign(bytes, GlobalSize(pending));
            ReleasePending();
        }
        return outcome;
    }

    void ReleasePending()
    {
        if (pending != kUntouched) {
            for (UINT locks = GlobalFlags(pending) & GMEM_LOCKCOUNT; locks > 0; --locks)
                GlobalUnlock(pending);
            GlobalFree(pending);
        }
        pending = kUntouched;
    }

    // Whether the fault that fired was about the block a listing hands over,
    // made while the directory loads.
    bool IsListingBlockMadeAhead(const Scenario &scenario, const InjectedFault &fault) const
    {
        const PlatformFaultedBlock block = PlatformFaultedBlockOf();
        return scenario.call == Call::List && scenario.before != CacheBefore::Archive &&
               (fault.kind == PlatformCall::Allocate || fault.kind == PlatformCall::Lock) && block.movable &&
               block.bytes == (archiveLoaded.count + 1) * sizeof(fileInfo);
    }

    // The code the failing call asks for: GetArchiveInfo's own walk reports
    // every failure as an unknown format.
    int32_t ExpectedCode(Call call, const InjectedFault &fault) const
    {
        if (call == Call::List && fault.nth <= walkCalls[static_cast<int>(fault.kind)])
            return SPI_UNKNOWN_FORMAT;
        return CodeFor(fault.kind);
    }

    ScratchDirectory directory;
    std::string archive;
    std::string other;
    CacheSnapshot archiveLoaded;
    CacheSnapshot otherLoaded;
    uint32_t plainPosition = 0;
    uint32_t imagePosition = 0;
    uint64_t walkCalls[6] = {};
    int64_t blocksHoldingArchive = 0;
    int64_t blocksHoldingOther = 0;
    HGLOBAL pending = kUntouched;
    fileInfo record{};
};

TEST_F(ExportFaultTest, EveryFailingPlatformCallOfEveryExport)
{
    int totalFired = 0;
    int totalAbsorbed = 0;
    for (const Scenario &scenario : kScenarios) {
        SCOPED_TRACE(scenario.name);
        Hold(scenario.before);
        const CacheSnapshot before = SnapshotCache();
        const Outcome faultFree = Take(scenario.call, Run(scenario.call));
        ASSERT_EQ(faultFree.result, SPI_SUCCESS);
        ASSERT_TRUE(faultFree.written);
        ASSERT_TRUE(SnapshotCache() == archiveLoaded);

        int absorbed = 0;
        const int fired = SweepFaults(
            [&] { Hold(scenario.before); },
            [&] { return Run(scenario.call); },
            [&](const InjectedFault &fault, int32_t result) {
                const Outcome outcome = Take(scenario.call, result);
                if (result == SPI_SUCCESS) {
                    // Only work done ahead can fail and do no harm: a read
                    // ahead that came up short, or the host's block that a
                    // listing's load makes early and the listing makes again
                    // after it. The host then sees what it sees without a fault.
                    EXPECT_TRUE(fault.mode == PlatformFault::ShortRead || IsListingBlockMadeAhead(scenario, fault))
                        << "a failed call went unnoticed";
                    ++absorbed;
                    std::printf("  absorbed: %s\n", Describe(fault).c_str());
                    EXPECT_EQ(outcome.delivered, faultFree.delivered) << "a fault changed what was delivered";
                } else {
                    EXPECT_EQ(result, ExpectedCode(scenario.call, fault));
                    EXPECT_FALSE(outcome.written) << "the host's variable was written on failure";
                }
                const CacheSnapshot after = SnapshotCache();
                EXPECT_TRUE(after == before || after == archiveLoaded) << "the cache is half-changed";
                // Left alive: what the cache keeps for its directory, and nothing else.
                EXPECT_EQ(PlatformLiveBlocks(), after.path.empty()   ? 0
                                                 : after == otherLoaded ? blocksHoldingOther
                                                                        : blocksHoldingArchive);
                EXPECT_EQ(PlatformLiveFileHandles(), 0);
                if (scenario.before == CacheBefore::Empty)
                    ReattachModule();  // as it was, for the sweep's own count
            });
        std::printf("%-52s %4d faults injected, %3d absorbed, the rest failed with the right code\n",
                    scenario.name, fired, absorbed);
        if (scenario.call != Call::LookUp || scenario.before != CacheBefore::Archive) {
            EXPECT_GT(fired, 0) << "the scenario makes no platform call";
        }
        totalFired += fired;
        totalAbsorbed += absorbed;
    }
    std::printf("all exports: %d faults injected and survived (%d absorbed)\n", totalFired, totalAbsorbed);
}

}  // namespace
