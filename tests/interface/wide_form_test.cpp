// The wide-character form through the loaded module, held to the ANSI form
// on the same archives: the same numbers in records of the wide layout with
// the names as MultiByteToWideChar converts them, the same bytes from
// GetFileW as from GetFile, lookups that fold only the ASCII letters, and
// one cache whose key keeps the form of the path.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/interface/plugin_calls.h"
#include "tests/support/fixtures.h"
#include "tests/support/scratch_directory.h"

namespace {

// The wide record at the module's offsets: 828 bytes of 32-bit numbers in
// ZELPINE.SPI and libzelpine.so, 848 bytes of 64-bit numbers and 4 zero
// bytes at the end in ZELPINE.SPH.
struct WideRecordForm {
    // The sizes add up as 8 bytes of method, four numbers, two fields of 200 two-byte units and a
    // 4-byte crc: 8 + 16 + 400 + 400 + 4 = 828 with 32-bit numbers. With 64-bit ones it is 8 + 32
    // + 400 + 400 + 4 = 844, then 4 bytes of padding to 848.
    size_t size;
    size_t numberWidth;
    // Byte offsets from the start of a record. The checks compute field ends from the next offset,
    // so the fields must stay in this order.
    size_t position, compsize, filesize, timestamp, path, filename, crc;
};

#if defined(_WIN64)
constexpr WideRecordForm kWideForm = {848, 8, 8, 16, 24, 32, 40, 440, 840};
constexpr size_t kNarrowNumberWidth = 8;
#else
constexpr WideRecordForm kWideForm = {828, 4, 8, 12, 16, 20, 24, 424, 824};
constexpr size_t kNarrowNumberWidth = 4;
#endif
constexpr size_t kNarrowRecordSize = sizeof(fileInfo);
// The ANSI name follows the method, four numbers and a path of 200 bytes: 8 + 32 + 200 = 240 with
// 64-bit numbers, 8 + 16 + 200 = 224 with 32-bit ones.
constexpr size_t kNarrowFilename = 8 + 4 * kNarrowNumberWidth + 200;

// The units of a name as bytes, little-endian, as the record stores them.
std::string UnitBytes(const WideText &units)
{
    std::string bytes;
    // The low byte goes first whatever the host's own byte order, so U+30C6 becomes C6 30. Going
    // through uint16_t keeps a sign out of the shift.
    for (const SpiWideChar unit : units) {
        bytes += static_cast<char>(static_cast<uint16_t>(unit) & 0xFF);
        bytes += static_cast<char>(static_cast<uint16_t>(unit) >> 8);
    }
    return bytes;
}

Bytes SmallImage() { return BuildLiteralIpf(3, 2, Bytes(6, 0x40)); }

// Each test starts and ends with a freshly loaded module, so a directory cached by one test cannot
// answer the calls of another. WriteArchive sets both paths to the same file and has to run before
// the comparison of the two listings.
class WideFormTest : public testing::Test {
protected:
    void SetUp() override { ReloadModule(); }
    void TearDown() override { ReloadModule(); }

    // The archive written as name, and its path in both forms.
    void WriteArchive(const std::string &name, const std::vector<DatEntry> &entries)
    {
        path = directory.Write(name, BuildArchive(entries));
        widePath = WidePathOf(path);
    }

