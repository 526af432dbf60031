// Every export a host calls, with each platform call it makes failing in
// turn, and each read also coming up one byte short. The table's rows are
// the calls, its columns what the cache holds before: nothing, the archive
// itself, or another archive. Each fault is judged by what the host and the
// module are left with: the code of the step that failed and the host's
// variable untouched, or (work done ahead or for speed alone failing)
// exactly what the host gets without a fault; either way the cache holds what it held or the
// whole new directory, and nothing else is left alive.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/zelpine.h"
#include "tests/support/fixtures.h"
#include "tests/support/scratch_directory.h"
#include "tests/unit/fault_sweep.h"
#include "tests/unit/module_state.h"

namespace {

HGLOBAL const kUntouched = reinterpret_cast<HGLOBAL>(uintptr_t{0x5A5A});

enum class CacheBefore { Empty, Archive, ArchiveByWidePath, OtherArchive };
enum class Call { List, ListWide, LookUp, LookUpIgnoringCase, LookUpWide, ExtractPlain, ExtractImage, ExtractImageWide };

const struct {
    CacheBefore before;
    const char *name;
} kColumns[] = {
    {CacheBefore::Empty, "nothing cached"},
    {CacheBefore::Archive, "the archive cached"},
    {CacheBefore::ArchiveByWidePath, "the archive cached by its wide path"},
    {CacheBefore::OtherArchive, "another archive cached"},
};

const struct {
    Call call;
    const char *name;
    bool wide;  // the call names the archive by its wide path
} kRows[] = {
    {Call::List, "list", false},
    {Call::ListWide, "list, wide", true},
    {Call::LookUp, "look up", false},
    {Call::LookUpIgnoringCase, "look up in either case", false},
    {Call::LookUpWide, "look up in either case, wide", true},
    {Call::ExtractPlain, "extract a plain entry", false},
    {Call::ExtractImage, "extract an image entry", false},
    {Call::ExtractImageWide, "extract an image entry, wide", true},
};

bool IsLookUp(Call call) { return call == Call::LookUp || call == Call::LookUpIgnoringCase || call == Call::LookUpWide; }
bool IsListing(Call call) { return call == Call::List || call == Call::ListWide; }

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
        // Several entries, images among them, their data out of directory
        // order, so that faults meet the first entry, later ones, every read
        // of the sniff and the position table.
        archive = directory.Write("archive.dat",
                                  BuildArchive({{"plain.txt", Bytes(300, 'p')},
                                                {"bg/picture.ipf", Picture(7, 5, 0x20)},
                                                {"notes/read me", BytesOf("a few words")},
                                                {"second.ipf", Picture(4, 4, 0x40)}}));
        other = directory.Write("other.dat", BuildArchive({{"o.txt", BytesOf("other")}}));
        wideArchive.assign(archive.begin(), archive.end());
        candidates = {CachePath(archive), CachePath(archive, true), CachePath(other)};
        Hold(CacheBefore::Archive);
        archiveLoaded = SnapshotCache(candidates);
        ASSERT_EQ(archiveLoaded.records.size(), 4 * sizeof(fileInfo));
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
        const CachePath key = before == CacheBefore::OtherArchive ? CachePath(other)
                                                                  : CachePath(archive, before == CacheBefore::ArchiveByWidePath);
        if (!(SnapshotCache(candidates).key == key)) {
            fileInfo ignored;
            fileInfoW ignoredWide;
            if (key.wide)
                GetFileInfoW(Wide(), 0, u"", 0, &ignoredWide);
            else
                GetFileInfo(key.path.c_str(), 0, "", 0, &ignored);
        }
        ASSERT_TRUE(SnapshotCache(candidates).key == key);
    }

    const SpiWideChar *Wide() const { return reinterpret_cast<const SpiWideChar *>(wideArchive.c_str()); }

    // The export, as a host calls it. What it hands over is taken in Take,
    // after the fault is cleared: the host's own GlobalLock must not fail.
    int32_t Run(Call call)
    {
        pending = kUntouched;
        std::memset(&record, 0xA5, sizeof record);
        std::memset(&wideRecord, 0xA5, sizeof wideRecord);
        switch (call) {
        case Call::List:
            return GetArchiveInfo(archive.c_str(), 0, 0, &pending);
        case Call::ListWide:
            return GetArchiveInfoW(Wide(), 0, 0, &pending);
        case Call::LookUpWide:
            return GetFileInfoW(Wide(), 0, u"SECOND.bmp", SPI_FLAG_IGNORE_CASE, &wideRecord);
        case Call::ExtractImageWide:
            return GetFileW(Wide(), static_cast<int32_t>(imagePosition), &pending, SPI_FLAG_OUTPUT_TO_MEMORY, nullptr, 0);
        case Call::LookUp:
            return GetFileInfo(archive.c_str(), 0, "second.BMP", 0, &record);
        case Call::LookUpIgnoringCase:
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
        if (IsLookUp(call)) {
            const bool wide = call == Call::LookUpWide;
            const auto *bytes = wide ? reinterpret_cast<const char *>(&wideRecord) : reinterpret_cast<const char *>(&record);
            const std::string held(bytes, wide ? sizeof wideRecord : sizeof record);
            outcome.written = held != std::string(held.size(), '\xA5');
            if (outcome.written)
                outcome.delivered = held;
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

    // The code the failing call asks for: GetArchiveInfo's own walk reports
    // every failure as an unknown format.
    int32_t ExpectedCode(Call call, const InjectedFault &fault) const
    {
        if (IsListing(call) && fault.nth <= walkCalls[static_cast<int>(fault.kind)])
            return SPI_UNKNOWN_FORMAT;
        return CodeFor(fault.kind);
    }

    ScratchDirectory directory;
    std::string archive;
    std::u16string wideArchive;
    std::string other;
    std::vector<CachePath> candidates;
    CacheSnapshot archiveLoaded;
    uint32_t plainPosition = 0;
    uint32_t imagePosition = 0;
    uint64_t walkCalls[6] = {};
    HGLOBAL pending = kUntouched;
    fileInfo record{};
    fileInfoW wideRecord{};
};

TEST_F(ExportFaultTest, EveryFailingPlatformCallOfEveryExport)
{
    for (const auto &row : kRows) {
        for (const auto &column : kColumns) {
            const std::string name = std::string(row.name) + ", " + column.name;
            SCOPED_TRACE(name);
            Hold(column.before);
            const CacheSnapshot before = SnapshotCache(candidates);
            // The archive as this call leaves it cached: under the path in the call's form.
            CacheSnapshot loaded = archiveLoaded;
            loaded.key = CachePath(archive, row.wide);
            PlatformResetCallCounts();
            const Outcome faultFree = Take(row.call, Run(row.call));
            // A lookup that makes its name table makes it last.
            const uint64_t lastAllocation = PlatformCallCount(PlatformCall::Allocate);
            ASSERT_EQ(faultFree.result, SPI_SUCCESS);
            ASSERT_TRUE(faultFree.written);
            ASSERT_TRUE(SnapshotCache(candidates) == loaded);

            int harmless = 0;
            const int fired = SweepFaults(
                [&] { Hold(column.before); },
                [&] { return Run(row.call); },
                [&](const InjectedFault &fault, int32_t result) {
                    const Outcome outcome = Take(row.call, result);
                    if (result == SPI_SUCCESS) {
                        // Work done ahead, or for speed alone, may fail and do
                        // no harm: a read ahead coming up short, the name table
                        // that a scan stands in for. The host sees nothing of it.
                        const bool mayDoNoHarm =
                            fault.mode == PlatformFault::ShortRead ||
                            (IsLookUp(row.call) && fault.kind == PlatformCall::Allocate && fault.nth == lastAllocation);
                        EXPECT_TRUE(mayDoNoHarm) << "the call succeeded although a step it needs failed";
                        EXPECT_EQ(outcome.delivered, faultFree.delivered) << "a fault changed what was delivered";
                        ++harmless;
                    } else {
                        EXPECT_EQ(result, ExpectedCode(row.call, fault));
                        EXPECT_FALSE(outcome.written) << "the host's variable was written on failure";
                    }
                    const CacheSnapshot after = SnapshotCache(candidates);
                    EXPECT_TRUE(after == before || after == loaded) << "the cache is half-changed";
                    EXPECT_EQ(PlatformLiveFileHandles(), 0);
                    // Left alive: what the cache keeps, and nothing else.
                    ReattachModule();
                    EXPECT_EQ(PlatformLiveBlocks(), 0) << "a block outlives the module's detach";
                    Hold(column.before);  // as it was, for the sweep's own count of what is alive
                });
            std::printf("%-52s %4d faults injected, %3d did no harm, the rest failed with the right code\n",
                        name.c_str(), fired, harmless);
            if (!IsLookUp(row.call)) {
                EXPECT_GT(fired, 0) << "the call reached no platform call: the sweep tested nothing";
            }
        }
    }
}

}  // namespace
