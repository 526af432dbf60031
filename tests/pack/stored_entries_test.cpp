// The stored entries against the module: the same archives accepted, the same
// entries taken for pictures, the same pictures; and the names it gives
// entries in a folder.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/code_pages.h"
#include "roundtrip/pictures/image_entry.h"
#include "roundtrip/text/entry_paths.h"
#include "archive/archive_file.h"
#include "archive/directory_loader.h"
#include "base/result_codes.h"
#include "image/bitmap.h"
#include "plugin/records.h"
#include "tests/support/fixtures.h"
#include "tests/support/scratch_directory.h"
#include "roundtrip/folder/real_file_source.h"
#include "roundtrip/pictures/ipf_encoder.h"
#include "tools/host/host_text.h"
#include "roundtrip/text/utf_strings.h"

namespace {

// Compares the reader of stored entries with the module's own loader and picture converter, which
// serve as the reference. ArchiveCases supplies one list of well-formed and damaged archives, and
// three tests run through it: from a file against the module, from memory against the file, and in
// steps against a single call. Further tests build their own archives and pictures to check
// decoding, refusals, reads from several threads and reads in directory order. The last part needs
// no archive: Named turns plain strings into entries, and the paths made from them depend on their
// order in the list.
struct ModuleVerdict {
    int32_t result = SPI_SUCCESS;
    // One flag for each directory entry, in directory order, true where the module treats the
    // entry as a picture. It stays empty when the load fails.
    std::vector<bool> images;
};

// What the module's own loader makes of the file.
ModuleVerdict LoadWithModule(const std::string &path)
{
    ArchiveFile file(path.c_str());
    ModuleVerdict verdict;
    const DirectoryLoad load = LoadDirectory(&file, MostEntriesListed(kLargestRecordSize));
    verdict.result = load.result;
    // The loader reports no kind, so the sizes tell it: an entry whose delivered size differs from
    // its stored size is one the module converts. The test on the result keeps a failed load's
    // directory from being read.
    for (uint32_t k = 0; verdict.result == SPI_SUCCESS && k < load.directory.count; ++k)
        verdict.images.push_back(load.directory.entries[k].deliveredSize != load.directory.entries[k].storedSize);
    return verdict;
}

// Builds a picture whose pixels and colours follow from the seed, so that pictures with different
// seeds can be told apart. Pixel values step by 7 and wrap at 256: seed 3 at 9 x 4 runs from 3 to
// 3 + 35 * 7 = 248.
IndexedPicture SmallPicture(uint16_t width, uint16_t height, uint8_t seed)
{
    IndexedPicture picture;
    picture.width = width;
    picture.height = height;
    for (uint32_t i = 0; i < uint32_t{width} * height; ++i)
        picture.pixels.push_back(static_cast<uint8_t>(seed + i * 7));
    // Only colours 16 to 239 are filled in; the others keep their default. Pixels may still use
    // indices outside that range, as the first pixel of seed 3 does.
    for (uint32_t i = 16; i <= 239; ++i)
        picture.palette[i] = RgbColour{static_cast<uint8_t>(i), static_cast<uint8_t>(seed), static_cast<uint8_t>(255 - i)};
    return picture;
}

// Takes its bytes by value, so the caller's archive stays whole and can be cut again. A size above
// the present one would lengthen the bytes with zeros instead.
Bytes Cut(Bytes bytes, size_t size)
{
    bytes.resize(size);
    return bytes;
}

struct ArchiveCase {
    const char *what;
    Bytes archive;
};

// Builds the cases afresh on each call. A case names no expected outcome: the tests take that from
// the module or from another way of reading, so a new case needs only a label and its bytes.
std::vector<ArchiveCase> ArchiveCases()
{
    const Bytes picture = EncodeIpfImage(SmallPicture(9, 4, 3));
    IpfFixture noBitmapTag;
    noBitmapTag.width = 2;
    noBitmapTag.height = 2;
    noBitmapTag.stream = {0x30, 0x30, 0x30, 0x30};
    noBitmapTag.bitmapTag = "bmq ";
    // Copied while the fixture still has the wrong tag, then given the right one, so that the
    // palette length is the only thing that sets this picture's layout wrong.
    IpfFixture layoutBeyond = noBitmapTag;
    layoutBeyond.bitmapTag = "bmp ";
    layoutBeyond.paletteLength = 5000;  // the bitmap chunk lies behind the stored bytes
    const Bytes tagsOnly = Cut(BuildIpfEntry(noBitmapTag), 57);

    std::vector<ArchiveCase> cases;
    cases.push_back({"pictures and plain entries",
                     BuildArchive({{"a.txt", BytesOf("text")}, {"bg/p.ipf", picture}, {"b", Bytes(300, 7)}})});
    cases.push_back({"tags without the bitmap chunk's", BuildArchive({{"x.ipf", BuildIpfEntry(noBitmapTag)}})});
    cases.push_back({"a layout beyond the stored bytes", BuildArchive({{"x.ipf", BuildIpfEntry(layoutBeyond)}})});
    cases.push_back({"57 bytes with the first tags", BuildArchive({{"x.ipf", tagsOnly}})});
    // A small entry beyond the end is never read; a large one is read to be told.
    cases.push_back({"a small entry beyond the file",
                     BuildRawArchive(NamedEntry("far", 0, 0).entrySize, {NamedEntry("far", 100000, 99)}, Bytes(8, 1))});
    cases.push_back({"a large entry beyond the file",
                     BuildRawArchive(NamedEntry("far", 0, 0).entrySize, {NamedEntry("far", 100000, 100)}, Bytes(8, 1))});
    // The archive is built a second time just for its size. One byte less leaves the directory
    // stating the picture's full size while its last byte is gone.
    cases.push_back({"a picture cut by the end of the file",
                     Cut(BuildArchive({{"p.ipf", picture}}), BuildArchive({{"p.ipf", picture}}).size() - 1)});
    // The entry is 12 fixed bytes and 3 of name, 15 in all, with no room for a NUL. Its data
    // begins at 19, behind the 4 bytes that precede the directory and the 15 of the entry.
    cases.push_back({"a name field without its NUL", BuildRawArchive(15, {RawEntry{15, 19, 1, BytesOf("abc")}}, Bytes(4, 1))});
    // The fixed 12 bytes alone, so the name field is empty; the data begins at 4 + 12 = 16.
    cases.push_back({"an entry of 12 bytes", BuildRawArchive(12, {RawEntry{12, 16, 1, {}}}, Bytes(4, 1))});
    cases.push_back({"a chain past the directory's end",
                     BuildRawArchive(20, {NamedEntry("name", 30, 1)}, Bytes(30, 1))});
    cases.push_back({"nothing behind the directory", BuildRawArchive(NamedEntry("n", 0, 0).entrySize, {NamedEntry("n", 0, 0)}, {})});
    // Shorter than the 4 bytes that stand before the directory.
    cases.push_back({"a file of 3 bytes", Bytes{1, 2, 3}});
    // Starts read together: enough neighbours for several spans of them, a
    // start far past the one before, the last picture cut by the file's end.
    std::vector<DatEntry> neighbours;
    // Pictures and plain entries alternate, 800 entries in all. The plain ones grow from 300 to
    // 699 bytes, except number 200, whose 40000 bytes put the next picture's start far behind.
    for (int i = 0; i < 400; ++i) {
        neighbours.push_back({"n/p" + std::to_string(i) + ".ipf", EncodeIpfImage(SmallPicture(9, 4, static_cast<uint8_t>(i)))});
        neighbours.push_back({"n/t" + std::to_string(i), Bytes(i == 200 ? 40000 : 300 + i, static_cast<uint8_t>(i))});
    }
    const Bytes together = BuildArchive(neighbours);
    cases.push_back({"neighbours", together});
    // The last plain entry holds 300 + 399 = 699 bytes. Taking off those and one more removes it
    // entirely and the final byte of the picture before it.
    cases.push_back({"neighbours, the last picture cut", Cut(together, together.size() - (300 + 399) - 1)});
    // Starts against file order, each behind the one before.
    const uint32_t directoryLength = 4 * NamedEntry("r0", 0, 0).entrySize;
    std::vector<RawEntry> backwards;
    Bytes data;
    // Data is appended at the back while entries are inserted at the front, so the directory lists
    // r3, r2, r1, r0 and the file holds r0 to r3. The offset is taken from data.size() before the
    // item is appended; the other order would point behind the item.
    for (int i = 0; i < 4; ++i) {
        const Bytes item = i % 2 == 0 ? EncodeIpfImage(SmallPicture(5, 3, static_cast<uint8_t>(i))) : Bytes(500, 9);
        backwards.insert(backwards.begin(), NamedEntry("r" + std::to_string(i), 4 + directoryLength + static_cast<uint32_t>(data.size()),
                                                       static_cast<uint32_t>(item.size())));
        data.insert(data.end(), item.begin(), item.end());
    }
    cases.push_back({"starts against file order", BuildRawArchive(directoryLength, backwards, data)});
    return cases;
}

// The module's verdict is the expectation here. Both readers get the same file, and they have to
// agree on whether it opens, on the number of entries and on which of them are pictures.
TEST(StoredEntries, AcceptsAndClassifiesAsTheModuleDoes)
{
    ScratchDirectory scratch;
    for (const ArchiveCase &example : ArchiveCases()) {
        SCOPED_TRACE(example.what);
        const std::string path = scratch.Write("case.dat", example.archive);
        const ModuleVerdict module = LoadWithModule(path);
        StoredEntries tree;
        std::string error;
        const bool opened = OpenStoredEntries(path, &tree, &error);
        // An assertion that ends the test, since with differing verdicts there would be no two
        // lists to compare.
        ASSERT_EQ(opened, module.result == SPI_SUCCESS) << error;
        if (!opened) {
            // A refusal has to come with a message.
            EXPECT_FALSE(error.empty());
            continue;
        }
        // The counts must match before the loop, which uses one index for both lists.
        ASSERT_EQ(tree.entries.size(), module.images.size());
        for (size_t k = 0; k < tree.entries.size(); ++k)
            EXPECT_EQ(tree.entries[k].kind == EntryKind::Image, module.images[k]) << "entry " << k;
    }
}

// An archive held in memory reads as the same file does: the same verdict,
// message, entries and stored bytes.
TEST(StoredEntries, ReadFromMemoryAsFromTheFile)
{
    ScratchDirectory scratch;
    for (const ArchiveCase &example : ArchiveCases()) {
        SCOPED_TRACE(example.what);
        const std::string path = scratch.Write("case.dat", example.archive);
        StoredEntries fromFile, fromMemory;
        std::string fileError, memoryError;
        const bool opened = OpenStoredEntries(path, &fromFile, &fileError);
        ASSERT_EQ(ReadStoredEntries(std::make_unique<MemoryByteSource>(example.archive), &fromMemory, &memoryError),
                  opened);
        // Compared before the early continue, so that refused archives have their messages checked
        // too.
        EXPECT_EQ(memoryError, fileError);
        if (!opened)
            continue;
        EXPECT_EQ(fromMemory.fileSize, fromFile.fileSize);
        EXPECT_EQ(fromMemory.directoryEnd, fromFile.directoryEnd);
        ASSERT_EQ(fromMemory.entries.size(), fromFile.entries.size());
        for (size_t k = 0; k < fromFile.entries.size(); ++k) {
            const TreeEntry &a = fromMemory.entries[k], &b = fromFile.entries[k];
            EXPECT_TRUE(a.position == b.position && a.storedSize == b.storedSize && a.nameField == b.nameField &&
                        a.nameLength == b.nameLength && a.kind == b.kind && a.inFile == b.inFile)
                << "entry " << k;
            std::vector<uint8_t> memoryBytes, fileBytes;
            // The results are compared, not required to be true: an entry beyond the file has to
            // fail from both sources alike.
            EXPECT_EQ(ReadStoredBytes(fromMemory, a, &memoryBytes), ReadStoredBytes(fromFile, b, &fileBytes));
            EXPECT_EQ(memoryBytes, fileBytes) << "entry " << k;
        }
    }
}

// A source that notes every read made through it.
class NotingSource final : public ByteSource {
public:
    // The list of reads belongs to the caller and has to stay alive for as long as reads may be
    // made through this source. The source itself is handed over to the entries, so the list is
    // the test's only view of it.
    NotingSource(Bytes bytes, std::vector<FileSpan> *reads) : bytes_(std::move(bytes)), reads_(reads) {}
    uint64_t Size() const override { return bytes_.Size(); }
    bool ReadAt(uint64_t offset, uint32_t size, uint8_t *out) const override
    {
        // Noted before the read is tried, so a read that fails is in the list as well. The list
        // has no lock; this source is for reads from one thread.
        reads_->push_back(FileSpan{offset, size});
        return bytes_.ReadAt(offset, size, out);
    }

private:
    MemoryByteSource bytes_;
    std::vector<FileSpan> *reads_;
};

// Read in steps, an entry at a time, an archive reads as it does at once:
// the same verdict, message and kinds; and telling each entry's kind reads
// its KindSpan first, so that a front end that fetches that span ahead has
// what the step reads.
TEST(StoredEntries, ReadInStepsAsAtOnce)
{
    for (const ArchiveCase &example : ArchiveCases()) {
        SCOPED_TRACE(example.what);
        StoredEntries whole, stepped;
        std::string wholeError, steppedError;
        const bool opened = ReadStoredEntries(std::make_unique<MemoryByteSource>(example.archive), &whole, &wholeError);
        std::vector<FileSpan> reads;
        // Reads the directory only; the kinds are left to TellEntryKinds. The two together have to
        // give what ReadStoredEntries gives in one call.
        bool steppedOpened = ReadStoredDirectory(std::make_unique<NotingSource>(example.archive, &reads), &stepped,
                                                 &steppedError);
        // Stops at the first step that fails, as the remaining kinds no longer matter once the
        // archive is refused.
        for (size_t k = 0; steppedOpened && k < stepped.entries.size(); ++k) {
            // Drops the reads of the directory and of earlier steps, so that reads[0] below is the
            // first read of this step.
            reads.clear();
            steppedOpened = TellEntryKinds(&stepped, k, k + 1, &steppedError);
            // (What lies beyond the end of the file is never asked of it.)
            const FileSpan span = KindSpan(stepped.entries[k]);
            // The part of the span that lies in the file: with 950 bytes, a span of 100 at 900
            // leaves 50. The comparison comes first because the subtraction is unsigned and would
            // wrap for a span that starts behind the end.
            const uint64_t inFile = span.offset < stepped.fileSize ? std::min<uint64_t>(span.size, stepped.fileSize - span.offset) : 0;
            if (inFile == 0) {
                EXPECT_TRUE(reads.empty()) << "entry " << k;
            } else {
                ASSERT_FALSE(reads.empty()) << "entry " << k;
                // Only the first read is held to the span; a step may read more after it.
                EXPECT_TRUE(reads[0].offset == span.offset && reads[0].size == inFile)
                    << "entry " << k << ": read " << reads[0].size << " bytes at " << reads[0].offset << ", its span "
                    << span.size << " at " << span.offset;
            }
        }
        // Covers a refusal in the directory as well as one in a later step.
        ASSERT_EQ(steppedOpened, opened);
        EXPECT_EQ(steppedError, wholeError);
        if (!opened)
            continue;
        ASSERT_EQ(stepped.entries.size(), whole.entries.size());
        for (size_t k = 0; k < whole.entries.size(); ++k)
            EXPECT_TRUE(stepped.entries[k].kind == whole.entries[k].kind &&
                        stepped.entries[k].bitmapSize == whole.entries[k].bitmapSize)
                << "entry " << k;
    }
}

TEST(StoredEntries, KeepsTheWholeNameFieldAndTellsEntriesOutsideTheFile)
{
    ScratchDirectory scratch;
    // Eight bytes of name field follow the 12 fixed ones, with further characters behind the first
    // NUL.
    RawEntry junk{12 + 8, 0, 0, Bytes{'a', 'b', 0, 'x', 'y', 0, 0, 'z'}};
    RawEntry beyond = NamedEntry("far", 0, 0);
    const uint32_t directoryLength = junk.entrySize + beyond.entrySize;
    // The offsets depend on the directory's length, which needs the sizes of both entries, so they
    // are filled in afterwards.
    junk.dataOffset = 4 + directoryLength;
    junk.dataSize = 3;
    // Starts inside the file, at its second data byte, but asks for 50 bytes where 3 are left.
    // Such an entry is marked as not in the file and does not make the archive fail to open.
    beyond.dataOffset = 4 + directoryLength + 1;
    beyond.dataSize = 50;  // the file has 4 data bytes
    const std::string path = scratch.Write("a.dat", BuildRawArchive(directoryLength, {junk, beyond}, BytesOf("data")));
    StoredEntries tree;
    std::string error;
    ASSERT_TRUE(OpenStoredEntries(path, &tree, &error)) << error;
    ASSERT_EQ(tree.entries.size(), 2u);
    // The length of 8 is given because a string made from the literal alone would end at the first
    // NUL.
    EXPECT_EQ(tree.entries[0].nameField, std::string("ab\0xy\0\0z", 8));
    EXPECT_EQ(tree.entries[0].StoredName(), "ab");
    EXPECT_TRUE(tree.entries[0].inFile);
    EXPECT_FALSE(tree.entries[1].inFile);
    EXPECT_EQ(tree.directoryEnd, 4 + directoryLength);
    Bytes bytes;
    ASSERT_TRUE(ReadStoredBytes(tree, tree.entries[0], &bytes));
    // The entry's size of 3 sets the end, not the 4 bytes there are.
    EXPECT_EQ(bytes, BytesOf("dat"));
    EXPECT_FALSE(ReadStoredBytes(tree, tree.entries[1], &bytes));
}

TEST(StoredEntries, DecodesPicturesAsTheModuleDeliversThem)
{
    std::vector<IndexedPicture> pictures = {SmallPicture(9, 4, 3), SmallPicture(1, 1, 0), SmallPicture(64, 33, 250)};
    // Set to a colour that must be lost: the decoded entry 5 is compared with the default colour
    // below.
    pictures[0].palette[5] = RgbColour{9, 9, 9};  // no colour for 0-15 is stored
    for (const IndexedPicture &picture : pictures) {
        const Bytes stored = EncodeIpfImage(picture);
        IndexedPicture decoded;
        std::string reason;
        ASSERT_TRUE(DecodeImageEntry(stored, &decoded, &reason)) << reason;
        EXPECT_EQ(decoded.pixels, picture.pixels);
        // The module's BMP: the same palette, the same rows.
        IpfLayout layout;
        ASSERT_TRUE(ReadIpfLayout(stored.data(), static_cast<uint32_t>(stored.size()), &layout));
        // ConvertImageEntry gets bare pointers without sizes, so both buffers have to be made
        // large enough from the layout beforehand.
        Bytes bmp(BitmapFileSize(layout.width, layout.height));
        Bytes scratchPixels(IpfPixelCount(layout));
        ASSERT_EQ(ConvertImageEntry(stored.data(), static_cast<uint32_t>(stored.size()), layout, scratchPixels.data(),
                                    bmp.data()),
                  SPI_SUCCESS);
        for (uint32_t i = 0; i < 256; ++i) {
            // A BMP's colour table follows the 14 bytes of file header and 40 of info header,
            // hence 54. Its four-byte entries hold blue, green, red and a spare byte, so the order
            // is turned round here.
            const uint8_t *quad = bmp.data() + 54 + 4 * i;
            EXPECT_TRUE(SameColour(decoded.palette[i], RgbColour{quad[2], quad[1], quad[0]})) << "entry " << i;
        }
        EXPECT_TRUE(SameColour(decoded.palette[5], RgbColour{}));
        // BMP rows are padded to a multiple of 4 bytes: a width of 9 takes 12. The comparison
        // below covers the width only and leaves the padding out.
        const uint32_t stride = DibRowStride(layout.width);
        // The BMP holds its bottom row first, and its pixels begin at 54 + 256 * 4 = 1078. For the
        // 9 x 4 picture, decoded row 0 is matched with the bytes at 1078 + 3 * 12 = 1114.
        for (uint32_t y = 0; y < layout.height; ++y)
            EXPECT_TRUE(std::equal(decoded.pixels.begin() + y * layout.width, decoded.pixels.begin() + (y + 1) * layout.width,
                                   bmp.begin() + 1078 + (layout.height - 1 - y) * stride));
    }
}

// Into the room of a picture decoded before, larger or smaller, or one
// still holding other bytes: the same pixels as into a fresh one.
TEST(StoredEntries, DecodesIntoARoomUsedBeforeAsIntoAFreshOne)
{
    const IndexedPicture picture = SmallPicture(9, 4, 3);
    const Bytes stored = EncodeIpfImage(picture);
    // The picture has 9 * 4 = 36 pixels, so the rooms are empty, too small, exact and far too
    // large.
    for (const size_t roomSize : {0, 10, 36, 5000}) {
        SCOPED_TRACE(roomSize);
        const auto roomFor = [&](size_t pixels) {
            EXPECT_EQ(pixels, 36u);
            // No pixel of this picture has the value 0xEE, so a byte left over from the room would
            // show in the comparison.
            Bytes room(roomSize, 0xEE);
            // Gives the room more capacity than size, as a buffer used before may have.
            room.reserve(roomSize + 7);
            return room;
        };
        IndexedPicture decoded;
        std::string reason;
        ASSERT_TRUE(DecodeImageEntry(stored, roomFor, &decoded, &reason, kDefaultMaxPixels)) << reason;
        // Compares the length too: a room of 5000 has to come back with 36 pixels.
        EXPECT_EQ(decoded.pixels, picture.pixels);
        EXPECT_EQ(decoded.width, 9);
        EXPECT_EQ(decoded.height, 4);
    }
}

TEST(StoredEntries, RefusesThePicturesTheModuleRefuses)
{
    IpfFixture fixture;
    fixture.width = 4;
    fixture.height = 2;
    struct Case {
        const char *what;
        Bytes stream;
    } cases[] = {
        {"a stream that ends early", {0x30, 0x30, 0x30}},
        {"a copy from before the start", {0x30, 0x10, 0x05, 0x06}},
    };
    for (const Case &example : cases) {
        SCOPED_TRACE(example.what);
        // Only the stream changes between cases; both have to fill the same 4 x 2 picture of 8
        // pixels.
        fixture.stream = example.stream;
        IndexedPicture decoded;
        std::string reason;
        EXPECT_FALSE(DecodeImageEntry(BuildIpfEntry(fixture), &decoded, &reason));
        EXPECT_NE(reason.find("refuses"), std::string::npos) << reason;
    }
    // A full stream for the 8 pixels, so that the limit given as the last argument alone decides.
    // A limit of 7 refuses the picture and 8 admits it: the limit itself is still allowed.
    fixture.stream = Bytes(8, 0x30);
    IndexedPicture decoded;
    std::string reason;
    EXPECT_FALSE(DecodeImageEntry(BuildIpfEntry(fixture), &decoded, &reason, 7));
    EXPECT_TRUE(DecodeImageEntry(BuildIpfEntry(fixture), &decoded, &reason, 8)) << reason;
}

// One tree is shared by all the threads without a lock in the test, so ReadStoredBytes has to bear
// calls at the same time. The entries have different sizes and fill bytes, which makes a mix-up
// between them visible.
TEST(StoredEntries, ReadsFromManyThreadsAtOnce)
{
    ScratchDirectory scratch;
    std::vector<DatEntry> entries;
    for (int k = 0; k < 200; ++k)
        entries.push_back({"f" + std::to_string(k), Bytes(50 + k, static_cast<uint8_t>(k))});
    const std::string path = scratch.Write("many.dat", BuildArchive(entries));
    StoredEntries tree;
    std::string error;
    ASSERT_TRUE(OpenStoredEntries(path, &tree, &error)) << error;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // The thread's number is captured by value because the loop goes on changing it; the rest is
    // shared by reference.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // A buffer for each thread, reused from entry to entry, so a longer or shorter earlier
            // result must leave no trace.
            Bytes bytes;
            for (int round = 0; round < 20; ++round)
                for (size_t k = t; k < tree.entries.size(); k += 3)
                    if (!ReadStoredBytes(tree, tree.entries[k], &bytes) || bytes != entries[k].bytes)
                        ++wrong;
        });
    // Joined before the count is read and before the tree and entries that the threads refer to go
    // out of scope.
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Entries read in directory order a span of neighbours at a time give what
// each read by itself gives, in whatever layout; in file order, small
// neighbours come in a few bounded reads.
TEST(StoredEntries, ReadInOrderAsEachByItself)
{
    struct Layout {
        const char *what;
        std::vector<std::pair<uint32_t, uint32_t>> ranges;  // offset into the data, size
        // The upper limit on reads made by the reader for the whole layout, not for one entry.
        size_t mostReads;
    };
    std::vector<std::pair<uint32_t, uint32_t>> backToBack;
    for (uint32_t k = 0; k < 600; ++k)
        backToBack.push_back({k * 1000, 1000});
    // The file is cut 150000 bytes into the data below. Of the 600 entries back to back, the first
    // 150 are therefore in the file and the rest start at its end or behind it. In the second
    // layout the entry at 200000 lies outside, while the one at 50 goes back into the first
    // entry's range and the one at 76200 overlaps the entry that ends at 76310.
    const std::vector<Layout> layouts = {
        {"small entries back to back", backToBack, 3},
        {"gaps, a large entry, one behind, one overlapping, empty ones, one beyond the file",
         {{0, 100}, {200, 300}, {6000, 10}, {6010, 70000}, {76010, 300}, {50, 40}, {76200, 200},
          {76310, 0}, {90000, 0}, {80000, 50}, {200000, 10}, {80060, 90}},
         12},
    };
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(layout.what);
        const uint32_t directoryLength = static_cast<uint32_t>(layout.ranges.size()) * NamedEntry("e", 0, 0).entrySize;
        const uint32_t dataStart = 4 + directoryLength;
        std::vector<RawEntry> raw;
        for (const auto &range : layout.ranges)
            raw.push_back(NamedEntry("e", dataStart + range.first, range.second));
        Bytes data(700000);
        // The values repeat only after 251 bytes, so bytes taken from a slightly wrong offset
        // differ from the expected ones.
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 31 % 251);
        // Declared before the tree, so it outlives the noting source that the tree holds.
        std::vector<FileSpan> reads;
        StoredEntries tree;
        std::string error;
        ASSERT_TRUE(ReadStoredDirectory(
            std::make_unique<NotingSource>(Cut(BuildRawArchive(directoryLength, raw, data), dataStart + 150000), &reads),
            &tree, &error))
            << error;
        // The reads of the directory are not part of the reader's count.
        reads.clear();
        // One reader serves the whole loop; a new one for each entry could not use a span fetched
        // for the entry before.
        InOrderReader reader(tree);
        for (size_t k = 0; k < tree.entries.size(); ++k) {
            Bytes inOrder, alone;
            const bool read = reader.Read(tree.entries[k], &inOrder);
            const size_t readsInOrder = reads.size();
            const bool readAlone = ReadStoredBytes(tree, tree.entries[k], &alone);
            // ReadStoredBytes goes through the same noting source, so its reads are cut off the
            // list again.
            reads.resize(readsInOrder);  // only the reader's reads are counted
            EXPECT_EQ(read, readAlone) << "entry " << k;
            EXPECT_EQ(inOrder, alone) << "entry " << k;
        }
        // A read may be as long as a span or, if that is larger, as long as the 70000 bytes of the
        // largest entry.
        for (const FileSpan &span : reads)
            EXPECT_LE(span.size, std::max<uint32_t>(InOrderReader::kSpanSize, 70000));
        EXPECT_LE(reads.size(), layout.mostReads);
    }
}