    // Every record of the wide listing against the ANSI one, byte by byte
    // at the wide form's offsets, and each looked up by its wide name.
    void ExpectTheWideListingToMatchTheAnsiOne()
    {
        // The names of both listings depend on the code page in force, so a test must choose it
        // before it calls this method.
        const Listing narrow = ListArchive(path);
        const WideListing wide = ListArchiveW(widePath);
        ASSERT_EQ(narrow.result, SPI_SUCCESS);
        ASSERT_EQ(wide.result, SPI_SUCCESS);
        const size_t count = narrow.records.size();
        // One record more than there are entries, for the zero record at the end: 11 entries take
        // 12 * 848 = 10176 bytes in the 64-bit form and 12 * 828 = 9936 in the other.
        ASSERT_EQ(wide.blockSize, (count + 1) * kWideForm.size);
        ASSERT_EQ(wide.block.size(), wide.blockSize);
        // The block has to be handed over unlocked, so that the caller's own lock and unlock leave
        // it balanced.
        EXPECT_EQ(wide.lockCount, 0u);
        EXPECT_TRUE(AllZero(wide.block, count * kWideForm.size, wide.block.size())) << "the terminating record";
        for (size_t i = 0; i < count; ++i) {
            const std::string ansiRecord = narrow.block.substr(i * kNarrowRecordSize, kNarrowRecordSize);
            const std::string record = wide.block.substr(i * kWideForm.size, kWideForm.size);
            const std::string ansiName = FileNameOf(narrow.records[i]);
            // Converts the ANSI name with the code page of the moment. This gives the expected
            // wide name independently of the wide record under test.
            const WideText name = AnsiToWide(ansiName);
            SCOPED_TRACE("record " + std::to_string(i) + ", " + Utf8Of(name));
            EXPECT_EQ(record.substr(0, 8), ansiRecord.substr(0, 8)) << "method";
            // Fields 0, 1 and 2 are position, compsize and filesize, which follow each other in
            // both layouts. With 64-bit numbers, field 2 lies at 8 + 2 * 8 = 24.
            for (const size_t field : {size_t{0}, size_t{1}, size_t{2}}) {
                const size_t wideOffset = kWideForm.position + field * kWideForm.numberWidth;
                const size_t ansiOffset = 8 + field * kNarrowNumberWidth;
                EXPECT_EQ(LittleEndian(record, wideOffset, kWideForm.numberWidth),
                          LittleEndian(ansiRecord, ansiOffset, kNarrowNumberWidth))
                    << "number " << field;
            }
            EXPECT_TRUE(AllZero(record, kWideForm.timestamp, kWideForm.path)) << "timestamp";
            EXPECT_TRUE(AllZero(record, kWideForm.path, kWideForm.filename)) << "path";
            // Leaves room for a terminating zero unit in the field of 200. A longer name would
            // also push the start of the zero check below past its end.
            ASSERT_LT(name.size(), 200u);
            // Offsets count bytes while the name counts units, hence the factor 2: the 10 units of
            // "readme.txt" fill 20 bytes.
            EXPECT_EQ(record.substr(kWideForm.filename, 2 * name.size()), UnitBytes(name));
            EXPECT_TRUE(AllZero(record, kWideForm.filename + 2 * name.size(), kWideForm.crc)) << "after the name";
            EXPECT_TRUE(AllZero(record, kWideForm.crc, kWideForm.size)) << "crc and the rest";
            // Ties the name read through the header's structure to the raw bytes of the ANSI
            // record, so a wrong offset there cannot slip into the expected name.
            EXPECT_EQ(ansiRecord.substr(kNarrowFilename, ansiName.size()), ansiName);

            // The first record of that name, in directory order.
            size_t first = 0;
            // Two entries may share a name, and a lookup returns the earlier one. For the second
            // dup.txt, record 10 of the mixed archive, the search stops at 9. It ends at i at the
            // latest, so it stays within the records.
            while (first < i && FileNameOfW(wide.records[first]) != name)
                ++first;
            // The 64 bytes behind the record keep their fill value unless the call writes too far.
            // The fill also shows padding that the call leaves unset, because the record must
            // equal the zero-padded one in the block.
            std::string buffer(kWideForm.size + 64, '\xA5');
            ASSERT_EQ(Module().GetFileInfoW(widePath.c_str(), 0, name.c_str(), 0,
                                            reinterpret_cast<fileInfoW *>(&buffer[0])),
                      SPI_SUCCESS);
            EXPECT_EQ(buffer.substr(0, kWideForm.size), wide.block.substr(first * kWideForm.size, kWideForm.size));
            EXPECT_EQ(buffer.substr(kWideForm.size), std::string(64, '\xA5')) << "written behind the record";
        }
    }

