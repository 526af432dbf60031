// The pointer-sized arguments of the 64-bit form (ZELPINE.SPH), in the ANSI
// and the wide-character exports alike: GetFile's and GetFileW's len as a
// position, zero- or sign-extended, and nothing else; the high bits of every
// argument the module does not read.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/interface/plugin_calls.h"
#include "tests/support/fixtures.h"
#include "tests/support/scratch_directory.h"

namespace {

static_assert(sizeof(SpiLongPtr) == 8, "these cases are for the 64-bit form");

// Adding or subtracting this leaves the low 32 bits of a len unchanged, so a lookup that cut len
// to 32 bits would still find the entry.
constexpr int64_t kFourGibibytes = int64_t{1} << 32;

struct FarEntry {
    const char *name;
    uint32_t position;  // 0: right after the directory
    std::string bytes;
};

// Entries on both sides of 2 GiB and just below 4 GiB, in a sparse file.
const FarEntry kFarEntries[] = {
    {"near.txt", 0, "near the start"},
    {"below2.txt", 0x7FFFFFFFu, "<"},
    {"at2.txt", 0x80000000u, "two gibibytes"},
    {"at3.txt", 0xC0000000u, "three gibibytes"},
    {"below4.txt", 0xFFFFFFF0u, "almost four"},
};

// Writes one archive whose entries lie far apart and keeps their final positions in the order of
// kFarEntries, so that the tests can index both with the same number.
class WideLenTest : public testing::Test {
protected:
    void SetUp() override
    {
        ReloadModule();
        std::vector<RawEntry> entries;
        // The first entry's data follows the directory, so the directory's length must be known
        // before any position is set. The sizes depend on the names alone: 21 + 23 + 20 + 20 + 23
        // = 107 bytes, which puts near.txt at 4 + 107 = 111.
        uint32_t directoryLength = 0;
        for (const FarEntry &entry : kFarEntries)
            directoryLength += NamedEntry(entry.name, 0, 0).entrySize;
        for (const FarEntry &entry : kFarEntries) {
            const uint32_t position = entry.position != 0 ? entry.position : 4 + directoryLength;
            positions.push_back(position);
            entries.push_back(NamedEntry(entry.name, position, static_cast<uint32_t>(entry.bytes.size())));
        }
        path = directory.PathOf("far.dat");
        std::ofstream out(path, std::ios::binary);
        const Bytes head = BuildRawArchive(directoryLength, entries, BytesOf(kFarEntries[0].bytes));
        out.write(reinterpret_cast<const char *>(head.data()), static_cast<std::streamsize>(head.size()));
        // Starts at 1 because the first entry's bytes were written with the head. Seeking past the
        // end leaves a hole, so little is stored on file systems with sparse files. The last entry
        // ends at 0xFFFFFFF0 + 11 = 0xFFFFFFFB, still below 4 GiB.
        for (size_t i = 1; i < positions.size(); ++i) {
            out.seekp(std::streamoff{positions[i]});
            out.write(kFarEntries[i].bytes.data(), static_cast<std::streamsize>(kFarEntries[i].bytes.size()));
        }
        // Closing first flushes the buffer, so a write that fails only then, as on a full disk,
        // also shows in the stream's state.
        out.close();
        ASSERT_TRUE(out.good());
    }
    void TearDown() override { ReloadModule(); }

