// Listing an archive and looking entries up: GetArchiveInfo and GetFileInfo
// through the loaded module.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/interface/plugin_calls.h"
#include "tests/support/fixtures.h"
#include "tests/support/scratch_directory.h"

namespace {

// A small picture whose layout lies within its stored bytes.
Bytes SmallImage(uint16_t width = 3, uint16_t height = 2)
{
    return BuildLiteralIpf(width, height, Bytes(size_t{width} * height, 0x40));
}

uint32_t BmpSize(uint32_t width, uint32_t height) { return ((width + 3) & ~3u) * height + 1078; }

class DirectoryTest : public testing::Test {
protected:
    // Every test starts from a freshly attached module: nothing cached, the
    // system's code page (single-byte natively).
    void SetUp() override { ReloadModule(); }
    void TearDown() override { ReloadModule(); }

    ScratchDirectory directory;
};

struct NameCase {
    std::string stored;
    std::string plain;
    std::string image;
};

const std::vector<NameCase> kNameCases = {
    {"title.ipf", "title.ipf", "title.BMP"},
    {"bg/title.ipf", "title.ipf", "title.BMP"},
    {"bg\\title.ipf", "title.ipf", "title.BMP"},
    {"bg/sub\\title.ipf", "title.ipf", "title.BMP"},
    {"C:title.ipf", "title.ipf", "title.BMP"},
    {"C:\\data\\title.ipf", "title.ipf", "title.BMP"},
    {"a.b.c", "a.b.c", "a.b.BMP"},
    {"data.old/readme", "readme", "readme.BMP"},
    {"readme", "readme", "readme.BMP"},
    {"name.", "name.", "name.BMP"},
    {".cfg", ".cfg", ".BMP"},
    {"dir/", "", ".BMP"},
    {"", "", ".BMP"},
};

// Paths that differ in any byte are different keys, also where the system's
// string comparison takes them for equal: Wine 8.0's lstrcmpA, under code
// page 1252, answers 0 for each of these pairs, and a cache keyed by it
// answered the second file from the first one's directory.
TEST_F(DirectoryTest, AnsiPathsThatDifferInAnyByteAreDifferentKeys)
{
    const std::pair<const char *, const char *> pairs[] = {
        {"ss.dat", "\xDF.dat"}, {"AE.dat", "\xC6.dat"}, {"ab.dat", "a\xAD" "b.dat"}};
    // Written with fopen, which takes the ANSI bytes themselves as the name.
    const auto write = [&](const char *name, const Bytes &bytes) {
        const std::string path = directory.Path() + "/" + name;
        FILE *file = std::fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr) << path;
        if (file != nullptr) {
            std::fwrite(bytes.data(), 1, bytes.size(), file);
            std::fclose(file);
        }
        return path;
    };
    for (const auto &pair : pairs) {
        SCOPED_TRACE(std::string(pair.first) + " and " + pair.second);
        ReloadModule();
        const std::string first = write(pair.first, BuildArchive({{"first.txt", BytesOf("1")}}));
        const std::string second = write(pair.second, BuildArchive({{"second.txt", BytesOf("2")}}));
        ASSERT_EQ(LookUp(first, "first.txt").result, SPI_SUCCESS);
        EXPECT_EQ(LookUp(second, "second.txt").result, SPI_SUCCESS);
        EXPECT_EQ(LookUp(second, "first.txt").result, SPI_UNKNOWN_FORMAT);
    }
}

TEST_F(DirectoryTest, NamesAreTheStoredFileNamePartWithBmpForImages)
{
    std::vector<DatEntry> entries;
    for (const NameCase &c : kNameCases) {
        entries.push_back({c.stored, BytesOf("plain bytes of " + c.stored)});
        entries.push_back({c.stored, SmallImage()});
    }
    const std::string path = directory.Write("names.dat", BuildArchive(entries));
    const Listing listing = ListArchive(path);
    ASSERT_EQ(listing.result, SPI_SUCCESS);
    ASSERT_EQ(listing.records.size(), entries.size());
    for (size_t i = 0; i < kNameCases.size(); ++i) {
        SCOPED_TRACE("stored name \"" + kNameCases[i].stored + "\"");
        EXPECT_EQ(FileNameOf(listing.records[2 * i]), kNameCases[i].plain);
        EXPECT_EQ(FileNameOf(listing.records[2 * i + 1]), kNameCases[i].image);
    }
}

