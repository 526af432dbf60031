// Taking entries into memory: GetFile through the loaded module.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "tests/interface/plugin_calls.h"
#include "tests/support/call_mix.h"
#include "tests/support/fixtures.h"
#include "tests/support/scratch_directory.h"

namespace {

std::string AsString(const Bytes &bytes) { return std::string(bytes.begin(), bytes.end()); }

// Nothing checks the bounds here, so the caller must know that offset + 4 bytes exist. The BMP
// test asserts the size of the data before it reads any header number.
uint32_t Le32(const std::string &bytes, size_t offset)
{
    return LoadU32(reinterpret_cast<const uint8_t *>(bytes.data()) + offset);
}

// 3 x 2 pixels: rows 0x30 0x31 0x32 (top) and 0x40 0x41 0x42, index 0x30
// red-ish, through a literal-only stream.
Bytes SmallPicture()
{
    IpfFixture fixture;
    fixture.width = 3;
    fixture.height = 2;
    fixture.presenceMask[4] = 0x80;  // index 16 + 32 = 0x30
    fixture.triples = {0xC0, 0x20, 0x10};
    // Each literal is 0x10 above the pixel index it stands for: 0x40 gives 0x30 and 0x52 gives
    // 0x42. The top row comes first here, while the BMP holds the bottom row first.
    fixture.stream = {0x40, 0x41, 0x42, 0x50, 0x51, 0x52};
    return BuildIpfEntry(fixture);
}

// Gives each test a freshly loaded module and one archive of a plain, an image and an empty entry.
// SetUp lists the archive, so its directory is already cached when a test body starts.
class ExtractionTest : public testing::Test {
protected:
    void SetUp() override
    {
        ReloadModule();
        path = directory.Write("x.dat", BuildArchive({{"readme.txt", BytesOf("plain text bytes")},
                                                      {"art/small.ipf", SmallPicture()},
                                                      {"empty", {}}}));
        const Listing listing = ListArchive(path);
        // A fatal failure in SetUp keeps the test body from running, so no test indexes records
        // after a failed listing.
        ASSERT_EQ(listing.result, SPI_SUCCESS);
        records = listing.records;
    }
    void TearDown() override { ReloadModule(); }