    ScratchDirectory directory;
    std::string path;
    WideText widePath;
};

// ---- GetPluginInfoW and IsSupportedW --------------------------------------------

TEST(WidePluginInfo, EveryRowIsTheAnsiRowInUnits)
{
    for (int32_t row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        char narrow[256] = {};
        SpiWideChar wide[256] = {};
        const int32_t length = Module().GetPluginInfo(row, narrow, sizeof narrow);
        // Without this, two forms that both fail with 0 would count as agreeing.
        EXPECT_GT(length, 0);
        EXPECT_EQ(Module().GetPluginInfoW(row, wide, 256), length);
        // Widening byte by byte is a correct conversion only for ASCII, so this also holds the
        // rows to ASCII text.
        EXPECT_EQ(WideText(wide), WideOf(std::u16string(narrow, narrow + length)));
    }
    EXPECT_EQ(Module().GetPluginInfoW(0, nullptr, 100), 0);
}

TEST_F(WideFormTest, IsSupportedWAnswersAsIsSupportedForTheSameFiles)
{
    // The order matches expected below: only the first file is an archive, and the last path is
    // the directory itself.
    const std::vector<std::string> files = {
        directory.Write("a.dat", BuildArchive({{"readme.txt", BytesOf("hello")}})),
        directory.Write("empty.dat", {}),
        directory.Write("text.dat", BytesOf("just some text")),
        directory.PathOf("missing.dat"),
        directory.Path(),
    };
    const int32_t expected[] = {1, 0, 0, 0, 0};
    char head[2048] = {};
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        const WideText wide = WidePathOf(files[i]);
        // The third value is the address of a zeroed block. The answer must be the same for all
        // three, because the path alone decides it.
        for (const uintptr_t dw : {uintptr_t{0}, uintptr_t{0x1234}, reinterpret_cast<uintptr_t>(head)}) {
            EXPECT_EQ(Module().IsSupportedW(wide.c_str(), dw), expected[i]);
            EXPECT_EQ(Module().IsSupported(files[i].c_str(), dw), expected[i]);
        }
    }
    EXPECT_EQ(Module().IsSupportedW(nullptr, 0), 0);
}

// ---- records and blocks against the ANSI form ------------------------------------------

// Names of every kind the ANSI form makes, under either code page: plain,
// images, an empty entry, folders in the stored name, cut long names, and
// bytes above 0x7F (C1 controls, letters, and under 932 lead bytes with and
// without a valid trail byte).
const std::vector<DatEntry> &MixedEntries()
{
    // Built once and shared, so every test that uses it sees the same order. Index 2 is the empty
    // entry, and 9 and 10 are the two of the same name.
    static const std::vector<DatEntry> entries = {
        {"docs/readme.txt", BytesOf("hello, archive")},
        {"pictures/title.ipf", SmallImage()},
        {"empty.bin", {}},
        {std::string(250, 'n') + ".txt", BytesOf("long")},
        {"\x80\x81\x8D\x8F\x90\x9D\xA0\xAD\xFF.bin", BytesOf("high bytes")},
        {"caf\xE9\\CAF\xC9.txt", BytesOf("accents")},
        {"\x83\x65\x83\x58\x83\x67.ipf", SmallImage()},
        {"\x88\x40\x82\x60\xB1\x81\x7F\x81\x20.txt", BytesOf("odd pairs")},
        {"\x83\x5C.dat", BytesOf("trail 5C")},
        {"dup.txt", BytesOf("first")},
        {"dup.txt", BytesOf("second")},
    };
    return entries;
}

TEST_F(WideFormTest, RecordsHoldTheAnsiNumbersWithTheNamesConvertedInEitherCodePage)
{
    // The archive is written once and read under each code page. Its stored bytes stay the same,
    // only their conversion to names changes. A code page that cannot be set is passed over.
    WriteArchive("mixed.dat", MixedEntries());
    if (UseSingleByteCodePage()) {
        SCOPED_TRACE("single-byte code page");
        ExpectTheWideListingToMatchTheAnsiOne();
    }
    if (UseCodePage932()) {
        SCOPED_TRACE("code page 932");
        ExpectTheWideListingToMatchTheAnsiOne();
    }
}

