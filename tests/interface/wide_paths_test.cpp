// Paths of the wide form: an archive in a folder whose name is Japanese, one
// whose name has a character beyond the BMP, and the cache key's limit of
// 263 characters counted in UTF-16 units.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/interface/plugin_calls.h"
#include "tests/support/fixtures.h"
#include "tests/support/scratch_directory.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// アーカイブ, 日本語: three bytes each in UTF-8, one unit in UTF-16.
const std::u16string kArchiveFolder = u"\u30A2\u30FC\u30AB\u30A4\u30D6";
const std::u16string kArchiveName = u"\u65E5\u672C\u8A9E.dat";
// U+1F5FE, a map of Japan: two units in UTF-16 (a surrogate pair), four bytes in UTF-8.
const std::u16string kBeyondTheBmpName = u"map \U0001F5FE.dat";

const std::vector<DatEntry> kEntries = {
    {"readme.txt", BytesOf("read me")},
    {"pictures/title.ipf", BuildLiteralIpf(3, 2, Bytes(6, 0x40))},
    {"data.bin", BytesOf(std::string("\x00\x01\x02\xFF", 4))},
};

class WidePathTest : public testing::Test {
protected:
    void SetUp() override
    {
        ReloadModule();
        // The same archive by an ASCII path, for the ANSI form's answers.
        asciiPath = directory.Write("plain.dat", BuildArchive(kEntries));
        folder = MakeWideFolder(WidePathOf(directory.Path()), WideOf(kArchiveFolder));
        widePath = WriteWideFile(folder, WideOf(kArchiveName), BuildArchive(kEntries));
    }
    void TearDown() override { ReloadModule(); }

    ScratchDirectory directory;
    std::string asciiPath;
    WideText folder;
    WideText widePath;
};

// Every answer of the wide form for the archive at path, held to the ANSI
// form's for its copy at the ASCII path.
void ExpectAnswersOfTheAsciiCopy(const WideText &path, const std::string &asciiPath)
{
    EXPECT_EQ(Module().IsSupportedW(path.c_str(), 0), 1);
    const Listing narrow = ListArchive(asciiPath);
    const WideListing wide = ListArchiveW(path);
    ASSERT_EQ(narrow.result, SPI_SUCCESS);
    ASSERT_EQ(wide.result, SPI_SUCCESS);
    ASSERT_EQ(wide.records.size(), kEntries.size());
    for (size_t i = 0; i < kEntries.size(); ++i) {
        SCOPED_TRACE(FileNameOf(narrow.records[i]));
        EXPECT_EQ(FileNameOfW(wide.records[i]), AnsiToWide(FileNameOf(narrow.records[i])));
        EXPECT_EQ(wide.records[i].position, narrow.records[i].position);
        EXPECT_EQ(wide.records[i].filesize, narrow.records[i].filesize);
        const WideLookup lookup = LookUpW(path, FileNameOfW(wide.records[i]));
        ASSERT_EQ(lookup.result, SPI_SUCCESS);
        EXPECT_EQ(lookup.record.position, wide.records[i].position);
        const Extraction extracted = ExtractW(path, wide.records[i].position);
        ASSERT_EQ(extracted.result, SPI_SUCCESS);
        EXPECT_TRUE(extracted.bytes == Extract(asciiPath, narrow.records[i].position).bytes);
    }
}

TEST_F(WidePathTest, AnArchiveInAJapaneseFolderIsListedAndExtractedThroughTheWideForm)
{
    ExpectAnswersOfTheAsciiCopy(widePath, asciiPath);
}

TEST_F(WidePathTest, AnArchiveNamedWithACharacterBeyondTheBmpIsListedAndExtractedThroughTheWideForm)
{
    const WideText path = WriteWideFile(folder, WideOf(kBeyondTheBmpName), BuildArchive(kEntries));
    ASSERT_EQ(path.size(), folder.size() + 1 + kBeyondTheBmpName.size());
    ExpectAnswersOfTheAsciiCopy(path, asciiPath);
    // The pair's high unit alone names no file.
    WideText unpaired = path;
    unpaired.erase(unpaired.size() - 5, 1);
    EXPECT_EQ(Module().IsSupportedW(unpaired.c_str(), 0), 0);
    EXPECT_EQ(ListArchiveW(unpaired).result, SPI_UNKNOWN_FORMAT);
}