// ---- names ---------------------------------------------------------------------

std::vector<TreeEntry> Named(const std::vector<std::string> &names)
{
    // The name field gets its closing NUL, which the name length leaves out. Positions and sizes
    // are 0, as no data stands behind these entries.
    std::vector<TreeEntry> entries;
    for (const std::string &name : names)
        entries.push_back(TreeEntry{0, 0, name + std::string(1, '\0'), static_cast<uint32_t>(name.size()),
                                    EntryKind::Plain, true});
    return entries;
}

struct NameCase {
    std::string stored;
    std::string path;  // UTF-8
    // Whether the mapping has to leave a note on the name, which is how a change to it is
    // reported.
    bool noted;
};

// Maps the whole list in one call, so a case's expected path may depend on those above it. Adding
// or moving a case can change the numbers in later ones.
void ExpectPaths(CodePage page, const std::vector<NameCase> &cases)
{
    std::vector<std::string> names;
    for (const NameCase &example : cases)
        names.push_back(example.stored);
    // The manifest's name is passed as already taken, so an entry stored under it has to give way.
    const std::vector<MappedName> mapped = MapEntryNames(Named(names), page, {u"zelpine-manifest.json"});
    ASSERT_EQ(mapped.size(), cases.size());
    for (size_t k = 0; k < cases.size(); ++k) {
        EXPECT_EQ(Utf8FromUtf16(mapped[k].path), cases[k].path) << "stored " << PrintableName(cases[k].stored);
        EXPECT_EQ(!mapped[k].note.empty(), cases[k].noted) << PrintableName(cases[k].stored) << ": " << mapped[k].note;
    }
}