TEST_F(WideFormTest, FlagBitsAndLenChangeTheWideListingNoMoreThanTheAnsiOne)
{
    WriteArchive("a.dat", {{"a.txt", BytesOf("a")}, {"b.txt", BytesOf("bb")}});
    const WideListing reference = ListArchiveW(widePath);
    ASSERT_EQ(reference.result, SPI_SUCCESS);
    // None of these flags has bit 0 set, and the last one has every other bit set. Bit 0 is tried
    // on its own further down, where it makes the call fail.
    for (const uint32_t flag : {2u, 4u, 0x80u, 0xFFFFFFFEu}) {
        for (const SpiLongPtr len : {SpiLongPtr{0}, SpiLongPtr{1}, SpiLongPtr{-1}, SpiLongPtr{INT32_MIN}}) {
            SCOPED_TRACE("flag " + std::to_string(flag) + ", len " + std::to_string(len));
            const WideListing listing = ListArchiveW(widePath, flag, len);
            EXPECT_EQ(listing.result, SPI_SUCCESS);
            EXPECT_EQ(listing.block, reference.block);
        }
    }
    // Memory input is not provided: nothing written, as in the ANSI form.
    const WideListing memory = ListArchiveW(widePath, 1);
    EXPECT_EQ(memory.result, SPI_NO_FUNCTION);
    // A size of 0 together with the error shows that no block was delivered along with it.
    EXPECT_EQ(memory.blockSize, 0u);
    const WideLookup memoryLookup = LookUpW(widePath, WideOf(u"a.txt"), 1);
    EXPECT_EQ(memoryLookup.result, SPI_NO_FUNCTION);
    // The record was filled with a marker before the call, so finding the marker again proves that
    // the failed lookup left it alone.
    EXPECT_EQ(memoryLookup.record.position, kUntouchedNumber);
}

TEST_F(WideFormTest, WhatNoArchiveGivesTheAnsiFormTheWideFormGivesToo)
{
    const std::vector<std::string> paths = {
        directory.PathOf("missing.dat"),
        directory.Write("empty.dat", {}),
        directory.Write("text.dat", BytesOf("not an archive at all")),
        directory.Path(),
    };
    for (const std::string &file : paths) {
        SCOPED_TRACE(file);
        const WideText wide = WidePathOf(file);
        // Only the agreement of the two forms is checked for these paths, not which code they
        // return.
        EXPECT_EQ(ListArchiveW(wide).result, ListArchive(file).result);
        EXPECT_EQ(LookUpW(wide, WideOf(u"a")).result, LookUp(file, "a").result);
        EXPECT_EQ(ExtractW(wide, 4).result, Extract(file, 4).result);
    }
    SpiHandle block = nullptr;
    fileInfoW record;
    const WideText name = WideOf(u"a.txt");
    // A null path gives different errors by function: an unknown format from the listing, a read
    // error from the lookup and from GetFileW. Callers that tell the codes apart depend on this.
    EXPECT_EQ(Module().GetArchiveInfoW(nullptr, 0, 0, &block), SPI_UNKNOWN_FORMAT);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(Module().GetFileInfoW(nullptr, 0, name.c_str(), 0, &record), SPI_FILE_READ_ERROR);
    const std::string archive = directory.Write("a.dat", BuildArchive({{"a.txt", BytesOf("a")}}));
    const WideText wideArchive = WidePathOf(archive);
    // The archive is valid here, so the error can come only from the missing output pointer.
    EXPECT_EQ(Module().GetArchiveInfoW(wideArchive.c_str(), 0, 0, nullptr), SPI_NO_FUNCTION);
    EXPECT_EQ(Module().GetFileInfoW(wideArchive.c_str(), 0, name.c_str(), 0, nullptr), SPI_NO_FUNCTION);
    // A null name is answered like a name that is not in the archive, not like a missing output
    // pointer.
    EXPECT_EQ(Module().GetFileInfoW(wideArchive.c_str(), 0, nullptr, 0, &record), SPI_UNKNOWN_FORMAT);
    // 4 + 18 = 22 is the position of the only entry's data: 4 bytes of directory length, then one
    // entry of 12 bytes, the five letters of a.txt and a NUL. The len is therefore valid, and the
    // null handle pointer is the cause of the error.
    EXPECT_EQ(Module().GetFileW(wideArchive.c_str(), 4 + 18, nullptr, 0x100, nullptr, 0), SPI_NO_FUNCTION);
    EXPECT_EQ(Module().GetFileW(nullptr, 4 + 18, &block, 0x100, nullptr, 0), SPI_FILE_READ_ERROR);
    EXPECT_EQ(block, nullptr);
}

