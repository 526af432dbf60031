// Unpack's manifest and kept file over archives laid out by hand: the
// archive's digest whatever the order of its entries, pictures' stored
// bytes kept once per covered range, entries too big to hold, pictures
// over the pixel limit, and entries that could not be written; and the
// same unpack into a folder held in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

// The manifest's names before the fixtures' Bytes, which would shadow Written::Bytes.
#include "roundtrip/manifest/manifest.h"
#include "tools/pack/pack_common.h"
#include "tools/pack/repack.h"
#include "roundtrip/sha256.h"
#include "tools/pack/unpack.h"
#include "tests/support/fixtures.h"
#include "tests/support/scratch_directory.h"
#include "roundtrip/pictures/ipf_encoder.h"
#include "roundtrip/byte_source.h"
#include "roundtrip/memory_folder.h"
#include "roundtrip/text/utf_strings.h"

namespace fs = std::filesystem;

namespace {

struct Placed {
    std::string name;
    int64_t offset;  // from the start of the data area; negative: from the file's start, -1 - offset
    uint32_t size;
};

// The archive of these entries over data, which follows the directory.
Bytes LayOut(const std::vector<Placed> &entries, const Bytes &data)
{
    uint32_t directoryLength = 0;
    for (const Placed &entry : entries)
        directoryLength += static_cast<uint32_t>(12 + entry.name.size() + 1);
    const uint32_t dataStart = 4 + directoryLength;
    std::vector<RawEntry> raw;
    for (const Placed &entry : entries) {
        const auto offset = static_cast<uint32_t>(entry.offset >= 0 ? dataStart + entry.offset : -1 - entry.offset);
        raw.push_back(NamedEntry(entry.name, offset, entry.size));
    }
    return BuildRawArchive(directoryLength, raw, data);
}

IndexedPicture Drawn(uint16_t width, uint16_t height, uint8_t seed)
{
    IndexedPicture picture;
    picture.width = width;
    picture.height = height;
    for (uint32_t i = 0; i < uint32_t{width} * height; ++i)
        picture.pixels.push_back(static_cast<uint8_t>(16 + (seed + i * 7 + i / width) % 200));
    for (uint32_t i = 16; i <= 239; ++i)
        picture.palette[i] = RgbColour{static_cast<uint8_t>(i), seed, static_cast<uint8_t>(255 - i)};
    return picture;
}

// Pixels that compress poorly: stored bytes and files of about their size.
IndexedPicture Noise(uint16_t width, uint16_t height, uint8_t seed)
{
    IndexedPicture picture = Drawn(width, height, seed);
    uint32_t state = 12345u + seed;
    for (uint8_t &pixel : picture.pixels) {
        state = state * 1103515245u + 12345u;
        pixel = static_cast<uint8_t>(16 + (state >> 16) % 200);
    }
    return picture;
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes joined;
    for (const Bytes &part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

Bytes Slice(const Bytes &bytes, size_t offset, size_t size)
{
    return Bytes(bytes.begin() + static_cast<long>(offset), bytes.begin() + static_cast<long>(offset + size));
}

Manifest ReadManifest(const fs::path &folder)
{
    const Bytes text = ReadWholeFile((folder / kManifestName).string());
    Manifest manifest;
    std::string error;
    EXPECT_TRUE(ManifestFromJson(std::string(text.begin(), text.end()), &manifest, &error)) << error;
    return manifest;
}

// The bytes [offset, offset + size) of the union of ranges, in bytes.
uint64_t UnionSize(std::vector<std::pair<uint64_t, uint64_t>> ranges)
{
    std::sort(ranges.begin(), ranges.end());
    uint64_t total = 0;
    uint64_t end = 0;
    for (const auto &range : ranges) {
        const uint64_t start = std::max(range.first, end);
        if (range.second > start)
            total += range.second - start;
        end = std::max(end, range.second);
    }
    return total;
}

// Unpacks the archive and holds the manifest to it: the digests, every kept
// range against the archive's bytes, the kept file no bigger than the union
// of what it must hold; then repacks it and expects the archive back.
void UnpackAndCheck(const std::string &what, const Bytes &archive, size_t pictures,
                    const UnpackOptions &options = {})
{
    SCOPED_TRACE(what);
    ScratchDirectory scratch;
    const fs::path input = scratch.Write("in.dat", archive);
    const fs::path folder = fs::path(scratch.Path()) / "out";
    ASSERT_EQ(Unpack(input, folder, options), kExitSuccess);
    const Manifest manifest = ReadManifest(folder);
    EXPECT_FALSE(manifest.unfinished);
    EXPECT_EQ(manifest.archiveSha256, Sha256Hex(archive.data(), archive.size()));
    EXPECT_EQ(manifest.directorySha256, Sha256Hex(archive.data(), manifest.directoryEnd));
    const Bytes kept = ReadWholeFile((folder / kKeptName).string());
    EXPECT_EQ(manifest.keptSize, kept.size());
    EXPECT_EQ(manifest.keptSha256, Sha256Hex(kept.data(), kept.size()));
    std::vector<std::pair<uint64_t, uint64_t>> pictureRanges;
    uint64_t gapBytes = 0;
    for (const ManifestEntry &entry : manifest.entries) {
        if (entry.written == Written::Missing)
            continue;
        EXPECT_EQ(entry.sha256, Sha256Hex(archive.data() + entry.offset, entry.size)) << entry.file;
        if (entry.written != Written::Picture)
            continue;
        ASSERT_LE(entry.keptOffset + entry.size, kept.size()) << entry.file;
        EXPECT_EQ(Slice(kept, entry.keptOffset, entry.size), Slice(archive, entry.offset, entry.size)) << entry.file;
        const Bytes file = ReadWholeFile((folder / entry.file).string());
        EXPECT_EQ(entry.fileSha256, Sha256Hex(file.data(), file.size())) << entry.file;
        pictureRanges.emplace_back(entry.offset, uint64_t{entry.offset} + entry.size);
    }
    Manifest numbers = manifest;
    const std::vector<ManifestGap> gaps = FindGaps(numbers);
    ASSERT_EQ(manifest.gaps.size(), gaps.size());
    for (size_t g = 0; g < gaps.size(); ++g) {
        const ManifestGap &gap = manifest.gaps[g];
        EXPECT_EQ(gap.offset, gaps[g].offset);
        EXPECT_EQ(gap.size, gaps[g].size);
        ASSERT_LE(gap.keptOffset + gap.size, kept.size());
        EXPECT_EQ(Slice(kept, gap.keptOffset, gap.size), Slice(archive, gap.offset, gap.size)) << "gap " << g;
        gapBytes += gap.size;
    }
    EXPECT_EQ(pictureRanges.size(), pictures);
    // Each covered byte once: pictures sharing or overlapping bytes share them.
    EXPECT_EQ(kept.size(), UnionSize(pictureRanges) + gapBytes);
    const fs::path again = fs::path(scratch.Path()) / "again.dat";
    ASSERT_EQ(Repack(folder, again, RepackOptions{}), kExitSuccess);
    EXPECT_EQ(ReadWholeFile(again.string()), archive);
}

class UnpackTest : public ::testing::Test {
protected:
    void SetUp() override { SetQuiet(true); }
    void TearDown() override { SetQuiet(false); }

    // What the layouts are laid out of: two pictures and a text, and their sizes.
    const Bytes p0 = EncodeIpfImage(Drawn(40, 30, 1));
    const Bytes p1 = EncodeIpfImage(Drawn(33, 17, 2));
    const uint32_t s0 = static_cast<uint32_t>(p0.size());
    const uint32_t s1 = static_cast<uint32_t>(p1.size());
    const Bytes text = BytesOf("some text that is not a picture\n");
    const uint32_t st = static_cast<uint32_t>(text.size());
};

TEST_F(UnpackTest, DigestsAndKeptBytesWhateverTheLayout)
{
    struct Case {
        std::string what;
        Bytes archive;
        size_t pictures;  // entries written as pictures
    };
    // Pictures a and b and the text, laid out.
    const auto layouts = [&](const Bytes &a, const Bytes &b) {
        const auto sa = static_cast<uint32_t>(a.size());
        const auto sb = static_cast<uint32_t>(b.size());
        return std::vector<Case>{
            {"in file order", LayOut({{"a.ipf", 0, sa}, {"b.txt", sa, st}, {"c.ipf", sa + st, sb}}, Join({a, text, b})),
             2},
            {"in reverse order",
             LayOut({{"c.ipf", sa + st, sb}, {"b.txt", sa, st}, {"a.ipf", 0, sa}}, Join({a, text, b})), 2},
            {"gaps between, before and after",
             LayOut({{"a.ipf", 5, sa}, {"b.txt", 5 + sa + 3, st}},
                    Join({BytesOf("HEAD!"), a, BytesOf("mid"), text, BytesOf("TRAILING")})), 1},
            {"bytes inside the directory", LayOut({{"head", -1, 8}, {"b.txt", 0, st}}, text), 0},
            {"two pictures on the same bytes, one copy kept",
             LayOut({{"a.ipf", 0, sa}, {"b.ipf", 0, sa}, {"t.txt", sa, st}, {"c.ipf", 0, sa}}, Join({a, text})), 3},
            {"a picture over a longer range from the same start",
             LayOut({{"short.ipf", 0, sa}, {"long.ipf", 0, sa + 7}}, Join({a, BytesOf("1234567")})), 2},
            {"a picture whose range holds a shorter one that does not decode",
             LayOut({{"whole.ipf", 0, sa}, {"cut.ipf", 0, sa - 9}, {"next.ipf", sa, sb}}, Join({a, b})), 2},
            {"overlapping pictures far apart in the directory",
             LayOut({{"long.ipf", 0, sa + 5}, {"t1.txt", sa + 5, st}, {"t2.txt", 0, 3}, {"short.ipf", 0, sa}},
                    Join({a, BytesOf("12345"), text})), 2},
            {"an entry outside the file and a gap it leaves",
             LayOut({{"a.ipf", 0, sa}, {"gone.txt", sa + 2, 50}}, Join({a, BytesOf("xyzw")})), 1},
        };
    };
    // Large pictures' stored bytes are let go of once decoded and read
    // again to be kept; small ones' are held until kept.
    const Bytes large0 = EncodeIpfImage(Noise(640, 420, 1));
    const Bytes large1 = EncodeIpfImage(Noise(512, 530, 2));
    ASSERT_GE(large0.size(), 256u << 10);
    ASSERT_GE(large1.size(), 256u << 10);
    std::vector<Case> cases = layouts(p0, p1);
    for (Case &item : layouts(large0, large1)) {
        item.what += ", large pictures";
        cases.push_back(std::move(item));
    }
    for (const Case &item : cases) {
        if (item.what.find("outside") != std::string::npos) {
            // Status 3, as for any entry outside the file; the rest holds.
            ScratchDirectory scratch;
            const fs::path input = scratch.Write("in.dat", item.archive);
            EXPECT_EQ(Unpack(input, fs::path(scratch.Path()) / "out", UnpackOptions{}), kExitIncomplete);
            const Manifest manifest = ReadManifest(fs::path(scratch.Path()) / "out");
            EXPECT_EQ(manifest.archiveSha256, Sha256Hex(item.archive.data(), item.archive.size()));
            EXPECT_EQ(manifest.entries.at(1).written, Written::Missing);
            continue;
        }
        // One job and several take the work apart differently (with one,
        // the entries' digests are taken where their bytes are kept).
        UnpackOptions oneJob;
        oneJob.jobs = 1;
        UnpackAndCheck(item.what, item.archive, item.pictures);
        UnpackAndCheck(item.what + ", one job", item.archive, item.pictures, oneJob);
    }
}

TEST_F(UnpackTest, CopiesAnEntryTooBigToHoldAPieceAtATime)
{
    Bytes big(5 * 1024 * 1024 + 333);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    const Bytes before = BytesOf("after the big one\n");
    const Bytes archive = LayOut({{"t.txt", 0, static_cast<uint32_t>(before.size())},
                                  {"data/big.bin", static_cast<int64_t>(before.size()), static_cast<uint32_t>(big.size())}},
                                 Join({before, big, BytesOf("tail")}));
    UnpackAndCheck("a big plain entry", archive, 0);
    ScratchDirectory scratch;
    const fs::path folder = fs::path(scratch.Path()) / "out";
    UnpackOptions options;
    options.jobs = 1;
    ASSERT_EQ(Unpack(scratch.Write("in.dat", archive), folder, options), kExitSuccess);
    EXPECT_EQ(ReadWholeFile((folder / "data" / "big.bin").string()), big);
}

TEST_F(UnpackTest, KeepsAPictureOverThePixelLimitAsStored)
{
    const Bytes picture = EncodeIpfImage(Drawn(64, 48, 3));
    const Bytes archive = LayOut({{"big.ipf", 0, static_cast<uint32_t>(picture.size())}}, picture);
    for (const uint64_t limit : {uint64_t{64} * 48 - 1, uint64_t{64} * 48}) {
        SCOPED_TRACE(limit);
        ScratchDirectory scratch;
        const fs::path folder = fs::path(scratch.Path()) / "out";
        UnpackOptions options;
        options.maxPixels = limit;
        ASSERT_EQ(Unpack(scratch.Write("in.dat", archive), folder, options), kExitSuccess);
        const Manifest manifest = ReadManifest(folder);
        const bool over = limit < 64 * 48;
        EXPECT_EQ(manifest.entries.at(0).written, over ? Written::Bytes : Written::Picture);
        EXPECT_EQ(manifest.entries.at(0).file, over ? "big.ipf" : "big.png");
        EXPECT_EQ(manifest.entries.at(0).note.find("64 x 48 pixels") != std::string::npos, over)
            << manifest.entries.at(0).note;
        EXPECT_EQ(ReadWholeFile((folder / kKeptName).string()).size(), over ? 0 : picture.size());
    }
}

TEST_F(UnpackTest, ListsEntriesNotWrittenInAnUnfinishedManifest)
{
    const Bytes archive = LayOut({{"a.txt", 0, 2}, {"b.txt", 2, 2}, {"c.txt", 4, 2}}, BytesOf("aabbcc"));
    ScratchDirectory scratch;
    const fs::path folder = fs::path(scratch.Path()) / "out";
    // A folder that is not empty where b.txt goes: its file cannot be written.
    fs::create_directories(folder / "b.txt" / "inside");
    UnpackOptions options;
    options.force = true;
    EXPECT_EQ(Unpack(scratch.Write("in.dat", archive), folder, options), kExitOutputFailure);
    const Manifest manifest = ReadManifest(folder);
    EXPECT_TRUE(manifest.unfinished);
    ASSERT_EQ(manifest.entries.size(), 3u);
    EXPECT_EQ(manifest.entries[1].file, "b.txt");
    EXPECT_EQ(ReadWholeFile((folder / "a.txt").string()), BytesOf("aa"));
    EXPECT_EQ(ReadWholeFile((folder / "c.txt").string()), BytesOf("cc"));
    EXPECT_TRUE(fs::is_regular_file(folder / kKeptName));
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().find(".%zp-"), std::string::npos) << entry.path();
}

}  // namespace

// Every file and folder the library's unpack writes into a folder held in
// memory, on one thread, the same bytes under the same names as
// zelpine-pack's unpack writes into a real folder on several; repacked from
// memory, the archive again.
TEST_F(UnpackTest, InMemoryAsInARealFolder)
{
    struct Case {
        const char *what;
        Bytes archive;
        UnpackOptions options;
    };
    UnpackOptions bmp;
    bmp.bmp = true;
    const std::vector<Case> cases = {
        {"pictures in folders, text, a gap",
         LayOut({{"bg\\a.ipf", 0, s0}, {"bg\\sub\\b.txt", s0 + 3, st}, {"c.ipf", 0, s0}},
                Join({p0, BytesOf("gap"), text})), {}},
        {"pictures as BMP", LayOut({{"a.ipf", 0, s0}, {"t.txt", s0, st}}, Join({p0, text})), bmp},
        {"one name twice", LayOut({{"same", 0, st}, {"SAME", 0, st}}, text), {}},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.what);
        ScratchDirectory scratch;
        const fs::path folder = fs::path(scratch.Path()) / "out";
        ASSERT_EQ(Unpack(scratch.Write("in.dat", item.archive), folder, item.options), kExitSuccess);
        StoredEntries tree;
        std::string error;
        ASSERT_TRUE(ReadStoredEntries(std::make_unique<MemoryByteSource>(item.archive), &tree, &error)) << error;
        MemoryFolder memory;
        UnpackOptions inMemory = item.options;
        inMemory.oneThread = true;
        ASSERT_EQ(UnpackArchive(tree, &memory, "in.dat", inMemory), kExitSuccess);

        std::map<std::u16string, Bytes> real;
        std::set<std::u16string> realFolders;
        for (const fs::directory_entry &entry : fs::recursive_directory_iterator(folder)) {
            const std::u16string relative = entry.path().lexically_relative(folder).generic_u16string();
            if (entry.is_directory())
                realFolders.insert(relative);
            else
                real[relative] = ReadWholeFile(entry.path().string());
        }
        EXPECT_EQ(memory.Files(), real);
        EXPECT_EQ(memory.Folders(), realFolders);
        EXPECT_EQ(memory.RefusedWrites(), 0u);

        Bytes again;
        const OutputMaker intoMemory = [&](std::string *) { return MemoryFileInto(&again); };
        RepackOptions repack;
        repack.oneThread = true;
        ASSERT_EQ(RepackFolder(memory, intoMemory, "again.dat", repack), kExitSuccess);
        EXPECT_EQ(again, item.archive);
    }
}

