// The record as bytes at the offsets of the module's form of the interface:
// 428 bytes of 32-bit numbers in ZELPINE.SPI and libzelpine.so, 448 bytes of
// 64-bit numbers and 4 zero bytes at the end in ZELPINE.SPH. Read from the
// host's blocks byte by byte, not through the header's structure.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/interface/plugin_calls.h"
#include "tests/support/fixtures.h"
#include "tests/support/scratch_directory.h"

namespace {

struct RecordForm {
    size_t size;
    size_t numberWidth;  // of position, compsize, filesize and timestamp
    size_t position, compsize, filesize, timestamp, path, filename, crc;
};

#if defined(_WIN64)
constexpr RecordForm kForm = {448, 8, 8, 16, 24, 32, 40, 240, 440};
#else
constexpr RecordForm kForm = {428, 4, 8, 12, 16, 20, 24, 224, 424};
#endif

class RecordLayoutTest : public testing::Test {
protected:
    void SetUp() override
    {
        ReloadModule();
        path = directory.Write("layout.dat", BuildArchive(kEntries));
        listing = ListArchive(path);
        ASSERT_EQ(listing.result, SPI_SUCCESS);
        ASSERT_EQ(listing.block.size(), listing.blockSize);
    }
    void TearDown() override { ReloadModule(); }

    const std::vector<DatEntry> kEntries = {
        {"docs/readme.txt", BytesOf("hello, archive")},
        {"pictures/title.ipf", BuildLiteralIpf(5, 3, Bytes(15, 0x40))},
        {"empty.bin", {}},
    };
    ScratchDirectory directory;
    std::string path;
    Listing listing;
};

TEST_F(RecordLayoutTest, BlockHoldsEachRecordAtTheFormsOffsetsThenOneZeroRecord)
{
    ASSERT_EQ(listing.blockSize, (kEntries.size() + 1) * kForm.size);
    struct Expected {
        uint64_t position, compsize, filesize;
        std::string filename;
    };
    const uint64_t data = 4 + (12 + 16) + (12 + 19) + (12 + 10);
    const Expected expected[] = {
        {data, 14, 14, "readme.txt"},
        {data + 14, kEntries[1].bytes.size(), 8 * 3 + 1078, "title.BMP"},
        {data + 14 + kEntries[1].bytes.size(), 0, 0, "empty.bin"},
    };
    for (size_t i = 0; i < kEntries.size(); ++i) {
        SCOPED_TRACE(expected[i].filename);
        const std::string record = listing.block.substr(i * kForm.size, kForm.size);
        EXPECT_EQ(record.substr(0, 8), std::string("ZelPine\0", 8));
        // Every byte of each number, high ones included.
        EXPECT_EQ(LittleEndian(record, kForm.position, kForm.numberWidth), expected[i].position);
        EXPECT_EQ(LittleEndian(record, kForm.compsize, kForm.numberWidth), expected[i].compsize);
        EXPECT_EQ(LittleEndian(record, kForm.filesize, kForm.numberWidth), expected[i].filesize);
        EXPECT_TRUE(AllZero(record, kForm.timestamp, kForm.timestamp + kForm.numberWidth));
        EXPECT_TRUE(AllZero(record, kForm.path, kForm.path + 200));
        const std::string &name = expected[i].filename;
        EXPECT_EQ(record.substr(kForm.filename, name.size()), name);
        EXPECT_TRUE(AllZero(record, kForm.filename + name.size(), kForm.filename + 200));
        // crc, then the 64-bit form's 4 bytes to the end.
        EXPECT_TRUE(AllZero(record, kForm.crc, kForm.size));
    }
    EXPECT_TRUE(AllZero(listing.block, kEntries.size() * kForm.size, listing.block.size()));
}

TEST_F(RecordLayoutTest, LookupWritesOneRecordOfTheFormsSizeAndNothingBehindIt)
{
    const char *names[] = {"readme.txt", "title.BMP", "empty.bin"};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        std::string buffer(kForm.size + 64, '\xA5');
        ASSERT_EQ(Module().GetFileInfo(path.c_str(), 0, names[i], 0, reinterpret_cast<fileInfo *>(&buffer[0])),
                  SPI_SUCCESS);
        EXPECT_EQ(buffer.substr(0, kForm.size), listing.block.substr(i * kForm.size, kForm.size));
        EXPECT_EQ(buffer.substr(kForm.size), std::string(64, '\xA5'));
    }
}

}  // namespace