TEST(EntryNames, KeepFoldersAndStayInsideTheFolder)
{
    // The number in entry-11 is the entry's place in this list counted from 0. Drive letters,
    // leading separators and parent steps are taken away or replaced with a note, while doubled
    // separators and single dots vanish without one. CON and NUL are device names on Windows, even
    // with an extension or in a folder, and Windows drops dots at the end of a name.
    ExpectPaths(CodePage::Western, {
                                       {"bg/FACE.BMP", "bg/FACE.BMP", false},
                                       {"chara\\a\\face.bmp", "chara/a/face.bmp", false},
                                       {"chara/b\\face.bmp", "chara/b/face.bmp", false},
                                       {"C:\\data\\title.ipf", "data/title.ipf", true},
                                       {"/etc/passwd", "etc/passwd", true},
                                       {"../../up.txt", "__/__/up.txt", true},
                                       {"a/./b//c", "a/b/c", false},
                                       {"CON.txt", "_CON.txt", true},
                                       {"sub/nul", "sub/_nul", true},
                                       {"what?.txt", "what_.txt", true},
                                       {"dots...", "dots___", true},
                                       {"dir/", "dir/entry-11", true},
                                       {"", "entry-12", true},
                                       {"zelpine-manifest.json", "zelpine-manifest~2.json", true},
                                       {"caf\xE9.txt", "caf\xC3\xA9.txt", false},
                                   });
}