    ScratchDirectory directory;
    std::string path;
    // In the order the archive was built: 0 is the text, 1 the picture, 2 the empty entry. The
    // tests index by these numbers, so a new entry belongs at the end.
    std::vector<fileInfo> records;
};

TEST_F(ExtractionTest, PlainEntryArrivesByteForByteInAnUnlockedBlockOfItsSize)
{
    // An entry is named by its position alone, which GetFile takes through its len parameter.
    const Extraction plain = Extract(path, records[0].position);
    ASSERT_EQ(plain.result, SPI_SUCCESS);
    EXPECT_EQ(plain.bytes, "plain text bytes");
    EXPECT_EQ(plain.blockSize, records[0].filesize);
    EXPECT_EQ(plain.lockCount, 0u);
}

TEST_F(ExtractionTest, ImageEntryArrivesAsABottomUpBmp)
{
    const Extraction image = Extract(path, records[1].position);
    ASSERT_EQ(image.result, SPI_SUCCESS);
    ASSERT_EQ(image.blockSize, records[1].filesize);
    // 1078 is 14 bytes of file header, 40 of info header and 256 palette entries of 4 bytes. The
    // pixels add two rows of 3, each padded to 4, so 8 bytes.
    ASSERT_EQ(image.bytes.size(), 1078u + 8u);
    EXPECT_EQ(image.lockCount, 0u);
    EXPECT_EQ(image.bytes.substr(0, 2), "BM");
    // The header numbers by offset: 2 holds the file size (1078 + 8), 10 the start of the pixels,
    // 18 the width and 22 the height. A positive height is what marks a BMP as bottom-up.
    EXPECT_EQ(Le32(image.bytes, 2), 1086u);
    EXPECT_EQ(Le32(image.bytes, 10), 1078u);
    EXPECT_EQ(Le32(image.bytes, 18), 3u);
    EXPECT_EQ(Le32(image.bytes, 22), 2u);
    // The palette starts at 54, so index 0x30 lies at 54 + 192 = 246. Entries are blue, green,
    // red, zero, hence the triple C0 20 10 comes out reversed. The explicit length 4 keeps the
    // final zero byte, at which a plain C string would end.
    EXPECT_EQ(image.bytes.substr(54 + 4 * 0x30, 4), std::string("\x10\x20\xC0\x00", 4));
    // Bottom row first, each row padded with a zero to four bytes.
    EXPECT_EQ(image.bytes.substr(1078), std::string("\x40\x41\x42\x00\x30\x31\x32\x00", 8));
}

TEST_F(ExtractionTest, OnlyFileInputWithMemoryOutputIsProvided)
{
    // No such file exists, so getting SPI_NO_FUNCTION and not a read error shows that the flag is
    // judged before the file is opened.
    const std::string missing = directory.PathOf("missing.dat");
    for (uint32_t flag : {0x0u, 0x101u, 0x200u, 0x400u, 0x1u, 0xFEFFu}) {
        SCOPED_TRACE("flag " + std::to_string(flag));
        const Extraction refused = Extract(missing, records[0].position, flag);
        EXPECT_EQ(refused.result, SPI_NO_FUNCTION);
        EXPECT_FALSE(refused.handleWritten);
    }
    // The accepted flags all have bit 8 set and bit 0 clear, whatever else is set, up to
    // 0xFFFFFFFE. Each refused flag above breaks one of the two conditions: 0x101 has bit 0 set,
    // and 0x200 lacks bit 8.
    for (uint32_t flag : {0x100u, 0x300u, 0x500u, 0x700u, 0xFFFFFFFEu}) {
        SCOPED_TRACE("flag " + std::to_string(flag));
        EXPECT_EQ(Extract(path, records[0].position, flag).bytes, "plain text bytes");
    }
    SpiHandle untouched = nullptr;
    // With an acceptable flag, a null place for the handle counts as a function not provided,
    // while a null path is a read error that leaves the caller's handle as it was.
    EXPECT_EQ(Module().GetFile(path.c_str(), static_cast<SpiLongPtr>(records[0].position), nullptr, 0x100,
                               nullptr, 0),
              SPI_NO_FUNCTION);
    EXPECT_EQ(Module().GetFile(nullptr, static_cast<SpiLongPtr>(records[0].position), &untouched, 0x100,
                               nullptr, 0),
              SPI_FILE_READ_ERROR);
    EXPECT_EQ(untouched, nullptr);
}

// Nothing resets this counter, so a second test that passes CountingCallback would share its
// count.
std::atomic<int> progressCalls{0};

int32_t SPI_CALL CountingCallback(int32_t, int32_t, SpiLongPtr)
{
    ++progressCalls;
    return 1;  // a host's request to stop, were it ever asked
}

TEST_F(ExtractionTest, TheProgressCallbackIsNeverCalled)
{
    SpiHandle block = nullptr;
    // The picture is used so that the conversion to BMP is covered too. Had the callback been
    // asked, its answer of 1 would also have put the SPI_SUCCESS expected here at risk.
    ASSERT_EQ(Module().GetFile(path.c_str(), static_cast<SpiLongPtr>(records[1].position), &block, 0x100,
                               CountingCallback, 0x7EADBEEF),
              SPI_SUCCESS);
    EXPECT_EQ(TakeBlockBytes(Module(), block), Extract(path, records[1].position).bytes);
    EXPECT_EQ(progressCalls.load(), 0);
}

TEST_F(ExtractionTest, APositionNoRecordHasIsAnUnknownFormat)
{
    // A position must equal a record's exactly. Tried are one byte into an entry, the file's
    // start, offset 4 where the directory entries begin, a place past the last entry, and the
    // largest 32-bit value.
    for (SpiULongPtr position : {records[0].position + 1, SpiULongPtr{0}, SpiULongPtr{4}, records[2].position + 100,
                                  SpiULongPtr{0xFFFFFFFFu}}) {
        SCOPED_TRACE(position);
        const Extraction extraction = Extract(path, position);
        EXPECT_EQ(extraction.result, SPI_UNKNOWN_FORMAT);
        EXPECT_FALSE(extraction.handleWritten);
    }
}

// The record is found, or the answer would be SPI_UNKNOWN_FORMAT. It is the block of zero bytes
// that cannot be handed over, and this is reported as SPI_NO_MEMORY.
TEST_F(ExtractionTest, AnEntryOfZeroBytesCannotBeDelivered)
{
    ASSERT_EQ(records[2].filesize, 0u);
    const Extraction empty = Extract(path, records[2].position);
    EXPECT_EQ(empty.result, SPI_NO_MEMORY);
    EXPECT_FALSE(empty.handleWritten);
}

TEST_F(ExtractionTest, ACachedArchiveThatIsGoneIsAReadErrorAndStaysCached)
{
    // SetUp's listing has cached the directory. With the file gone the record is still found, but
    // its bytes cannot be read. The lookup afterwards can succeed only from the cache, so the
    // failed read must not drop the directory.
    ASSERT_EQ(std::remove(path.c_str()), 0);
    EXPECT_EQ(Extract(path, records[0].position).result, SPI_FILE_READ_ERROR);
    EXPECT_EQ(LookUp(path, "readme.txt").result, SPI_SUCCESS);
}

TEST_F(ExtractionTest, ADirectoryLoadedForAFailingExtractionStaysCached)
{
    const std::string other = directory.Write("other.dat", BuildArchive({{"o.txt", BytesOf("other")}}));
    // This archive was never listed, so GetFile itself has to load the directory before it can
    // find that no record lies at 12345. The lookup after the removal shows that this directory
    // was kept.
    EXPECT_EQ(Extract(other, 12345).result, SPI_UNKNOWN_FORMAT);
    ASSERT_EQ(std::remove(other.c_str()), 0);
    EXPECT_EQ(LookUp(other, "o.txt").result, SPI_SUCCESS);
}

// For tests that each write an archive of their own. The reloads on both sides keep cached
// directories from passing between tests.
class OddArchiveTest : public testing::Test {
protected:
    void SetUp() override { ReloadModule(); }
    void TearDown() override { ReloadModule(); }
    ScratchDirectory directory;
};

TEST_F(OddArchiveTest, TwoRecordsAtOnePositionAreDeliveredByTheFirst)
{
    // The offset is 0 at first because the data starts after both directory entries, whose sizes
    // are known only once they are built. The copies a and b then get the real offset.
    const RawEntry first = NamedEntry("first.txt", 0, 5);
    const RawEntry second = NamedEntry("second.txt", 0, 12);
    const uint32_t dataStart = 4 + first.entrySize + second.entrySize;
    RawEntry a = first, b = second;
    a.dataOffset = b.dataOffset = dataStart;
    const std::string path = directory.Write(
        "dup.dat", BuildRawArchive(a.entrySize + b.entrySize, {a, b}, BytesOf("0123456789ab")));
    const Extraction extraction = Extract(path, dataStart);
    ASSERT_EQ(extraction.result, SPI_SUCCESS);
    // The first record claims 5 bytes and the second all 12, so the length of the result tells
    // which record was used.
    EXPECT_EQ(extraction.bytes, "01234");
}

// Our writer gives empty entries a position no other entry starts at.
TEST_F(OddArchiveTest, AnEmptyEntryHidesNoNeighbour)
{
    const std::string path = directory.Write(
        "empties.dat", BuildArchive({{"a.txt", BytesOf("first")}, {"empty1", {}}, {"b.txt", BytesOf("second")},
                                     {"empty2", {}}, {"c.txt", BytesOf("third")}}));
    const Listing listing = ListArchive(path);
    ASSERT_EQ(listing.result, SPI_SUCCESS);
    // A null marks an empty entry, which cannot be extracted. If one shared its position with a
    // neighbour behind it, the first record at that position would win and the neighbour would be
    // out of reach.
    const char *expected[] = {"first", nullptr, "second", nullptr, "third"};
    for (size_t i = 0; i < 5; ++i) {
        if (expected[i] == nullptr)
            continue;
        SCOPED_TRACE(FileNameOf(listing.records[i]));
        EXPECT_EQ(Extract(path, listing.records[i].position).bytes, expected[i]);
    }
}

TEST_F(OddArchiveTest, StoredBytesPastTheEndOfTheFileAreAReadError)
{
    // The record claims 50 bytes, more than the text stored after the directory. Listing still
    // succeeds, so the shortage shows only when the bytes are read.
    const RawEntry entry = NamedEntry("long.txt", 4 + 21, 50);
    const std::string path =
        directory.Write("short.dat", BuildRawArchive(entry.entrySize, {entry}, BytesOf("only twenty bytes..")));
    ASSERT_EQ(ListArchive(path).result, SPI_SUCCESS);
    const Extraction extraction = Extract(path, 4 + 21);
    EXPECT_EQ(extraction.result, SPI_FILE_READ_ERROR);
    EXPECT_FALSE(extraction.handleWritten);
}

TEST_F(OddArchiveTest, AnImageWhoseBmpSizeEqualsItsStoredSizeIsDeliveredAsStored)
{
    // A 1 x 1 picture makes a 1082-byte BMP; pad the stored entry to 1082 bytes.
    Bytes stored = BuildLiteralIpf(1, 1, {0x44});
    // A 1 x 1 BMP is 1078 bytes plus one row padded to 4, so 1082. The padding behind the picture
    // brings the stored size to the same number.
    stored.resize(1082, 0xEE);
    const std::string path = directory.Write("same.dat", BuildArchive({{"p.ipf", stored}}));
    const Listing listing = ListArchive(path);
    ASSERT_EQ(listing.result, SPI_SUCCESS);
    EXPECT_EQ(FileNameOf(listing.records[0]), "p.BMP");
    EXPECT_EQ(listing.records[0].filesize, listing.records[0].compsize);
    const Extraction extraction = Extract(path, listing.records[0].position);
    ASSERT_EQ(extraction.result, SPI_SUCCESS);
    // With both sizes equal the stored bytes come back unconverted, 0xEE padding included,
    // although the listing calls the entry p.BMP.
    EXPECT_EQ(extraction.bytes, AsString(stored));
}

TEST_F(OddArchiveTest, ImagesThatCannotBeConvertedAreAnUnknownFormat)
{
    IpfFixture picture;
    picture.width = 4;
    picture.height = 4;
    // The count byte is one less than the run: 0x0E fills 15 pixels, which with the literal makes
    // the 16 of a 4 x 4 picture. 0x0D below gives only 15 in all.
    picture.stream = {0x40, 0x00, 0x0E, 0x41};  // one literal, then a fill of 15
    IpfFixture shortStream = picture;
    shortStream.stream = {0x40, 0x00, 0x0D, 0x41};  // one pixel short
    IpfFixture copyBeforeStart = picture;
    copyBeforeStart.stream = {0x40, 0x10, 0x01, 0x0E};  // distance 2 after one pixel
    const std::string path = directory.Write(
        "bad.dat", BuildArchive({{"good.ipf", BuildIpfEntry(picture)},
                                 {"short.ipf", BuildIpfEntry(shortStream)},
                                 {"back.ipf", BuildIpfEntry(copyBeforeStart)}}));
    const Listing listing = ListArchive(path);
    ASSERT_EQ(listing.result, SPI_SUCCESS);
    // The sound picture shows that the archive itself is usable, so the failures below come from
    // the two streams. Listing accepts all three entries, and the bad streams are refused only on
    // extraction.
    EXPECT_EQ(Extract(path, listing.records[0].position).result, SPI_SUCCESS);
    for (size_t i : {1, 2}) {
        SCOPED_TRACE(FileNameOf(listing.records[i]));
        const Extraction extraction = Extract(path, listing.records[i].position);
        EXPECT_EQ(extraction.result, SPI_UNKNOWN_FORMAT);
        EXPECT_FALSE(extraction.handleWritten);
    }
}

TEST_F(OddArchiveTest, AnImageChangedSinceItsDirectoryWasReadIsRefused)
{
    IpfFixture picture;
    picture.width = 8;
    picture.height = 2;
    picture.stream = {0x00, 0x0F, 0x50};
    Bytes stored = BuildIpfEntry(picture);
    const std::string path = directory.Write("change.dat", BuildArchive({{"p.ipf", stored}}));
    const Listing listing = ListArchive(path);
    // The cached record now holds the size of an 8 x 2 BMP, 1078 + 16 = 1094 bytes. The 6 x 3
    // picture needs three rows padded to 8, so 1102.
    ASSERT_EQ(listing.result, SPI_SUCCESS);
    // The same archive, the picture now 6 x 3: another BMP size.
    picture.width = 6;
    picture.height = 3;
    directory.Write("change.dat", BuildArchive({{"p.ipf", BuildIpfEntry(picture)}}));
    const Extraction extraction = Extract(path, listing.records[0].position);
    EXPECT_EQ(extraction.result, SPI_UNKNOWN_FORMAT);
    EXPECT_FALSE(extraction.handleWritten);
}

// A sparse file: an entry whose stored bytes lie beyond 2 GiB.
TEST_F(OddArchiveTest, EntriesBeyondTwoGibibytesAreReachable)
{
    // Above 0x7FFFFFFF, so the position turns negative wherever it passes through a signed 32-bit
    // number. The module must take it back as unsigned.
    constexpr uint32_t kPosition = 0xA0000000u;
    const RawEntry entry = NamedEntry("far.txt", kPosition, 9);
    const std::string path = directory.PathOf("far.dat");
    {
        // The inner scope closes the stream, so everything is on disk before the module opens the
        // file.
        std::ofstream out(path, std::ios::binary);
        const Bytes head = BuildRawArchive(entry.entrySize, {entry}, {0});
        out.write(reinterpret_cast<const char *>(head.data()), static_cast<std::streamsize>(head.size()));
        // Seeking past the end and writing there leaves a gap that reads as zeros, so no gigabytes
        // have to be written.
        out.seekp(std::streamoff{kPosition});
        out.write("far away!", 9);
        ASSERT_TRUE(out.good());
    }
    const Extraction extraction = Extract(path, kPosition);
    ASSERT_EQ(extraction.result, SPI_SUCCESS);
    EXPECT_EQ(extraction.bytes, "far away!");
}

// Threads on the call mix (tests/support/call_mix.h) at once must see
// exactly what one thread alone sees; the soak makes the same calls longer.
TEST(ConcurrencyTest, ThreadsOnTheCallMixSeeWhatOneThreadSees)
{
    const PluginModule &module = ReloadModule();
    HostileFiles files;
    WriteHostileFiles(&files);
    const std::vector<ModuleCall> calls = HostileCalls(module, files);
    std::vector<ModuleAnswer> expected;
    std::string error;
    // The expected answers come from a single thread on the same module, before any other thread
    // starts. They are the yardstick for the concurrent run, so a failure here ends the test.
    ASSERT_TRUE(AnswersOfOneThread(module, calls, &expected, &error)) << error;

    const MixRun run = RunCallMix(module, calls, expected, 8, 100);
    EXPECT_EQ(run.mismatches, 0) << "first differing answer: " << run.firstMismatch;
    ReloadModule();
}

}  // namespace