// Starts at 0 and is never reset. The test that passes the callback expects it to be 0 at the end.
int progressCalls = 0;

int32_t SPI_CALL CountingCallback(int32_t, int32_t, SpiLongPtr)
{
    ++progressCalls;
    return 1;
}

// Each call of GetFileW against GetFile with the same len and flag: the
// same result and, when a block comes, the same size, lock count and bytes.
TEST_F(WideFormTest, GetFileWDeliversExactlyWhatGetFileDelivers)
{
    WriteArchive("mixed.dat", MixedEntries());
    const Listing listing = ListArchive(path);
    ASSERT_EQ(listing.result, SPI_SUCCESS);
    // Values that are not taken from a record. -1 and 0xFFFFFFFF hold the same 32 bits, once
    // sign-extended and once zero-extended where len has 64 bits.
    std::vector<SpiLongPtr> lens = {0, 4, -1, static_cast<SpiLongPtr>(0xFFFFFFFFu)};
    for (const fileInfo &record : listing.records) {
        lens.push_back(static_cast<SpiLongPtr>(record.position));
        // One byte into an entry's data is not its position, so these lens show whether a near
        // miss is treated alike in both forms.
        lens.push_back(static_cast<SpiLongPtr>(record.position + 1));
    }
    // Counts successes, because the comparisons alone would also pass if both forms refused every
    // call. With 11 records the total must be 3 * (11 - 1) = 30.
    int delivered = 0;
    for (const SpiLongPtr len : lens) {
        // Four of these set 0x100. Among them 0x101 also sets bit 0, which the listing and the
        // lookup refuse, so 0x100, 0x300 and 0xFFFFFFFE are left for the factor 3 in the total.
        for (const uint32_t flag : {0x100u, 0x300u, 0x0u, 0x101u, 0xFFFFFFFEu}) {
            SCOPED_TRACE("len " + std::to_string(len) + ", flag " + std::to_string(flag));
            const Extraction narrow = ExtractWithLen(path, len, flag);
            // Only the wide call gets a callback and data. Equal results therefore also show that
            // neither argument changes what is delivered.
            const Extraction wide = ExtractWWithLen(widePath, len, flag, CountingCallback, 0x7EADBEEF);
            EXPECT_EQ(wide.result, narrow.result);
            EXPECT_EQ(wide.handleWritten, narrow.handleWritten);
            EXPECT_EQ(wide.blockSize, narrow.blockSize);
            EXPECT_EQ(wide.lockCount, narrow.lockCount);
            // Compared as a truth value, so a mismatch prints the short message and not two blocks
            // of image bytes.
            EXPECT_TRUE(wide.bytes == narrow.bytes) << "the blocks' bytes differ";
            delivered += wide.result == SPI_SUCCESS;
        }
    }
    // Every entry but the empty one, at three flags that ask for memory.
    EXPECT_EQ(delivered, 3 * static_cast<int>(listing.records.size() - 1));
    EXPECT_EQ(progressCalls, 0);
}

// ---- lookups ----------------------------------------------------------------

struct WideLookupCase {
    const char *what;
    std::u16string name;
    uint32_t flag;
    // An index into the listing, which is in directory order and counts from 0.
    int record;  // -1: no match
};

// Lists the archive in the wide form, then looks up each case's name: the
// record of that index in the listing, or no match and the record untouched.
void ExpectLookups(const WideText &path, const std::vector<WideLookupCase> &cases)
{
    const WideListing listing = ListArchiveW(path);
    ASSERT_EQ(listing.result, SPI_SUCCESS);
    for (const WideLookupCase &c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", flag " + std::to_string(c.flag));
        const WideLookup lookup = LookUpW(path, WideOf(c.name), c.flag);
        if (c.record < 0) {
            EXPECT_EQ(lookup.result, SPI_UNKNOWN_FORMAT);
            EXPECT_EQ(lookup.record.position, kUntouchedNumber) << "record written without a match";
        } else {
            EXPECT_EQ(lookup.result, SPI_SUCCESS);
            EXPECT_EQ(std::memcmp(&lookup.record, &listing.records[static_cast<size_t>(c.record)], sizeof(fileInfoW)),
                      0);
        }
    }
}