TEST(EntryNames, ResolveCollisionsInDirectoryOrderIgnoringCase)
{
    // The first entry keeps its name and later ones get the next free number before the extension,
    // so Info.txt gets 3 because INFO~2.TXT holds 2. A folder that had to be renamed keeps its new
    // name for later entries: FILE/more joins file~2 and does not open a third.
    ExpectPaths(CodePage::Western, {
                                       {"info.txt", "info.txt", false},
                                       {"INFO.TXT", "INFO~2.TXT", true},
                                       {"Info.txt", "Info~3.txt", true},
                                       {"Data/a", "Data/a", false},
                                       {"data/b", "Data/b", true},          // one folder, spelled as first seen
                                       {"caf\xE9", "caf\xC3\xA9", false},
                                       {"CAF\xC9", "CAF\xC3\x89~2", true},  // folded beyond ASCII, as Windows does
                                       {"file", "file", false},
                                       {"file/inside", "file~2/inside", true},  // a folder where a file is
                                       {"FILE/more", "file~2/more", true},
                                       {"data", "data~2", true},  // a file where a folder is
                                   });
}

// The name has to be decoded before it is split at separators; splitting the raw bytes would cut a
// character in two wherever its second byte is 0x5C.
TEST(EntryNames, ReadShiftJisWithItsSecondBytes)
{
    // 0x83 0x5C is one character in code page 932, whose second byte is a backslash.
    ExpectPaths(CodePage::Japanese, {
                                        {"\x83\x5C.txt", "\xE3\x82\xBD.txt", false},
                                        {"\x89\xE6\x91\x9C/\x83\x5C", "\xE7\x94\xBB\xE5\x83\x8F/\xE3\x82\xBD", false},
                                        {"end\x81", "end%81", true},  // a lead byte with nothing after it
                                        {"\x5C\x5C" "x", "x", true},
                                    });
    // The same bytes in the Western page are two characters, and the second is a real backslash,
    // so the name falls into a folder and a file.
    ExpectPaths(CodePage::Western, {{"\x83\x5C.txt", "\xC6\x92/.txt", false}});
}