#if defined(_WIN32)
// The ANSI form of the path, as a host of that form has it: under a
// single-byte code page the Japanese characters become '?' (so Wine 8.0
// converts them with CP_ACP and its default character), and no such file
// exists; under 932 the path is spelled and the ANSI form opens it.
TEST_F(WidePathTest, TheAnsiFormOpensTheJapaneseFolderOnlyWhereItsCodePageSpellsIt)
{
    char ansi[1024];
    BOOL lossy = FALSE;
    const int size =
        WideCharToMultiByte(CP_ACP, 0, widePath.c_str(), -1, ansi, sizeof ansi, nullptr, &lossy);
    ASSERT_GT(size, 0);
    const std::string path(ansi);
    const Listing reference = ListArchive(asciiPath);
    ASSERT_EQ(reference.result, SPI_SUCCESS);
    if (GetACP() == 932) {
        ASSERT_FALSE(lossy);
        EXPECT_EQ(Module().IsSupported(path.c_str(), 0), 1);
        EXPECT_EQ(ListArchive(path).block, reference.block);
        EXPECT_EQ(LookUp(path, "readme.txt").result, SPI_SUCCESS);
        EXPECT_EQ(Extract(path, reference.records[0].position).bytes, "read me");
        return;
    }
    ASSERT_TRUE(lossy);
    ASSERT_NE(path.find('?'), std::string::npos) << path;
    EXPECT_EQ(Module().IsSupported(path.c_str(), 0), 0);
    EXPECT_EQ(ListArchive(path).result, SPI_UNKNOWN_FORMAT);
    EXPECT_EQ(LookUp(path, "readme.txt").result, SPI_FILE_READ_ERROR);
    const Extraction extraction = Extract(path, reference.records[0].position);
    EXPECT_EQ(extraction.result, SPI_FILE_READ_ERROR);
    EXPECT_FALSE(extraction.handleWritten);
    // The wide form still has it.
    EXPECT_EQ(ListArchiveW(widePath).result, SPI_SUCCESS);
}
#endif

// A path of 263 units is a key; one of 264 is refused before the file is
// touched, whatever it names, and the cache keeps what it held. The folder's
// Japanese name makes the path longer in UTF-8 than in units: the limit is
// counted in units.
TEST_F(WidePathTest, APathOf263UnitsIsTheLongestKey)
{
#if defined(_WIN32)
    // A path beyond MAX_PATH opens on Windows only with the \\?\ prefix,
    // which takes the path as it is: no '.' folders, backslashes only.
    const WideText base = WideOf(u"\\\\?\\") + folder;
#else
    const WideText base = folder;
#endif
    const WideText shortName = WideOf(u"a.dat");
    const WideText longName = WideOf(u"ab.dat");
    // base, separator, padding folder, separator, a.dat: 263 units.
    ASSERT_LT(base.size() + 2 + shortName.size() + 1, 263u);
    const size_t padding = 263 - base.size() - 2 - shortName.size();
    ASSERT_LE(padding, 255u) << "the scratch folder's path is too long for this case";
    const WideText padded = MakeWideFolder(base, WideText(padding, static_cast<SpiWideChar>('p')));
    const WideText longest = WriteWideFile(padded, shortName, BuildArchive(kEntries));
    const WideText tooLong = WriteWideFile(padded, longName, BuildArchive(kEntries));
    ASSERT_EQ(longest.size(), 263u);
    ASSERT_EQ(tooLong.size(), 264u);
    ASSERT_GT(Utf8Of(longest).size(), 264u);
    const WideText readme = WideOf(u"readme.txt");

    const WideListing listing = ListArchiveW(longest);
    ASSERT_EQ(listing.result, SPI_SUCCESS);
    ASSERT_EQ(LookUpW(longest, readme).result, SPI_SUCCESS);
    EXPECT_EQ(ExtractW(longest, listing.records[0].position).bytes, "read me");
    EXPECT_EQ(LookUpW(tooLong, readme).result, SPI_FILE_READ_ERROR);
    // The listing's walk opens the file (Wine 8.0 and the emulation both do);
    // the key then refuses it.
    EXPECT_EQ(ListArchiveW(tooLong).result, SPI_FILE_READ_ERROR);
    EXPECT_EQ(ExtractW(tooLong, listing.records[0].position).result, SPI_FILE_READ_ERROR);
    // The directory of the 263-unit path is still cached: served with its file gone.
#if defined(_WIN32)
    ASSERT_TRUE(DeleteFileW(longest.c_str()));
#else
    ASSERT_EQ(std::remove(Utf8Of(longest).c_str()), 0);
#endif
    EXPECT_EQ(LookUpW(longest, readme).result, SPI_SUCCESS);
#if defined(_WIN32)
    // The scratch folder's own removal does not reach beyond MAX_PATH.
    DeleteFileW(tooLong.c_str());
    RemoveDirectoryW(padded.c_str());
#endif
}

}  // namespace