TEST_F(WideFormTest, LookupsMatchExactlyOrFoldOnlyTheAsciiLetters)
{
    WriteArchive("lookup.dat", {{"one/Title.txt", BytesOf("first")},
                                {"two/Title.txt", BytesOf("second")},
                                {"picture.ipf", SmallImage()},
                                {"a[1]@x.txt", BytesOf("brackets")},
                                {"key.txt", BytesOf("k")},
                                {"some.txt", BytesOf("s")},
                                {"id.txt", BytesOf("i")}});
    ExpectLookups(widePath,
                  {
                      {"exact, the first in directory order", u"Title.txt", 0, 0},
                      {"case differs", u"title.txt", 0, -1},
                      {"lower case folded", u"title.txt", 0x80, 0},
                      {"upper case folded", u"TITLE.TXT", 0x80, 0},
                      {"shorter", u"Title.tx", 0x80, -1},
                      {"longer", u"Title.txtx", 0x80, -1},
                      {"the image by its BMP name", u"PICTURE.bmp", 0x80, 2},
                      {"the image by its stored name", u"picture.ipf", 0x80, -1},
                      {"brackets as they are", u"A[1]@X.TXT", 0x80, 3},
                      // A fold by setting bit 5 would take [ for { and @ for `.
                      {"[ and { are no letters", u"a{1}@x.txt", 0x80, -1},
                      {"@ and ` are no letters", u"a[1]`x.txt", 0x80, -1},
                      {"Kelvin sign", u"\u212Aey.txt", 0x80, -1},
                      {"long s", u"\u017Fome.txt", 0x80, -1},
                      {"dotted capital I", u"\u0130d.txt", 0x80, -1},
                      {"dotless small i", u"\u0131d.txt", 0x80, -1},
                      {"full-width T", u"\uFF34itle.txt", 0x80, -1},
                      {"the empty name", u"", 0x80, -1},
                      {"unpaired surrogates", u"\xD800\xDC00\xDFFF", 0x80, -1},
                      {"a name longer than any field", std::u16string(300, u'n'), 0x80, -1},
                  });
}

TEST_F(WideFormTest, LettersBeyondAsciiAreNeverFolded)
{
    // É (0xC9) in the single-byte code page, and the full-width capital and
    // small A (0x82 0x60, 0x82 0x81) under 932.
    WriteArchive("letters.dat", {{"caf\xC9.txt", BytesOf("e acute")}, {"\x82\x60.txt", BytesOf("A")},
                                 {"x\x82\x81.txt", BytesOf("a")}});
    // Each code page where the system lets it be used (Windows has one).
    const struct {
        const char *codePage;
        bool (*use)();
        std::vector<WideLookupCase> lookups;
    } pages[] = {
        {"single-byte code page",
         UseSingleByteCodePage,
         {
             {"exact", u"caf\u00C9.txt", 0, 0},
             {"ASCII folded, E acute as it is", u"CAF\u00C9.TXT", 0x80, 0},
             {"small e acute", u"caf\u00E9.txt", 0x80, -1},
             {"small e acute, upper-case ASCII", u"CAF\u00E9.TXT", 0x80, -1},
             {"what the bytes of 932 give", u"\u201A`.txt", 0, 1},
         }},
        {"code page 932",
         UseCodePage932,
         {
             {"full-width capital A", u"\uFF21.txt", 0, 1},
             {"full-width capital A, ASCII folded", u"\uFF21.TXT", 0x80, 1},
             {"full-width small a for the capital", u"\uFF41.txt", 0x80, -1},
             {"full-width capital A for the small", u"X\uFF21.txt", 0x80, -1},
             {"full-width small a", u"X\uFF41.TXT", 0x80, 2},
             {"ASCII A", u"A.txt", 0x80, -1},
         }},
    };
    for (const auto &page : pages) {
        if (!page.use())
            continue;
        SCOPED_TRACE(page.codePage);
        ExpectLookups(widePath, page.lookups);
    }
}