// 0x83 is a lead byte of code page 932, and 0x5C after it is the second
// byte of a character, not a backslash.
TEST_F(DirectoryTest, SecondByteOfADoubleByteCharacterIsNoSeparator)
{
    const std::string stored = "\x83\x5C.ipf";
    const std::string path = directory.Write(
        "cp.dat", BuildArchive({{stored, BytesOf("plain")}, {stored, SmallImage()}}));

    if (UseSingleByteCodePage()) {
        const Listing singleByte = ListArchive(path);
        ASSERT_EQ(singleByte.result, SPI_SUCCESS);
        EXPECT_EQ(FileNameOf(singleByte.records[0]), ".ipf");
        EXPECT_EQ(FileNameOf(singleByte.records[1]), ".BMP");
    }
    if (!UseCodePage932())
        GTEST_SKIP() << "the system's code page is not 932";
    const Listing doubleByte = ListArchive(path);
    ASSERT_EQ(doubleByte.result, SPI_SUCCESS);
    EXPECT_EQ(FileNameOf(doubleByte.records[0]), "\x83\x5C.ipf");
    EXPECT_EQ(FileNameOf(doubleByte.records[1]), "\x83\x5C.BMP");
}

TEST_F(DirectoryTest, LoneLeadByteAtTheEndOfANameIsLeftOut)
{
    if (!UseCodePage932())
        GTEST_SKIP() << "the system's code page is not 932";
    const std::string path = directory.Write(
        "lone.dat", BuildArchive({{"dir/ab\x83", BytesOf("x")}, {"x.\x83", BytesOf("y")}}));
    const Listing listing = ListArchive(path);
    ASSERT_EQ(listing.result, SPI_SUCCESS);
    EXPECT_EQ(FileNameOf(listing.records[0]), "ab");
    EXPECT_EQ(FileNameOf(listing.records[1]), "x.");
}

TEST_F(DirectoryTest, LongNamesAreCutToTheFieldBaseNameFirst)
{
    const std::string base(250, 'n');
    const std::string path = directory.Write(
        "long.dat", BuildArchive({{base + ".txt", BytesOf("x")}, {base + ".ipf", SmallImage()},
                                  {"n." + std::string(250, 'e'), BytesOf("y")}}));
    const Listing listing = ListArchive(path);
    ASSERT_EQ(listing.result, SPI_SUCCESS);
    EXPECT_EQ(FileNameOf(listing.records[0]), std::string(195, 'n') + ".txt");
    EXPECT_EQ(FileNameOf(listing.records[1]), std::string(195, 'n') + ".BMP");
    EXPECT_EQ(FileNameOf(listing.records[2]), "n." + std::string(197, 'e'));
}

TEST_F(DirectoryTest, LongNamesAreCutAtAWholeCharacter)
{
    if (!UseCodePage932())
        GTEST_SKIP() << "the system's code page is not 932";
    // 1 + 2 * 125 bytes of base name: a cut at 195 bytes would split a character.
    std::string base = "a";
    for (int i = 0; i < 125; ++i)
        base += "\x88\x40";
    const std::string path = directory.Write("long932.dat", BuildArchive({{base + ".txt", BytesOf("x")}}));
    const Listing listing = ListArchive(path);
    ASSERT_EQ(listing.result, SPI_SUCCESS);
    EXPECT_EQ(FileNameOf(listing.records[0]), base.substr(0, 195) + ".txt");
}