// A folder in memory seen through another: the tests' folders below change
// one answer of it each.
class ForwardingFolder : public FolderAccess {
public:
    explicit ForwardingFolder(MemoryFolder *files) : files_(*files) {}
    std::string Shown(const std::u16string &relative) const override { return files_.Shown(relative); }
    bool List(FolderListing *listing, std::string *error) const override { return files_.List(listing, error); }
    std::unique_ptr<FileReader> Open(const std::u16string &relative, std::string *error) const override
    {
        return files_.Open(relative, error);
    }
    bool MakeFolder(const std::u16string &relative, std::string *error) override
    {
        return files_.MakeFolder(relative, error);
    }
    bool WriteFile(const std::u16string &relative, const uint8_t *data, size_t size, std::string *error) override
    {
        return files_.WriteFile(relative, data, size, error);
    }
    std::unique_ptr<FileWriter> StartFile(const std::u16string &relative, std::string *error) override
    {
        return files_.StartFile(relative, error);
    }

protected:
    MemoryFolder &files_;
};

// A folder whose files are all as unpack wrote them, as the page's edit
// session says of the files nobody changed.
class AsUnpackedFolder final : public ForwardingFolder {
public:
    using ForwardingFolder::ForwardingFolder;
    bool AsUnpacked(const std::u16string &relative) const override { return changed.count(relative) == 0; }