// Shift-JIS names: what the records of the wide form hold under 932, as
// Wine 8.0 converts these bytes under LC_ALL=ja_JP.UTF-8 (and the emulation
// natively).
TEST_F(WideFormTest, ShiftJisNamesArriveInUtf16UnderCodePage932)
{
    const struct {
        std::string stored;
        // An image entry is listed with BMP in place of its stored extension, and its content must
        // be a real image for the extraction to work.
        bool image;
        std::u16string name;
    } cases[] = {
        {"\x83\x65\x83\x58\x83\x67.txt", false, u"\u30C6\u30B9\u30C8.txt"},         // katakana
        {"\x8A\xBF\x8E\x9A.ipf", true, u"\u6F22\u5B57.BMP"},                        // kanji, an image
        {"\x83\x5C\x83\x74\x83\x67.txt", false, u"\u30BD\u30D5\u30C8.txt"},         // 0x5C as a second byte
        {"\x95\x5C\\\x83\x65.txt", false, u"\u30C6.txt"},                           // 0x95 0x5C, then a separator
        {"\xB1\xB2\xB3.txt", false, u"\uFF71\uFF72\uFF73.txt"},                     // half-width katakana
        {"\x82\xA0\x82\xA2.dat", false, u"\u3042\u3044.dat"},                       // hiragana
        {"\x81\x40\x81\x5B\x81\x60.txt", false, u"\u3000\u30FC\uFF5E.txt"},         // space, long vowel, wave
        {"\x88\xA4\x88\xA9/\x93\xFA\x96\x7B.ipf", true, u"\u65E5\u672C.BMP"},       // a folder and kanji
    };
    // An entry that is no image holds its own stored name as content, so these entries differ in
    // their bytes, and an extraction that picks another one is noticed.
    std::vector<DatEntry> entries;
    for (const auto &c : cases)
        entries.push_back({c.stored, c.image ? SmallImage() : BytesOf(c.stored)});
    WriteArchive("sjis.dat", entries);
    // The expected names are valid under this code page alone, so the test is skipped and not
    // failed where it cannot be set.
    if (!UseCodePage932())
        GTEST_SKIP() << "the system's code page is not 932";
    const WideListing listing = ListArchiveW(widePath);
    ASSERT_EQ(listing.result, SPI_SUCCESS);
    // Stops the test on a wrong count, because the loop below indexes the records by the number of
    // entries.
    ASSERT_EQ(listing.records.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(Utf8Of(WideOf(cases[i].name)));
        EXPECT_EQ(FileNameOfW(listing.records[i]), WideOf(cases[i].name));
        const WideLookup lookup = LookUpW(widePath, WideOf(cases[i].name));
        ASSERT_EQ(lookup.result, SPI_SUCCESS);
        // The names in the table are all different, so each lookup must lead back to the very
        // record it was taken from.
        EXPECT_EQ(lookup.record.position, listing.records[i].position);
        // Follows the usual path of a caller, from name to position to bytes, and holds the result
        // to what the ANSI form extracts at the same place.
        EXPECT_EQ(ExtractW(widePath, lookup.record.position).bytes,
                  Extract(path, listing.records[i].position).bytes);
    }
}

// ---- one cache for both forms -----------------------------------------------