TEST(EntryNames, OneAtATimeWithExtensionsAsTheyComeIn)
{
    // A streaming tool names each entry as it reaches it, some with a new
    // extension: collisions count the names given so far, not the stored ones.
    struct Step {
        std::string stored;
        // Replaces the stored extension; when empty, the stored name keeps its own.
        std::u16string extension;
        std::string path;
    };
    const std::vector<Step> steps = {
        {"pic.ipf", u".png", "pic.png"},
        {"PIC.png", u"", "PIC~2.png"},        // a stored name the new extension took first
        {"pic", u".png", "pic~3.png"},         // no extension: one is added
        {".hidden", u".png", ".hidden.png"},   // a leading dot is no extension
        {"dir/", u".png", "dir/entry-4.png"},  // the index counts every entry named so far
        {"zelpine-kept.bin", u"", "zelpine-kept~2.bin"},
        {"sub/pic.ipf", u".png", "sub/pic.png"},
    };
    std::vector<TreeEntry> entries;
    for (const Step &step : steps)
        entries.push_back(Named({step.stored})[0]);
    // Two names are taken from the start, of which the steps try the second.
    EntryNamer namer(CodePage::Western, {u"zelpine-manifest.json", u"zelpine-kept.bin"});
    std::vector<std::u16string> extensions;
    for (size_t k = 0; k < steps.size(); ++k) {
        // Next has to be called once for each entry and in list order, since it remembers the
        // names given and counts the entries.
        EXPECT_EQ(Utf8FromUtf16(namer.Next(entries[k], steps[k].extension).path), steps[k].path)
            << "stored " << steps[k].stored;
        extensions.push_back(steps[k].extension);
    }
    // The whole list at once gives the same paths; a second namer starts afresh.
    const std::vector<MappedName> all =
        MapEntryNames(entries, CodePage::Western, {u"zelpine-manifest.json", u"zelpine-kept.bin"}, extensions);
    ASSERT_EQ(all.size(), steps.size());
    for (size_t k = 0; k < steps.size(); ++k)
        EXPECT_EQ(Utf8FromUtf16(all[k].path), steps[k].path);
    // With nothing reserved and no extension passed, both names come out as stored: neither the
    // first namer's names nor its reserved list carry over.
    EntryNamer fresh(CodePage::Western, {});
    EXPECT_EQ(Utf8FromUtf16(fresh.Next(entries[0]).path), "pic.ipf");
    EXPECT_EQ(Utf8FromUtf16(fresh.Next(entries[5]).path), "zelpine-kept.bin");
}

TEST(EntryNames, ShowStoredNamesInMessagesByTheSameDecoder)
{
    struct MessageCase {
        CodePage page;
        std::string stored;
        std::string shown;
    };
    // Messages show a byte that cannot be decoded as \x and two hex digits, where paths use a
    // percent sign. Separators and percent signs stay as they are, since a name in a message is
    // not turned into a path.
    const MessageCase cases[] = {
        {CodePage::Japanese, "\x83\x5C.txt", "\xE3\x82\xBD.txt"},     // a second byte of 0x5C is no separator
        {CodePage::Japanese, "x\x81 y.txt", "x\\x81 y.txt"},          // a broken pair: its lead byte alone
        {CodePage::Japanese, "end\x81", "end\\x81"},
        {CodePage::Japanese, "tab\there", "tab\\x09here"},            // control characters as their bytes
        {CodePage::Western, "caf\xE9\x81.txt", "caf\xC3\xA9\\x81.txt"}, // U+0081 is a control character
        {CodePage::Western, "a\\b/c%41", "a\\b/c%41"},
    };
    for (const MessageCase &example : cases)
        EXPECT_EQ(StoredNameForMessages(example.page, example.stored), example.shown)
            << PrintableName(example.stored);
}

}  // namespace