    std::set<std::u16string> changed;  // put in since
};

// An output that has the original archive at hand and makes its runs of it
// from there, counting the bytes that came so.
class ArchiveRunsInto final : public FileWriter {
public:
    ArchiveRunsInto(const Bytes &archive, Bytes *into, uint64_t *byRuns)
        : archive_(archive), into_(*into), byRuns_(*byRuns)
    {
    }
    bool Write(const uint8_t *data, size_t size, std::string *) override
    {
        into_.insert(into_.end(), data, data + size);
        return true;
    }
    bool Commit(std::string *) override { return true; }
    bool TakesArchiveRuns() const override { return true; }
    bool WriteArchiveRun(uint64_t offset, uint64_t size, std::string *error) override
    {
        if (offset > archive_.size() || size > archive_.size() - offset) {
            *error = "a run beyond the archive";
            return false;
        }
        into_.insert(into_.end(), archive_.begin() + static_cast<std::ptrdiff_t>(offset),
                     archive_.begin() + static_cast<std::ptrdiff_t>(offset + size));
        byRuns_ += size;
        return true;
    }

private:
    const Bytes &archive_;
    Bytes &into_;
    uint64_t &byRuns_;
};

// For a front end that makes the plain files itself from the archive:
// unpack hands the manifest over without its digests and writes only the
// pictures (or, asked to, not even them: decoded, their files left out) and
// the kept file, byte for byte what a whole unpack writes (the kept file's
// gaps where they would be); repack, handed that manifest
// by a folder whose files are as unpack wrote them, gives the archive back.
TEST_F(UnpackTest, LeavesPlainFilesAndDigestsToTheFrontEnd)
{
    const std::vector<std::pair<const char *, Bytes>> cases = {
        {"pictures, text and a gap",
         LayOut({{"a.ipf", 0, s0}, {"b.txt", s0 + 3, st}, {"c.ipf", s0 + 3 + st, s1}}, Join({p0, BytesOf("gap"), text, p1}))},
        {"a plain entry listed before the picture it lies behind, a gap between",
         LayOut({{"t.txt", s0 + 3, st}, {"a.ipf", 0, s0}, {"u.txt", s0 + 3 + st + 4, st}},
                Join({p0, BytesOf("gap"), text, BytesOf("more"), text, BytesOf("END")}))},
        {"two pictures on the same bytes", LayOut({{"a.ipf", 0, s0}, {"b.ipf", 0, s0}, {"t.txt", s0, st}}, Join({p0, text}))},
        {"bytes inside the directory", LayOut({{"head", -1, 8}, {"b.txt", 0, st}}, text)},
    };
    for (const auto &[what, archive] : cases) {
        SCOPED_TRACE(what);
        StoredEntries tree;
        std::string error;
        ASSERT_TRUE(ReadStoredEntries(std::make_unique<MemoryByteSource>(archive), &tree, &error)) << error;
        MemoryFolder whole;
        UnpackOptions options;
        options.oneThread = true;
        ASSERT_EQ(UnpackArchive(tree, &whole, "in.dat", options), kExitSuccess);
        const Bytes manifestText = whole.Files().at(Utf16OfAscii(kManifestName));
        Manifest written;
        ASSERT_TRUE(ManifestFromJson(std::string(manifestText.begin(), manifestText.end()), &written, &error)) << error;

        for (const bool picturesOut : {false, true}) {
            SCOPED_TRACE(picturesOut ? "the picture files left out too" : "the picture files written");
            MemoryFolder made;
            Manifest handed;
            std::vector<UnpackedEntry> unpacked;
            options.manifest = &handed;
            options.unpacked = &unpacked;
            options.digestsLeftOut = true;
            options.plainFilesLeftOut = true;
            options.pictureFilesLeftOut = picturesOut;
            ASSERT_EQ(UnpackArchive(tree, &made, "in.dat", options), kExitSuccess);

            EXPECT_EQ(made.Files().at(Utf16OfAscii(kKeptName)), whole.Files().at(Utf16OfAscii(kKeptName)));
            EXPECT_NE(made.Files().at(Utf16OfAscii(kManifestName)), manifestText);  // the unfinished one
            ASSERT_EQ(handed.entries.size(), written.entries.size());
            ASSERT_EQ(unpacked.size(), written.entries.size());
            for (size_t k = 0; k < written.entries.size(); ++k) {
                const ManifestEntry &ours = handed.entries[k];
                const ManifestEntry &theirs = written.entries[k];
                SCOPED_TRACE(theirs.file);
                EXPECT_EQ(ours.file, theirs.file);
                EXPECT_EQ(unpacked[k].file, theirs.file);
                EXPECT_EQ(ours.written, theirs.written);
                EXPECT_EQ(unpacked[k].written, theirs.written);
                EXPECT_EQ(ours.offset, theirs.offset);
                EXPECT_EQ(ours.keptOffset, theirs.keptOffset);
                EXPECT_EQ(ours.pictureSha256, picturesOut ? std::string() : theirs.pictureSha256);
                EXPECT_TRUE(ours.sha256.empty() && ours.fileSha256.empty());
                std::u16string path;
                ASSERT_TRUE(Utf16FromUtf8(theirs.file, &path));
                if (theirs.written == Written::Bytes && !theirs.image) {
                    EXPECT_EQ(made.Files().count(path), 0u);
                    ASSERT_TRUE(made.WriteFile(path, archive.data() + theirs.offset, theirs.size, &error))
                        << error;
                } else if (theirs.written == Written::Picture && picturesOut) {
                    // Encoded by the front end, as the whole unpack did.
                    EXPECT_EQ(made.Files().count(path), 0u);
                    const Bytes file = whole.Files().at(path);
                    ASSERT_TRUE(made.WriteFile(path, file.data(), file.size(), &error)) << error;
                } else {
                    EXPECT_EQ(made.Files().at(path), whole.Files().at(path));
                }
            }
            ASSERT_EQ(handed.gaps.size(), written.gaps.size());
            for (size_t g = 0; g < written.gaps.size(); ++g) {
                EXPECT_EQ(handed.gaps[g].offset, written.gaps[g].offset);
                EXPECT_EQ(handed.gaps[g].keptOffset, written.gaps[g].keptOffset);
            }
            EXPECT_EQ(handed.directorySha256, written.directorySha256);
            EXPECT_EQ(handed.keptSize, written.keptSize);
            EXPECT_TRUE(handed.archiveSha256.empty() && handed.keptSha256.empty());

            AsUnpackedFolder folder(&made);
            Bytes again;
            const OutputMaker intoMemory = [&](std::string *) { return MemoryFileInto(&again); };
            RepackOptions repack;
            repack.oneThread = true;
            repack.manifest = &handed;
            ASSERT_EQ(RepackFolder(folder, intoMemory, "again.dat", repack), kExitSuccess);
            EXPECT_EQ(again, archive);

            // Into an output with the archive at hand: all but the
            // directory as runs of it; a file put in since is read, with
            // threads as without.
            for (const bool edited : {false, true}) {
                SCOPED_TRACE(edited ? "a plain file put in" : "nothing changed");
                const auto textEntry =
                    std::find_if(written.entries.begin(), written.entries.end(), [](const ManifestEntry &entry) {
                        return entry.file.size() > 4 && entry.file.compare(entry.file.size() - 4, 4, ".txt") == 0;
                    });
                ASSERT_NE(textEntry, written.entries.end());
                const std::u16string textFile = Utf16OfAscii(textEntry->file);
                if (edited) {
                    const Bytes changed = BytesOf("other text of the same size????\n");
                    ASSERT_EQ(changed.size(), text.size());
                    ASSERT_TRUE(made.WriteFile(textFile, changed.data(), changed.size(), &error)) << error;
                    folder.changed.insert(textFile);
                }
                Bytes plain;
                const OutputMaker intoPlain = [&](std::string *) { return MemoryFileInto(&plain); };
                ASSERT_EQ(RepackFolder(folder, intoPlain, "plain.dat", repack), kExitSuccess);
                for (const bool threads : {false, true}) {
                    Bytes runs;
                    uint64_t byRuns = 0;
                    const Bytes &original = archive;
                    const OutputMaker intoRuns = [&](std::string *) {
                        return std::make_unique<ArchiveRunsInto>(original, &runs, &byRuns);
                    };
                    repack.oneThread = !threads;
                    repack.jobs = threads ? 3 : 1;
                    ASSERT_EQ(RepackFolder(folder, intoRuns, "runs.dat", repack), kExitSuccess);
                    EXPECT_EQ(runs, plain);
                    EXPECT_EQ(runs == archive, !edited);
                    EXPECT_EQ(byRuns, archive.size() - written.directoryEnd - (edited ? text.size() : 0));
                }
                repack.oneThread = true;
            }
        }
    }
}

