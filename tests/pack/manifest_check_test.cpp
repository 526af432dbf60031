// CheckManifest over layouts unpack writes or may write (shared and
// overlapping stored bytes, entries in the directory, empty entries, an
// unfinished unpack's stub), and over numbers a parsed manifest cannot
// hold but a caller might pass. The refusals a hand edit can make are in
// pack_roundtrip.py's failures step, through the program.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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

}  // namespace
