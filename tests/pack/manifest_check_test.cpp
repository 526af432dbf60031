// CheckManifest over layouts unpack writes or may write (shared and
// overlapping stored bytes, entries in the directory, empty entries, an
// unfinished unpack's stub), and over numbers a parsed manifest cannot
// hold but a caller might pass. The refusals a hand edit can make are in
// pack_roundtrip.py's failures step, through the program.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/code_pages.h"
#include "roundtrip/manifest/manifest.h"
#include "roundtrip/manifest/manifest_check.h"

namespace {

ManifestEntry Entry(const std::string &name, Written written, uint32_t offset, uint32_t size)
{
    ManifestEntry entry;
    entry.nameField = name + std::string(1, '\0');
    entry.nameLength = static_cast<uint32_t>(name.size());
    entry.file = name;
    entry.image = written == Written::Picture;
    entry.written = written;
    entry.offset = offset;
    entry.size = size;
    return entry;
}

// Two pictures, a text, an empty entry at the end and one outside the file,
// laid out as unpack lays them out: the directory, then a byte of padding,
// the data, and trailing bytes; the pictures' stored bytes first in the
// kept file, then the gaps.
Manifest Layout()
{
    Manifest manifest;
    manifest.entries = {Entry("a.ipf", Written::Picture, 0, 40), Entry("b.ipf", Written::Picture, 0, 30),
                        Entry("c.txt", Written::Bytes, 0, 20), Entry("empty", Written::Bytes, 0, 0),
                        Entry("gone", Written::Missing, 100000, 10)};
    manifest.directoryEnd = 4;
    for (const ManifestEntry &entry : manifest.entries)
        manifest.directoryEnd += static_cast<uint32_t>(12 + entry.nameField.size());
    const uint32_t data = manifest.directoryEnd + 1;
    manifest.entries[0].offset = data;
    manifest.entries[1].offset = data + 40;
    manifest.entries[2].offset = data + 70;
    manifest.fileSize = data + 90 + 5;
    manifest.entries[3].offset = static_cast<uint32_t>(manifest.fileSize);
    manifest.entries[1].keptOffset = 40;
    return manifest;
}

// The gaps of the layout as it stands, kept after the pictures' bytes.
void PlaceGaps(Manifest *manifest, uint64_t keptPictures)
{
    manifest->gaps = FindGaps(*manifest);
    manifest->keptSize = keptPictures;
    for (ManifestGap &gap : manifest->gaps) {
        gap.keptOffset = manifest->keptSize;
        manifest->keptSize += gap.size;
    }
}

TEST(CheckManifest, TakesEveryLayoutUnpackWrites)
{
    const struct {
        const char *what;
        std::function<void(Manifest *)> change;
        uint64_t keptPictures;
    } cases[] = {
        {"as laid out", [](Manifest *) {}, 70},
        {"two pictures of the same stored bytes, kept once",
         [](Manifest *m) {
             m->entries[1].offset = m->entries[0].offset;
             m->entries[1].size = 40;
             m->entries[1].keptOffset = 0;
         },
         40},
        {"overlapping pictures, their bytes kept once as one range",
         [](Manifest *m) {
             m->entries[1].offset = m->entries[0].offset + 25;
             m->entries[1].keptOffset = 25;
         },
         55},
        {"an entry inside the directory", [](Manifest *m) { m->entries[2].offset = 4; }, 70},
        {"an empty entry inside the data", [](Manifest *m) { m->entries[3].offset = m->entries[2].offset; }, 70},
        {"a finished manifest still marked unfinished", [](Manifest *m) { m->unfinished = true; }, 70},
    };
    for (const auto &test : cases) {
        Manifest manifest = Layout();
        test.change(&manifest);
        PlaceGaps(&manifest, test.keptPictures);
        std::string error;
        EXPECT_TRUE(CheckManifest(manifest, manifest.keptSize, &error)) << test.what << ": " << error;
    }
    Manifest stub;
    stub.unfinished = true;
    stub.entryCount = 4;
    std::string error;
    EXPECT_TRUE(CheckManifest(stub, 0, &error)) << "an unfinished unpack's stub: " << error;
}

TEST(CheckManifest, RefusesNumbersThatCannotHold)
{
    const struct {
        const char *what;
        std::function<void(Manifest *)> change;
        uint64_t keptFileSize;  // 0: the manifest's own
        const char *message;
    } cases[] = {
        {"a file of 4 GiB", [](Manifest *m) { m->fileSize = uint64_t{1} << 32; }, 0,
         "the manifest's \"fileSize\" 4294967296 is beyond 4 GiB - 1"},
        {"a kept file of another size", [](Manifest *) {}, 1,
         "the manifest's \"kept\" \"size\" 87 is not the 1 bytes of zelpine-kept.bin"},
        {"an offset that wraps 32 bits", [](Manifest *m) { m->entries[2].offset = 4294967040u; }, 0,
         "entry 3 of the manifest: \"offset\" 4294967040 + \"size\" 20 lies beyond \"fileSize\" 200"},
        {"a size that wraps 32 bits", [](Manifest *m) { m->entries[2].size = 0xFFFFFFFFu; }, 0,
         "entry 3 of the manifest: \"offset\" 164 + \"size\" 4294967295 lies beyond \"fileSize\" 200"},
        {"kept bytes far beyond the kept file", [](Manifest *m) { m->entries[0].keptOffset = uint64_t{1} << 40; }, 0,
         "entry 1 of the manifest: \"keptOffset\" 1099511627776 + \"size\" 40 lies beyond the 87 bytes of "
         "zelpine-kept.bin"},
        {"a missing entry inside the file", [](Manifest *m) { m->entries[4].offset = 0; }, 0,
         "entry 5 of the manifest: written \"missing\", but \"offset\" 0 + \"size\" 10 lies inside \"fileSize\" 200"},
        {"a gap's kept bytes wrapping 64 bits", [](Manifest *m) { m->gaps[0].keptOffset = ~uint64_t{0}; }, 0,
         "gap 1 of the manifest: \"keptOffset\" 18446744073709551615 + \"size\" 1 lies beyond the 87 bytes of "
         "zelpine-kept.bin"},
    };
    for (const auto &test : cases) {
        Manifest manifest = Layout();
        // Round numbers for the messages: the data from 94, the file 200 bytes.
        ASSERT_EQ(manifest.directoryEnd, 93u);
        manifest.fileSize = 200;
        PlaceGaps(&manifest, 70);
        test.change(&manifest);
        std::string error;
        EXPECT_FALSE(CheckManifest(manifest, test.keptFileSize != 0 ? test.keptFileSize : manifest.keptSize, &error))
            << test.what;
        EXPECT_EQ(error, test.message) << test.what;
    }
}

// A manifest of more entries than are read as raw objects at once, its
// entries' names in code page 1252 (an e with an acute accent, which code
// page 932 cannot spell), as ManifestToJson writes it.
Manifest ManyEntries(size_t count)
{
    Manifest manifest;
    manifest.codePage = CodePage::Western;
    manifest.archiveSha256 = manifest.directorySha256 = manifest.keptSha256 = std::string(64, 'a');
    for (size_t k = 0; k < count; ++k) {
        ManifestEntry entry = Entry("caf\xE9" + std::to_string(k), Written::Bytes, static_cast<uint32_t>(k), 1);
        entry.file = "caf\xC3\xA9" + std::to_string(k);
        entry.sha256 = std::string(64, "0123456789abcdef"[k % 16]);
        manifest.entries.push_back(entry);
    }
    return manifest;
}

// The text with the k-th entry's (0-based) line changed by edit.
std::string WithEntryLine(const std::string &text, size_t k, const std::function<void(std::string *)> &edit)
{
    size_t at = text.find(" \"entries\": [\n");
    at = text.find('\n', at) + 1;
    for (size_t i = 0; i < k; ++i)
        at = text.find('\n', at) + 1;
    std::string line = text.substr(at, text.find('\n', at) - at);
    edit(&line);
    return text.substr(0, at) + line + text.substr(text.find('\n', at));
}

void Replace(std::string *text, const std::string &from, const std::string &to)
{
    const size_t at = text->find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text->replace(at, from.size(), to);
}

// Entries are read in runs while the rest of the manifest is read: every
// one must come back, in the code page wherever the manifest gives it, and
// the problem told must be the one told before: the top's, else the first
// entry's.
TEST(ManifestReading, ManyEntriesReadInRunsAsTheyWereWritten)
{
    const Manifest written = ManyEntries(20000);
    const std::string text = ManifestToJson(written);
    const auto breakKind = [](std::string *line) { Replace(line, "\"kind\":\"plain\"", "\"kind\":\"other\""); };
    std::string codePageLast = text;
    Replace(&codePageLast, " \"codePage\": 1252,\n", "");
    Replace(&codePageLast, " ]\n}\n", " ],\n \"codePage\": 1252\n}\n");
    std::string wrongFormat = WithEntryLine(text, 10000, breakKind);
    Replace(&wrongFormat, kManifestFormat, "zelpine-pack manifest 9");
    std::string wrongCodePage = WithEntryLine(text, 10000, breakKind);
    Replace(&wrongCodePage, "\"codePage\": 1252", "\"codePage\": 437");

    struct Case {
        const char *what;
        std::string text;
        std::string problem;  // empty: read whole
    };
    const std::vector<Case> cases = {
        {"as written", text, ""},
        {"the code page after the entries", codePageLast, ""},
        {"two entries wrong, in different runs", WithEntryLine(WithEntryLine(text, 17000, breakKind), 10000, breakKind),
         "entry 10001 of the manifest has a \"kind\" that is neither \"image\" nor \"plain\""},
        {"an entry wrong in the last run", WithEntryLine(text, 19999, breakKind),
         "entry 20000 of the manifest has a \"kind\" that is neither \"image\" nor \"plain\""},
        {"the format wrong, an entry too", wrongFormat,
         "the manifest is not a \"zelpine-pack manifest 1\""},
        {"the code page wrong, an entry too", wrongCodePage,
         "the manifest \"codePage\" is neither 932 nor 1252"},
    };
    // One job checks each run on the reading thread; more (0: as many as
    // suit the machine) check it beside the reading, which frees the runs
    // checked before.
    for (const unsigned jobs : {1u, 0u}) {
        for (const Case &test : cases) {
            SCOPED_TRACE(std::string(test.what) + ", jobs " + std::to_string(jobs));
            Manifest read;
            std::string error;
            const bool accepted = ManifestFromJson(test.text, &read, &error, jobs);
            EXPECT_EQ(error, test.problem);
            if (!test.problem.empty() || !accepted)
                continue;
            ASSERT_EQ(read.entries.size(), written.entries.size());
            for (size_t k = 0; k < written.entries.size(); ++k) {
                const ManifestEntry &a = written.entries[k];
                const ManifestEntry &b = read.entries[k];
                ASSERT_TRUE(a.nameField == b.nameField && a.file == b.file && a.offset == b.offset &&
                            a.size == b.size && a.sha256 == b.sha256)
                    << "entry " << k;
            }
        }
    }
}

// Each line of the entries as the reader takes it back, whatever its text
// holds: every optional member, text that needs escapes (quotes, a
// backslash, control characters, UTF-8), a name the code page cannot spell
// and a name field with bytes after its end.
// A stored name of ASCII is its own text in both code pages: each byte
// converts to the same character and back, as the manifest writer assumes.
TEST(ManifestWriting, AsciiNamesSpellThemselves)
{
    for (const CodePage page : {CodePage::Western, CodePage::Japanese}) {
        for (int byte = 1; byte < 0x80; ++byte) {
            const std::string stored(1, static_cast<char>(byte));
            const std::optional<std::u16string> units = ExactUtf16OfCodePage(page, stored);
            ASSERT_TRUE(units.has_value()) << "byte " << byte;
            EXPECT_EQ(*units, std::u16string(1, static_cast<char16_t>(byte))) << "byte " << byte;
        }
    }
}

// Every text member is written as the JSON library writes the string:
// paths with backslashes and quotes, controls, UTF-8 and bytes that are not.
TEST(ManifestWriting, TextAsTheJsonLibraryWritesIt)
{
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"plain.txt", "\"plain.txt\""},
        {"dir\\sub\\file.ipf", "\"dir\\\\sub\\\\file.ipf\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"\\\"\\", "\"\\\\\\\"\\\\\""},
        {"tab\there", "\"tab\\there\""},
        {"caf\xC3\xA9 \\ x", "\"caf\xC3\xA9 \\\\ x\""},
        {std::string("nul\0in", 6), "\"nul\\u0000in\""},
        {"bad \xFF byte", "\"bad \xEF\xBF\xBD byte\""},
        {"del \x7F", "\"del \x7F\""},
        {"~ }{ ][", "\"~ }{ ][\""},
    };
    for (const auto &[text, expected] : texts) {
        SCOPED_TRACE(text);
        ManifestEntry entry = Entry("n", Written::Bytes, 0, 1);
        entry.file = text;
        entry.note = text;
        entry.sha256 = std::string(64, 'b');
        const std::string line = ManifestEntryJson(CodePage::Western, entry, true);
        EXPECT_NE(line.find("{\"file\":" + expected + ",\"kind\""), std::string::npos) << line;
        EXPECT_NE(line.find(",\"note\":" + expected + ",\"offset\""), std::string::npos) << line;
    }
}