TEST_F(DirectoryTest, ArchiveInfoBlockHoldsEveryRecordAndAZeroRecordUnlocked)
{
    const Bytes image = SmallImage(5, 3);
    const std::vector<DatEntry> entries = {
        {"docs/readme.txt", BytesOf("hello, archive")},
        {"pictures/title.ipf", image},
        {"empty.bin", {}},
    };
    const std::string path = directory.Write("three.dat", BuildArchive(entries));
    const Listing listing = ListArchive(path);
    ASSERT_EQ(listing.result, SPI_SUCCESS);
    EXPECT_EQ(listing.blockSize, 4 * sizeof(fileInfo));
    EXPECT_EQ(listing.lockCount, 0u);
    EXPECT_TRUE(listing.terminatorZero);
    ASSERT_EQ(listing.records.size(), 3u);

    uint32_t position = 4 + (12 + 16) + (12 + 19) + (12 + 10);
    const uint32_t filesizes[] = {14, BmpSize(5, 3), 0};
    const char *names[] = {"readme.txt", "title.BMP", "empty.bin"};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        const fileInfo &record = listing.records[i];
        EXPECT_EQ(std::memcmp(record.method, "ZelPine\0", 8), 0);
        EXPECT_EQ(record.position, position);
        EXPECT_EQ(record.compsize, entries[i].bytes.size());
        EXPECT_EQ(record.filesize, filesizes[i]);
        EXPECT_EQ(FileNameOf(record), names[i]);
        // No byte of a record is left undefined.
        EXPECT_EQ(record.timestamp, 0u);
        EXPECT_EQ(record.crc, 0u);
        EXPECT_EQ(std::string(record.path, sizeof record.path), std::string(200, '\0'));
        const std::string tail(record.filename + FileNameOf(record).size(),
                               sizeof record.filename - FileNameOf(record).size());
        EXPECT_EQ(tail, std::string(tail.size(), '\0'));
        position += static_cast<uint32_t>(entries[i].bytes.size());
    }
}

TEST_F(DirectoryTest, MemoryInputIsRefusedOtherFlagBitsAndTheLengthAreIgnored)
{
    const std::string path =
        directory.Write("a.dat", BuildArchive({{"a.txt", BytesOf("a")}, {"b.txt", BytesOf("bb")}}));
    const Listing reference = ListArchive(path);
    ASSERT_EQ(reference.result, SPI_SUCCESS);

    // Memory input is not provided: nothing is touched, nothing written.
    const Listing memory = ListArchive(directory.PathOf("missing.dat"), 1);
    EXPECT_EQ(memory.result, SPI_NO_FUNCTION);
    EXPECT_EQ(memory.blockSize, 0u);
    const Lookup memoryLookup = LookUp(path, "a.txt", 1);
    EXPECT_EQ(memoryLookup.result, SPI_NO_FUNCTION);
    EXPECT_EQ(memoryLookup.record.position, kUntouchedNumber);

    for (uint32_t flag : {2u, 4u, 0x80u, 0xFFFFFFFEu}) {
        const Listing listing = ListArchive(path, flag);
        EXPECT_EQ(listing.result, SPI_SUCCESS) << "flag " << flag;
        EXPECT_EQ(listing.records.size(), 2u);
    }
    for (int32_t len : {1, -1, 1000, INT32_MIN}) {
        const Listing listing = ListArchive(path, 0, len);
        EXPECT_EQ(listing.result, SPI_SUCCESS) << "len " << len;
        ASSERT_EQ(listing.records.size(), 2u);
        EXPECT_EQ(std::memcmp(listing.records.data(), reference.records.data(), 2 * sizeof(fileInfo)), 0);
    }
}

TEST_F(DirectoryTest, NoArchiveIsAnUnknownFormatToTheListingAndAMissingOneAReadErrorToTheLookup)
{
    EXPECT_EQ(ListArchive(directory.PathOf("missing.dat")).result, SPI_UNKNOWN_FORMAT);
    EXPECT_EQ(ListArchive(directory.Write("empty.dat", {})).result, SPI_UNKNOWN_FORMAT);
    EXPECT_EQ(ListArchive(directory.Write("text.dat", BytesOf("not an archive at all"))).result,
              SPI_UNKNOWN_FORMAT);
    EXPECT_EQ(ListArchive(directory.Path()).result, SPI_UNKNOWN_FORMAT);
    // The lookup has no walk of its own: the loader's code comes through.
    EXPECT_EQ(LookUp(directory.PathOf("missing.dat"), "a").result, SPI_FILE_READ_ERROR);
}