// A folder in memory in which every picture file has room for its first
// 100 KiB only, as on a disk that fills up midway: the write that goes
// beyond puts in what fits and fails.
class PictureFilesFailMidway final : public ForwardingFolder {
public:
    using ForwardingFolder::ForwardingFolder;
    std::unique_ptr<FileWriter> StartFile(const std::u16string &relative, std::string *error) override
    {
        std::unique_ptr<FileWriter> file = files_.StartFile(relative, error);
        const bool picture = relative.size() > 4 && relative.compare(relative.size() - 4, 4, u".png") == 0;
        if (file == nullptr || !picture)
            return file;
        return std::make_unique<FillingUp>(std::move(file), &refusedMidway);
    }

    std::atomic<int> refusedMidway{0};  // writes refused with some of the file's bytes in

private:
    class FillingUp final : public FileWriter {
    public:
        FillingUp(std::unique_ptr<FileWriter> file, std::atomic<int> *refusedMidway)
            : file_(std::move(file)), refusedMidway_(*refusedMidway)
        {
        }
        bool Write(const uint8_t *data, size_t size, std::string *error) override
        {
            const size_t fits = std::min(size, room_);
            if (fits != 0 && !file_->Write(data, fits, error))
                return false;
            room_ -= fits;
            if (fits == size)
                return true;
            if (room_ < kRoom)
                ++refusedMidway_;
            *error = "no space left on the device";
            return false;
        }
        bool Commit(std::string *error) override { return file_->Commit(error); }