TEST(ManifestWriting, EntryLinesReadBackWhateverTheirText)
{
    Manifest manifest;
    manifest.codePage = CodePage::Japanese;
    manifest.archiveSha256 = manifest.directorySha256 = manifest.keptSha256 = std::string(64, 'a');
    const std::string digest(64, 'b');
    ManifestEntry picture = Entry("pic\\a.ipf", Written::Picture, 10, 40);
    picture.file = "pic/a.png";
    picture.sha256 = digest;
    picture.pictureSha256 = std::string(64, 'c');
    picture.fileSha256 = std::string(64, 'd');
    picture.keptOffset = 4294967296;
    picture.note = "kept as \"is\"\\ back\tslash\nnew line \x01 caf\xC3\xA9";
    ManifestEntry unspelt = Entry("a\x81 b.txt", Written::Bytes, 50, 3);
    unspelt.file = "a_b.txt";
    unspelt.sha256 = digest;
    ManifestEntry padded = Entry("p.txt", Written::Bytes, 53, 2);
    padded.nameField = std::string("p.txt\0junk", 10);
    padded.sha256 = digest;
    ManifestEntry quoted = Entry("say \"hi\".txt", Written::Bytes, 55, 1);
    quoted.file = "say \"hi\".txt";
    quoted.sha256 = digest;
    const ManifestEntry missing = Entry("gone", Written::Missing, 100000, 10);
    manifest.entries = {picture, unspelt, padded, quoted, missing};

    const std::string text = ManifestToJson(manifest);
    Manifest read;
    std::string error;
    ASSERT_TRUE(ManifestFromJson(text, &read, &error, 1)) << error << "\n" << text;
    ASSERT_EQ(read.entries.size(), manifest.entries.size());
    for (size_t k = 0; k < manifest.entries.size(); ++k) {
        SCOPED_TRACE("entry " + std::to_string(k));
        const ManifestEntry &a = manifest.entries[k];
        const ManifestEntry &b = read.entries[k];
        EXPECT_EQ(b.nameField, a.nameField);
        EXPECT_EQ(b.nameLength, a.nameLength);
        EXPECT_EQ(b.image, a.image);
        EXPECT_EQ(b.written, a.written);
        EXPECT_EQ(b.offset, a.offset);
        EXPECT_EQ(b.size, a.size);
        EXPECT_EQ(b.note, a.note);
        if (a.written == Written::Missing)
            continue;
        EXPECT_EQ(b.file, a.file);
        EXPECT_EQ(b.sha256, a.sha256);
        EXPECT_EQ(b.pictureSha256, a.pictureSha256);
        EXPECT_EQ(b.fileSha256, a.fileSha256);
        EXPECT_EQ(b.keptOffset, a.keptOffset);
    }
    // The members in one order, by name, one entry a line.
    EXPECT_EQ(ManifestEntryJson(CodePage::Japanese, manifest.entries[2], false),
              "  {\"file\":\"p.txt\",\"kind\":\"plain\",\"name\":\"p.txt\",\"nameField\":\"702e747874006a756e6b\","
              "\"offset\":53,\"sha256\":\"" + digest + "\",\"size\":2,\"written\":\"bytes\"},\n");
    EXPECT_EQ(ManifestEntryJson(CodePage::Japanese, manifest.entries[4], true),
              "  {\"kind\":\"plain\",\"name\":\"gone\",\"offset\":100000,\"size\":10,\"written\":\"missing\"}\n");
}

}  // namespace