TEST_F(DirectoryTest, LookupFindsTheFirstMatchExactlyOrIgnoringAsciiCase)
{
    const std::string path = directory.Write(
        "lookup.dat", BuildArchive({{"one/Title.txt", BytesOf("first")},
                                    {"two/Title.txt", BytesOf("second")},
                                    {"caf\xC9.txt", BytesOf("e acute")},
                                    {"picture.ipf", SmallImage()}}));
    const Listing listing = ListArchive(path);
    ASSERT_EQ(listing.result, SPI_SUCCESS);

    struct Case {
        const char *name;
        uint32_t flag;
        int record;  // -1: no match
    };
    const Case cases[] = {
        {"Title.txt", 0, 0},       {"title.txt", 0, -1},      {"title.txt", 0x80, 0},
        {"TITLE.TXT", 0x80, 0},    {"Title.tx", 0, -1},       {"Title.txtx", 0x80, -1},
        {"caf\xC9.txt", 0, 2},     {"caf\xE9.txt", 0x80, -1},  // no folding beyond ASCII
        {"CAF\xC9.TXT", 0x80, 2},  {"picture.BMP", 0, 3},     {"picture.ipf", 0, -1},
        {"PICTURE.bmp", 0x80, 3}, {"", 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " flag " + std::to_string(c.flag));
        const Lookup lookup = LookUp(path, c.name, c.flag);
        if (c.record < 0) {
            EXPECT_EQ(lookup.result, SPI_UNKNOWN_FORMAT);
            EXPECT_EQ(lookup.record.position, kUntouchedNumber) << "record written without a match";
        } else {
            EXPECT_EQ(lookup.result, SPI_SUCCESS);
            EXPECT_EQ(std::memcmp(&lookup.record, &listing.records[c.record], sizeof(fileInfo)), 0);
        }
    }
}

TEST_F(DirectoryTest, CachedDirectoryServesLookupsAfterTheFileIsGone)
{
    const std::string path = directory.Write("gone.dat", BuildArchive({{"a.txt", BytesOf("a")}}));
    ASSERT_EQ(LookUp(path, "a.txt").result, SPI_SUCCESS);
    ASSERT_EQ(std::remove(path.c_str()), 0);
    EXPECT_EQ(LookUp(path, "a.txt").result, SPI_SUCCESS);
    // The listing walks the file on every call.
    EXPECT_EQ(ListArchive(path).result, SPI_UNKNOWN_FORMAT);

    // Another spelling of the same path is another key: it loads again.
    const std::string otherSpelling = directory.Path() + "/./gone.dat";
    EXPECT_EQ(LookUp(otherSpelling, "a.txt").result, SPI_FILE_READ_ERROR);
    EXPECT_EQ(LookUp(path, "a.txt").result, SPI_SUCCESS);
}

TEST_F(DirectoryTest, AFailedLoadKeepsThePreviousArchive)
{
    const std::string first = directory.Write("first.dat", BuildArchive({{"a.txt", BytesOf("a")}}));
    const std::string second = directory.Write("second.dat", BuildArchive({{"b.txt", BytesOf("b")}}));
    ASSERT_EQ(LookUp(first, "a.txt").result, SPI_SUCCESS);
    ASSERT_EQ(std::remove(first.c_str()), 0);
    EXPECT_EQ(LookUp(directory.PathOf("missing.dat"), "a.txt").result, SPI_FILE_READ_ERROR);
    EXPECT_EQ(LookUp(directory.Write("bad.dat", BytesOf("garbage!")), "a.txt").result, SPI_UNKNOWN_FORMAT);
    EXPECT_EQ(LookUp(first, "a.txt").result, SPI_SUCCESS);  // still cached, file or no file
    // A successful load replaces it.
    EXPECT_EQ(LookUp(second, "b.txt").result, SPI_SUCCESS);
    EXPECT_EQ(LookUp(first, "a.txt").result, SPI_FILE_READ_ERROR);
}