    ScratchDirectory directory;
    std::string path;
    std::vector<uint32_t> positions;
};

TEST_F(WideLenTest, PositionsUpToFourGibibytesAreListedZeroExtendedAndReachedByEitherLen)
{
    const Listing listing = ListArchive(path);
    ASSERT_EQ(listing.result, SPI_SUCCESS);
    ASSERT_EQ(listing.records.size(), positions.size());
    for (size_t i = 0; i < positions.size(); ++i) {
        SCOPED_TRACE(kFarEntries[i].name);
        // A position of 0x80000000 must come back as 2147483648, without the upper half filled
        // from bit 31.
        EXPECT_EQ(listing.records[i].position, SpiULongPtr{positions[i]});
        // The two values differ only from 2 GiB on: 0x80000000 is also passed as -2147483648 and
        // 0xFFFFFFF0 as -16. Below that the same len is tried twice.
        const struct {
            const char *how;
            SpiLongPtr len;
        } lens[] = {
            {"as the record holds it", static_cast<SpiLongPtr>(positions[i])},
            {"sign-extended from 32 bits", static_cast<SpiLongPtr>(static_cast<int32_t>(positions[i]))},
        };
        for (const auto &len : lens) {
            SCOPED_TRACE(len.how);
            const Extraction extraction = ExtractWithLen(path, len.len);
            ASSERT_EQ(extraction.result, SPI_SUCCESS);
            EXPECT_EQ(extraction.bytes, kFarEntries[i].bytes);
            const Extraction wide = ExtractWWithLen(WidePathOf(path), len.len);
            ASSERT_EQ(wide.result, SPI_SUCCESS);
            EXPECT_EQ(wide.bytes, kFarEntries[i].bytes);
        }
    }
}

// Each len below has the low 32 bits of an entry's position, but lies
// outside -2^31 to 2^32 - 1.
TEST_F(WideLenTest, ALenOutsideTheRangeOfAPositionNamesNoEntry)
{
    const int64_t near = positions[0];
    // This is -16, itself an accepted len for the last entry. Taking 4 GiB off it keeps the low
    // bits but leaves the accepted range.
    const int64_t signExtendedBelow4 = static_cast<int32_t>(0xFFFFFFF0u);
    const struct {
        const char *what;
        SpiLongPtr len;
    } cases[] = {
        {"one below -2^31", int64_t{INT32_MIN} - 1},  // low bits 0x7FFFFFFF
        {"2 GiB plus 4 GiB", 0x80000000ll + kFourGibibytes},
        {"3 GiB plus 4 GiB", 0xC0000000ll + kFourGibibytes},
        {"near plus 4 GiB", near + kFourGibibytes},
        {"near minus 4 GiB", near - kFourGibibytes},
        {"sign-extended below 4 GiB, minus 4 GiB", signExtendedBelow4 - kFourGibibytes},
        {"below 4 GiB plus 4 GiB", 0xFFFFFFF0ll + kFourGibibytes},
        {"near with the top bit", INT64_MIN + near},
        {"the largest", INT64_MAX},
        {"the smallest", INT64_MIN},
    };
    // Both forms must accept the plain position first. Otherwise the refusals below could come
    // from an unreadable archive and not from the len.
    ASSERT_EQ(ExtractWithLen(path, static_cast<SpiLongPtr>(near)).result, SPI_SUCCESS);
    ASSERT_EQ(ExtractWWithLen(WidePathOf(path), static_cast<SpiLongPtr>(near)).result, SPI_SUCCESS);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Extraction extraction = ExtractWithLen(path, c.len);
        EXPECT_EQ(extraction.result, SPI_UNKNOWN_FORMAT);
        // A refused call must also leave the caller's handle variable as it was.
        EXPECT_FALSE(extraction.handleWritten);
        const Extraction wide = ExtractWWithLen(WidePathOf(path), c.len);
        EXPECT_EQ(wide.result, SPI_UNKNOWN_FORMAT);
        EXPECT_FALSE(wide.handleWritten);
    }
}

// Atomic, so that calls from another thread would be counted correctly too. It is never reset, and
// the test that uses it expects 0 at its end.
std::atomic<int> progressCalls{0};

int32_t SPI_CALL CountingCallback(int32_t, int32_t, SpiLongPtr)
{
    ++progressCalls;
    return 1;
}

// Values with bits set above the low 32, for arguments the module never reads.
const SpiLongPtr kHighBitValues[] = {
    static_cast<SpiLongPtr>(0x7EADBEEF12345678ll),
    static_cast<SpiLongPtr>(0xFFFFFFFF00000000ull),
    INT64_MIN,
    -1,
};