// The file changes under the cache between calls; a call served from the
// cache still sees what was there when it was loaded, so each answer shows
// whether the call loaded the directory again.
TEST_F(WideFormTest, SwitchingFormsLoadsTheDirectoryAgainAndEachFormGetsItsOwnAnswers)
{
    // The two archives share no file name, so which of the names is found tells which directory
    // answered the call.
    const Bytes first = BuildArchive({{"a.txt", BytesOf("first archive")}});
    const Bytes second = BuildArchive({{"b.txt", BytesOf("second archive")}, {"a2.txt", BytesOf("more")}});
    path = directory.Write("switch.dat", first);
    widePath = WidePathOf(path);
    const WideText a = WideOf(u"a.txt");
    const WideText b = WideOf(u"b.txt");

    // Loads the first archive under the ANSI path. The file is then replaced by one without a.txt,
    // so the second success can come only from the directory already in memory.
    ASSERT_EQ(LookUp(path, "a.txt").result, SPI_SUCCESS);
    directory.Write("switch.dat", second);
    EXPECT_EQ(LookUp(path, "a.txt").result, SPI_SUCCESS) << "the ANSI key is cached";
    // The same file by its wide path is another key: loaded again, the new file.
    EXPECT_EQ(LookUpW(widePath, a).result, SPI_UNKNOWN_FORMAT);
    // b.txt exists only in the second archive. Finding it shows that the wide call read the file
    // as it is now and did not use the directory cached for the ANSI path.
    EXPECT_EQ(LookUpW(widePath, b).result, SPI_SUCCESS);
    // With the first archive back on disk, b.txt is no longer in the file, so the next wide lookup
    // has to be served from the cache.
    directory.Write("switch.dat", first);
    EXPECT_EQ(LookUpW(widePath, b).result, SPI_SUCCESS) << "the wide key is cached";
    EXPECT_EQ(LookUp(path, "a.txt").result, SPI_SUCCESS) << "back to the ANSI form: loaded again";
    EXPECT_EQ(LookUp(path, "b.txt").result, SPI_UNKNOWN_FORMAT);
    directory.Write("switch.dat", second);
    EXPECT_EQ(LookUpW(widePath, b).result, SPI_SUCCESS) << "and to the wide one";
    // GetFileW and GetFile find their entries in the directory of their own form.
    const WideLookup more = LookUpW(widePath, WideOf(u"a2.txt"));
    // The position is used in both calls below, so the test stops here if the lookup fails.
    ASSERT_EQ(more.result, SPI_SUCCESS);
    EXPECT_EQ(ExtractW(widePath, more.record.position).bytes, "more");
    // The directory of the second archive takes 18 + 19 bytes, so b.txt starts at 41 and a2.txt,
    // after 14 more, at 55. The first archive's only entry is at 22, so the ANSI call finds 55
    // only if it loads the directory anew.
    EXPECT_EQ(Extract(path, more.record.position).bytes, "more");
}

TEST_F(WideFormTest, OneArchiveThroughBothFormsInTurnGivesEveryAnswerRight)
{
    WriteArchive("both.dat", MixedEntries());
    const Listing narrow = ListArchive(path);
    const WideListing wide = ListArchiveW(widePath);
    ASSERT_EQ(narrow.result, SPI_SUCCESS);
    ASSERT_EQ(wide.result, SPI_SUCCESS);
    // The contents are read once through the ANSI form before the forms alternate, and serve as
    // the expected bytes for both.
    std::vector<std::string> contents;
    for (const fileInfo &record : narrow.records)
        contents.push_back(Extract(path, record.position).bytes);
    // Each pass goes from ANSI to wide, back to ANSI, to wide and to ANSI again, which is four
    // changes of form. With 11 records and three rounds, that makes 33 passes over the same
    // archive.
    for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < narrow.records.size(); ++i) {
            SCOPED_TRACE("round " + std::to_string(round) + ", record " + std::to_string(i));
            const std::string name = FileNameOf(narrow.records[i]);
            const Lookup byName = LookUp(path, name);
            const WideLookup byWideName = LookUpW(widePath, FileNameOfW(wide.records[i]));
            ASSERT_EQ(byName.result, SPI_SUCCESS);
            ASSERT_EQ(byWideName.result, SPI_SUCCESS);
            // The two lookups are compared with each other and not with record i, because for the
            // second dup.txt both return the first one.
            EXPECT_EQ(byName.record.position, byWideName.record.position);
            EXPECT_EQ(ExtractW(widePath, wide.records[i].position).bytes, contents[i]);
            EXPECT_EQ(Extract(path, narrow.records[i].position).bytes, contents[i]);
            // The complete blocks are compared after the lookups and extractions, so a directory
            // left in the other form's state would show as different bytes.
            EXPECT_EQ(ListArchiveW(widePath).block, wide.block);
            EXPECT_EQ(ListArchive(path).block, narrow.block);
        }
    }
}

}  // namespace