TEST_F(DirectoryTest, EmptyPathIsTheEmptyKeyOnlyBeforeTheFirstLoad)
{
    EXPECT_EQ(LookUp("", "a.txt").result, SPI_UNKNOWN_FORMAT);
    const std::string path = directory.Write("a.dat", BuildArchive({{"a.txt", BytesOf("a")}}));
    ASSERT_EQ(LookUp(path, "a.txt").result, SPI_SUCCESS);
    EXPECT_EQ(LookUp("", "a.txt").result, SPI_FILE_READ_ERROR);
}

TEST_F(DirectoryTest, NullArgumentsAreNeverReadOrWritten)
{
    const PluginModule &module = Module();
    const std::string path = directory.Write("a.dat", BuildArchive({{"a.txt", BytesOf("a")}}));
    fileInfo record;
    EXPECT_EQ(module.GetArchiveInfo(path.c_str(), 0, 0, nullptr), SPI_NO_FUNCTION);
    EXPECT_EQ(module.GetFileInfo(path.c_str(), 0, "a.txt", 0, nullptr), SPI_NO_FUNCTION);
    SpiHandle block = nullptr;
    EXPECT_EQ(module.GetArchiveInfo(nullptr, 0, 0, &block), SPI_UNKNOWN_FORMAT);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(module.GetFileInfo(nullptr, 0, "a.txt", 0, &record), SPI_FILE_READ_ERROR);
    EXPECT_EQ(module.GetFileInfo(path.c_str(), 0, nullptr, 0, &record), SPI_UNKNOWN_FORMAT);
}

TEST_F(DirectoryTest, APathLongerThanTheCacheKeyIsRefused)
{
    const std::string path = directory.Write("a.dat", BuildArchive({{"a.txt", BytesOf("a")}}));
    ASSERT_EQ(LookUp(path, "a.txt").result, SPI_SUCCESS);
    // The same file, named by a path of 264 characters or more.
    std::string longPath = directory.Path();
    while (longPath.size() + 6 < 264)
        longPath += "/.";
    longPath += "/a.dat";
    ASSERT_GE(longPath.size(), 264u);
    EXPECT_EQ(LookUp(longPath, "a.txt").result, SPI_FILE_READ_ERROR);
#if defined(_WIN32)
    // The listing's own walk cannot open it (Wine 8.0 opens no ANSI path of
    // MAX_PATH characters or more), and a failed walk is an unknown format.
    EXPECT_EQ(ListArchive(longPath).result, SPI_UNKNOWN_FORMAT);
#else
    // The walk opens it; the cache refuses the key.
    EXPECT_EQ(ListArchive(longPath).result, SPI_FILE_READ_ERROR);
#endif
    ASSERT_EQ(std::remove(path.c_str()), 0);
    EXPECT_EQ(LookUp(path, "a.txt").result, SPI_SUCCESS);  // the cache kept what it held
}

// ---- entries the loader cannot hold, and the sniff ----------------------------------