TEST(WideArgumentsTest, HighBitsOfArgumentsTheModuleDoesNotReadChangeNothing)
{
    ReloadModule();
    ScratchDirectory directory;
    const std::string path = directory.Write(
        "a.dat", BuildArchive({{"a.txt", BytesOf("first")}, {"p.ipf", BuildLiteralIpf(3, 2, Bytes(6, 0x41))}}));
    const std::string notAnArchive = directory.Write("text.dat", BytesOf("no archive here"));
    // The references are taken before the loop, so each later answer is compared with one obtained
    // without the unusual values.
    const Listing reference = ListArchive(path);
    ASSERT_EQ(reference.result, SPI_SUCCESS);
    ASSERT_EQ(reference.records.size(), 2u);
    const Extraction image = Extract(path, reference.records[1].position);
    ASSERT_EQ(image.result, SPI_SUCCESS);
    const WideText widePath = WidePathOf(path);
    const WideListing wideReference = ListArchiveW(widePath);
    ASSERT_EQ(wideReference.result, SPI_SUCCESS);
    ASSERT_EQ(wideReference.records.size(), 2u);

    for (const SpiLongPtr value : kHighBitValues) {
        SCOPED_TRACE(static_cast<uint64_t>(value));
        const auto dw = static_cast<uintptr_t>(value);
        EXPECT_EQ(Module().IsSupported(path.c_str(), dw), 1);
        EXPECT_EQ(Module().IsSupported(notAnArchive.c_str(), dw), 0);

        const Listing listing = ListArchive(path, 0, value);
        EXPECT_EQ(listing.result, SPI_SUCCESS);
        EXPECT_EQ(listing.block, reference.block);

        // Comparing all bytes of the structure, padding included, shows that the looked-up record
        // equals the listed one and not just that its fields agree.
        fileInfo record{};
        EXPECT_EQ(Module().GetFileInfo(path.c_str(), value, "p.BMP", 0, &record), SPI_SUCCESS);
        EXPECT_EQ(std::memcmp(&record, &reference.records[1], sizeof record), 0);

        // Here len must be the real position, because the module does read it. The unusual value
        // goes into the last argument, the data for the callback.
        const Extraction withData =
            ExtractWithLen(path, static_cast<SpiLongPtr>(reference.records[1].position), 0x100, CountingCallback, value);
        EXPECT_EQ(withData.result, SPI_SUCCESS);
        EXPECT_EQ(withData.bytes, image.bytes);

        // The same arguments of the wide form.
        EXPECT_EQ(Module().IsSupportedW(widePath.c_str(), dw), 1);
        EXPECT_EQ(Module().IsSupportedW(WidePathOf(notAnArchive).c_str(), dw), 0);
        const WideListing wideListing = ListArchiveW(widePath, 0, value);
        EXPECT_EQ(wideListing.result, SPI_SUCCESS);
        EXPECT_EQ(wideListing.block, wideReference.block);
        fileInfoW wideRecord{};
        EXPECT_EQ(Module().GetFileInfoW(widePath.c_str(), value, WideOf(u"p.BMP").c_str(), 0, &wideRecord),
                  SPI_SUCCESS);
        EXPECT_EQ(std::memcmp(&wideRecord, &wideReference.records[1], sizeof wideRecord), 0);
        // The position from the ANSI listing serves the wide call too, since both forms number the
        // same bytes of the file.
        const Extraction wideData = ExtractWWithLen(widePath, static_cast<SpiLongPtr>(reference.records[1].position),
                                                    0x100, CountingCallback, value);
        EXPECT_EQ(wideData.result, SPI_SUCCESS);
        EXPECT_EQ(wideData.bytes, image.bytes);
    }
    // Four values, each with one extraction in either form, make eight calls that were given the
    // callback, and none may have used it.
    EXPECT_EQ(progressCalls.load(), 0);
}

}  // namespace