    private:
        static constexpr size_t kRoom = 100 << 10;
        std::unique_ptr<FileWriter> file_;
        std::atomic<int> &refusedMidway_;
        size_t room_ = kRoom;
    };
};

// A picture's file is encoded into it as it is written: when its writes
// fail halfway, nothing is left under its name, the other files are
// whole and the manifest says the unpack did not finish.
TEST_F(UnpackTest, APictureFileThatFailsHalfwayLeavesNothingUnderItsName)
{
    // Noise, so that its PNG is well over the room.
    const Bytes pn = EncodeIpfImage(Noise(640, 640, 3));
    const auto sn = static_cast<uint32_t>(pn.size());
    const Bytes archive =
        LayOut({{"noise.ipf", 0, sn}, {"a.ipf", sn, s0}, {"t.txt", sn + s0, st}}, Join({pn, p0, text}));
    StoredEntries tree;
    std::string error;
    ASSERT_TRUE(ReadStoredEntries(std::make_unique<MemoryByteSource>(archive), &tree, &error)) << error;
    for (const bool oneThread : {false, true}) {
        SCOPED_TRACE(oneThread ? "on one thread" : "on two");
        UnpackOptions options;
        options.jobs = 2;
        options.oneThread = oneThread;
        MemoryFolder healthy;
        ASSERT_EQ(UnpackArchive(tree, &healthy, "in.dat", options), kExitSuccess);
        std::map<std::u16string, Bytes> expected = healthy.Files();
        ASSERT_EQ(expected.count(u"noise.png"), 1u);
        ASSERT_EQ(expected.count(u"a.png"), 1u);

        MemoryFolder files;
        PictureFilesFailMidway failing(&files);
        EXPECT_EQ(UnpackArchive(tree, &failing, "in.dat", options), kExitOutputFailure);
        EXPECT_EQ(failing.refusedMidway, 1) << "noise.png's, and only it";
        std::map<std::u16string, Bytes> written = files.Files();
        EXPECT_EQ(written.count(u"noise.png"), 0u);
        const Bytes manifestText = written.at(Utf16OfAscii(kManifestName));
        Manifest manifest;
        ASSERT_TRUE(ManifestFromJson(std::string(manifestText.begin(), manifestText.end()), &manifest, &error))
            << error;
        EXPECT_TRUE(manifest.unfinished);
        expected.erase(u"noise.png");
        expected.erase(Utf16OfAscii(kManifestName));
        written.erase(Utf16OfAscii(kManifestName));
        EXPECT_EQ(written, expected);
    }
}