TEST_F(DirectoryTest, EntriesTheLoaderCannotHoldAreAnUnknownFormat)
{
    struct Case {
        const char *what;
        RawEntry entry;
    };
    const Case cases[] = {
        {"entry of 12 bytes", RawEntry{12, 0, 0, {}}},
        {"entry of 5 bytes", RawEntry{5, 0, 0, {}}},
        {"entry of 273 bytes", RawEntry{273, 0, 0, Bytes(261, 0)}},
        {"name field without a NUL", RawEntry{16, 0, 0, BytesOf("abcd")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A first good entry, then the bad one.
        const RawEntry good = NamedEntry("good.txt", 0, 1);
        // Entries below 12 bytes overlap what follows them; the walk still ends.
        const Bytes archive =
            BuildRawArchive(good.entrySize + c.entry.entrySize, {good, c.entry}, Bytes(300, 'd'));
        const std::string path = directory.Write(std::string(c.what) + ".dat", archive);
        ASSERT_EQ(Module().IsSupported(path.c_str(), 0), 1) << "the walk accepts it";
        EXPECT_EQ(ListArchive(path).result, SPI_UNKNOWN_FORMAT);
        EXPECT_EQ(LookUp(path, "good.txt").result, SPI_UNKNOWN_FORMAT);
    }
}

// One entry of the given stored bytes at the end of an archive, with the
// file ending where they end (plus trailing bytes). Each call writes a new
// file: the cache would serve a path it has seen.
std::string WriteSingleEntry(const ScratchDirectory &directory, const Bytes &stored,
                             const Bytes &trailing = {})
{
    static int serial = 0;
    Bytes data = stored;
    data.insert(data.end(), trailing.begin(), trailing.end());
    const RawEntry entry = NamedEntry("entry.ipf", 4 + 22, static_cast<uint32_t>(stored.size()));
    return directory.Write("one" + std::to_string(++serial) + ".dat", BuildRawArchive(22, {entry}, data));
}

TEST_F(DirectoryTest, SniffTellsImagesFromPlainEntries)
{
    IpfFixture picture;
    picture.width = 640;
    picture.height = 480;
    picture.stream = {0x00, 0x00, 0x01};
    struct Case {
        const char *what;
        IpfFixture fixture;
        bool image;
        int64_t storedCut = 0;  // counts back from the end: bytes that follow the entry instead
    };
    std::vector<Case> cases = {{"all tags", picture, true}};
    auto variant = [&](const char *what, auto change, bool image, int64_t storedCut = 0) {
        IpfFixture changed = picture;
        change(changed);
        cases.push_back({what, changed, image, storedCut});
    };
    variant("lower-case riff", [](IpfFixture &f) { f.riffTag = "riff"; }, false);
    variant("form type IPFX", [](IpfFixture &f) { f.formType = "IPFX"; }, false);
    variant("no fmt tag", [](IpfFixture &f) { f.formatTag = "fmt_"; }, false);
    variant("no pal tag", [](IpfFixture &f) { f.paletteTag = "PAL "; }, false);
    variant("no bmp tag", [](IpfFixture &f) { f.bitmapTag = "bmp_"; }, false);
    variant("odd palette length", [](IpfFixture &f) { f.paletteLength = 37; }, true);
    variant("colours in the mask", [](IpfFixture &f) {
        f.presenceMask[0] = 0xC0;
        f.triples = {1, 2, 3, 4, 5, 6};
    }, true);
    // The layout reaches beyond the stored bytes (though not beyond the
    // file): a plain entry.
    variant("bitmap chunk's head ends past the stored bytes", [](IpfFixture &) {}, false, 3 + 1);
    variant("triples end past the stored bytes", [](IpfFixture &f) {
        f.presenceMask.fill(0xFF);  // 224 triples, 672 bytes, from offset 100
        f.triples.assign(672, 7);
    }, false, 3 + 32 + 1);
    variant("bitmap chunk beyond 4 GiB", [](IpfFixture &f) { f.paletteLength = 0xFFFFFFC0; }, false);

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes whole = BuildIpfEntry(c.fixture);
        const Bytes stored(whole.begin(), whole.end() - c.storedCut);
        Bytes trailing(whole.end() - c.storedCut, whole.end());
        // Trailing bytes keep the file long enough for every read the sniff makes.
        trailing.resize(trailing.size() + 2048, 0);
        const Listing listing = ListArchive(WriteSingleEntry(directory, stored, trailing));
        ASSERT_EQ(listing.result, SPI_SUCCESS);
        ASSERT_EQ(listing.records.size(), 1u);
        const uint32_t expected = c.image ? BmpSize(640, 480) : static_cast<uint32_t>(stored.size());
        EXPECT_EQ(listing.records[0].filesize, expected);
        EXPECT_EQ(FileNameOf(listing.records[0]), c.image ? "entry.BMP" : "entry.ipf");
    }
}

TEST_F(DirectoryTest, SniffReadsOnlyWhatTheLayoutCanNeed)
{
    // 56 bytes or fewer: never read, even with the data far beyond the file.
    const RawEntry small = NamedEntry("small.bin", 0x7FFFFFF0, 56);
    EXPECT_EQ(ListArchive(directory.Write("s.dat", BuildRawArchive(small.entrySize, {small}, {0}))).result,
              SPI_SUCCESS);

    // 57 to 99 bytes: too small for the layout, plain, also where the file ends with them.
    const Bytes head = BuildIpfEntry(IpfFixture{});
    for (size_t size : {57, 80, 99}) {
        const Bytes stored(head.begin(), head.begin() + static_cast<long>(size));
        const Listing listing = ListArchive(WriteSingleEntry(directory, stored));
        ASSERT_EQ(listing.result, SPI_SUCCESS) << size;
        EXPECT_EQ(listing.records[0].filesize, size);
    }
}

TEST_F(DirectoryTest, SniffFailsTheLoadWhenTheFileEndsBeforeItsReads)
{
    IpfFixture picture;
    picture.width = 2;
    picture.height = 2;
    picture.stream = {0x40, 0x40, 0x40, 0x40};
    const Bytes image = BuildIpfEntry(picture);
    struct Case {
        const char *what;
        std::string path;
    };
    // An entry of more than 56 bytes whose data starts less than 56 bytes
    // before the end of the file, or beyond it.
    const RawEntry nearEnd = NamedEntry("near.bin", 30, 200);
    const RawEntry beyond = NamedEntry("beyond.bin", 5000, 200);
    const Case cases[] = {
        {"data starts 20 bytes before the end",
         directory.Write("near.dat", BuildRawArchive(nearEnd.entrySize, {nearEnd}, Bytes(20, 'x')))},
        {"data starts beyond the end",
         directory.Write("beyond.dat", BuildRawArchive(beyond.entrySize, {beyond}, Bytes(20, 'x')))},
        // The tags are there, but the file ends inside the bytes the
        // directory claims for the entry: the second or third read comes up short.
        {"file ends before offset 100",
         [&] {
             const RawEntry e = NamedEntry("e.ipf", 4 + 18, 300);
             return directory.Write("cut1.dat",
                                    BuildRawArchive(18, {e}, Bytes(image.begin(), image.begin() + 70)));
         }()},
        {"file ends inside the bitmap chunk's head",
         [&] {
             const RawEntry e = NamedEntry("e.ipf", 4 + 18, static_cast<uint32_t>(image.size()));
             return directory.Write("cut2.dat",
                                    BuildRawArchive(18, {e}, Bytes(image.begin(), image.begin() + 110)));
         }()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Module().IsSupported(c.path.c_str(), 0), 1);
        EXPECT_EQ(LookUp(c.path, "x").result, SPI_FILE_READ_ERROR);
        EXPECT_EQ(ListArchive(c.path).result, SPI_FILE_READ_ERROR);
    }
}

// Each listing is a block of the host's own: a second one while the first
// is still held is another block, with the same bytes, that neither writing
// into nor freeing the first one changes.
TEST_F(DirectoryTest, RepeatedListingHandsOutANewEqualBlock)
{
    const std::string path = directory.Write(
        "a.dat", BuildArchive({{"a.txt", BytesOf("a")}, {"pictures/b.ipf", SmallImage()}, {"c.bin", BytesOf("ccc")}}));
    const PluginModule &module = Module();
    const auto bytesOf = [&module](SpiHandle block) {
        const auto *bytes = static_cast<const char *>(module.LockBlock(block));
        const std::string copy(bytes, module.BlockSize(block));
        module.UnlockBlock(block);
        return copy;
    };
    SpiHandle first = nullptr;
    SpiHandle second = nullptr;
    ASSERT_EQ(module.GetArchiveInfo(path.c_str(), 0, 0, &first), SPI_SUCCESS);
    ASSERT_EQ(module.GetArchiveInfo(path.c_str(), 0, 0, &second), SPI_SUCCESS);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);

    const std::string listed = bytesOf(first);
    ASSERT_EQ(listed.size(), 4 * sizeof(fileInfo));
    EXPECT_EQ(bytesOf(second), listed);
    std::memset(module.LockBlock(first), 0xEE, listed.size());
    module.UnlockBlock(first);
    EXPECT_EQ(bytesOf(second), listed) << "writing into the first block changed the second";
    EXPECT_EQ(module.FreeBlock(first), nullptr);
    EXPECT_EQ(TakeBlockBytes(module, second), listed) << "freeing the first block changed the second";
}

}  // namespace
