// The loader walks and reads the directory in one pass and the entries'
// first bytes in large pieces; it must decide exactly what a walk of the
// whole directory followed by a read of each entry decides. The plain model
// the fuzz targets are held to judges random archives of every shape here.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive/directory_loader.h"
#include "archive/probe.h"
#include "fuzz/reference_model.h"
#include "image/ipf_layout.h"
#include "plugin/records.h"
#include "plugin/zelpine.h"
#include "tests/support/fixtures.h"
#include "tests/support/scratch_directory.h"
#include "tests/unit/fault_sweep.h"
#include "tests/unit/module_state.h"

namespace {

// A random archive: images and plain entries of many sizes, their bytes in
// shuffled order, some sharing bytes, some pointing past the end, a palette
// length now and then that puts the bitmap chunk far out; the file is
// sometimes cut short, and an entry head is sometimes broken.
Bytes RandomArchive(std::mt19937 &random)
{
    auto pick = [&](uint32_t low, uint32_t high) {
        return std::uniform_int_distribution<uint32_t>(low, high)(random);
    };
    const uint32_t count = pick(1, 40);
    std::vector<Bytes> bodies;
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i) {
        names.push_back("dir/entry" + std::to_string(i) + (pick(0, 1) ? ".ipf" : ".txt"));
        const uint32_t kind = pick(0, 5);
        if (kind <= 2) {
            IpfFixture picture;
            picture.width = static_cast<uint16_t>(pick(0, 40));
            picture.height = static_cast<uint16_t>(pick(0, 40));
            for (uint8_t &maskByte : picture.presenceMask)
                maskByte = pick(0, 3) == 0 ? static_cast<uint8_t>(pick(0, 255)) : 0;
            uint32_t colours = 0;
            for (uint8_t maskByte : picture.presenceMask)
                colours += static_cast<uint32_t>(__builtin_popcount(maskByte));
            picture.triples.assign(size_t{3} * colours, 0x77);
            if (kind == 1)
                picture.paletteLength = 36 + 3 * colours + pick(0, 3000);  // chunk beyond the prefetch
            if (kind == 2 && pick(0, 1))
                picture.bitmapTag = "bmp_";
            picture.stream.assign(pick(0, 3000), 0x40);
            bodies.push_back(BuildIpfEntry(picture));
        } else {
            bodies.push_back(Bytes(pick(0, kind == 3 ? 120 : 5000), static_cast<uint8_t>('a' + i % 26)));
        }
    }
    uint32_t directoryLength = 0;
    for (const std::string &name : names)
        directoryLength += static_cast<uint32_t>(12 + name.size() + 1);
    // Data in shuffled order, with gaps.
    std::vector<uint32_t> order(count);
    for (uint32_t i = 0; i < count; ++i)
        order[i] = i;
    if (pick(0, 1))
        std::shuffle(order.begin(), order.end(), random);
    Bytes data;
    std::vector<uint32_t> offsets(count);
    for (uint32_t i : order) {
        data.resize(data.size() + (pick(0, 3) == 0 ? pick(0, 40000) : 0), 0);
        offsets[i] = static_cast<uint32_t>(4 + directoryLength + data.size());
        data.insert(data.end(), bodies[i].begin(), bodies[i].end());
    }
    data.push_back(0);
    std::vector<RawEntry> entries;
    for (uint32_t i = 0; i < count; ++i) {
        RawEntry entry = NamedEntry(names[i], offsets[i], static_cast<uint32_t>(bodies[i].size()));
        if (pick(0, 15) == 0 && i > 0)
            entry.dataOffset = offsets[i - 1];  // sharing another entry's bytes
        if (pick(0, 30) == 0)
            entry.dataOffset += 1u << 30;  // far beyond the end
        if (pick(0, 40) == 0)
            entry.nameField.back() = 'x';  // a name without its NUL
        entries.push_back(entry);
    }
    Bytes archive = BuildRawArchive(directoryLength, entries, data);
    if (pick(0, 4) == 0)
        archive.resize(pick(4 + directoryLength + 1, static_cast<uint32_t>(archive.size())));
    return archive;
}

class LoaderTest : public PlatformTest {
protected:
    void SetUp() override { ReattachModule(); }

    // Loads the file: from what a recognition walk of the same call found
    // (which may be out of date), or from nothing, as a lookup loads.
    DirectoryLoad Load(const std::string &path, DirectoryShape walked = {})
    {
        ArchiveFile file(path.c_str());
        file.walked = walked;
        return LoadDirectory(&file, MostEntriesListed(kLargestRecordSize));
    }

    // What the recognition walk of an export call finds.
    DirectoryShape WalkedShape(const std::string &path)
    {
        ArchiveFile file(path.c_str());
        ProbeArchive(&file, nullptr);
        return file.walked;
    }

    // Loads and compares with the model, record by record.
    void ExpectLoadsAsTheModel(const std::string &path, const Bytes &archive, DirectoryShape walked = {})
    {
        const ModelDirectory expected = ModelLoadDirectory(archive, false);
        const LeakCheck leaks;
        {
            const DirectoryLoad load = Load(path, walked);
            ASSERT_EQ(load.result, expected.result);
            if (load.result == SPI_SUCCESS) {
                const std::vector<fileInfo> records = RecordsOf(load.directory);
                ASSERT_EQ(records.size(), expected.records.size());
                for (size_t k = 0; k < records.size(); ++k)
                    ASSERT_EQ(std::memcmp(&records[k], &expected.records[k], sizeof(fileInfo)), 0)
                        << "entry " << k << ": " << records[k].filename << " " << records[k].filesize << " vs "
                        << expected.records[k].filename << " " << expected.records[k].filesize;
            }
        }
        leaks.Verify();
    }

    ScratchDirectory directory;
};

TEST_F(LoaderTest, DecidesWhatAWalkAndAReadOfEachEntryDecide)
{
    std::mt19937 random(20261220);
    int images = 0, failures = 0;
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Bytes archive = RandomArchive(random);
        const std::string path = directory.Write("random" + std::to_string(round) + ".dat", archive);
        const ModelDirectory expected = ModelLoadDirectory(archive, false);
        ExpectLoadsAsTheModel(path, archive);
        // The same, starting from what a recognition walk found.
        ExpectLoadsAsTheModel(path, archive, WalkedShape(path));
        failures += expected.result != SPI_SUCCESS;
        for (const fileInfo &record : expected.records)
            images += record.filesize != record.compsize;
    }
    // The random archives must really have met both outcomes.
    EXPECT_GT(images, 100);
    EXPECT_GT(failures, 20);
}

// Which failure decides when several entries fail: the walk of the whole
// directory comes first, then each entry in order, its head and name before
// its first bytes.
TEST_F(LoaderTest, TheFirstFailureInTheOrderOfAWalkThenAReadDecides)
{
    auto named = [](const std::string &name, uint32_t offset, uint32_t size) { return NamedEntry(name, offset, size); };
    auto withoutNul = [](RawEntry entry) {
        entry.nameField.back() = 'x';
        return entry;
    };
    struct Case {
        const char *what;
        std::vector<RawEntry> entries;
        uint32_t directoryLength;  // 0: where the last entry ends
        int32_t expected;
    };
    // An entry of 200 stored bytes far beyond the end: its first bytes cannot be read.
    const RawEntry unreadable = named("e0", 1u << 30, 200);
    const RawEntry tooSmall{12, 0, 0, {}};
    const RawEntry pastTheEnd{400, 0, 0, {}};
    // count entries of one stored byte each, but for those given.
    auto batches = [&](int count, std::vector<std::pair<int, RawEntry>> special) {
        std::vector<RawEntry> entries(count, named("e1", 0, 1));
        for (const auto &[index, entry] : special)
            entries[index] = entry;
        return entries;
    };
    const RawEntry badName = withoutNul(named("e1", 0, 1));
    const std::vector<Case> cases = {
        {"an unreadable first entry, then a chain that runs past the end", {unreadable, pastTheEnd}, 15 + 100,
         SPI_UNKNOWN_FORMAT},
        {"an unreadable first entry, then an entry too small for a name", {unreadable, tooSmall}, 0, SPI_FILE_READ_ERROR},
        {"an entry too small for a name, then an unreadable one", {tooSmall, unreadable}, 0, SPI_UNKNOWN_FORMAT},
        {"a name without its NUL, then an unreadable entry", {withoutNul(named("e1", 0, 1)), unreadable}, 0,
         SPI_UNKNOWN_FORMAT},
        {"an unreadable entry in the first batch, a bad name in the second",
         batches(600, {{0, unreadable}, {598, badName}}), 0, SPI_FILE_READ_ERROR},
        {"a bad name in the second batch, an unreadable entry after it", batches(600, {{550, tooSmall}, {551, unreadable}}),
         0, SPI_UNKNOWN_FORMAT},
        {"an unreadable entry in the first batch, a chain past the end in the second",
         batches(601, {{10, unreadable}, {600, pastTheEnd}}), 600 * 15 + 100, SPI_UNKNOWN_FORMAT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t directoryLength = c.directoryLength;
        for (const RawEntry &entry : c.entries)
            directoryLength += c.directoryLength == 0 ? entry.entrySize : 0;
        const Bytes archive = BuildRawArchive(directoryLength, c.entries, Bytes(50, 'd'));
        const std::string path = directory.Write("order.dat", archive);
        ASSERT_EQ(ModelLoadDirectory(archive, false).result, c.expected) << "the case itself is wrong";
        ExpectLoadsAsTheModel(path, archive);
    }
}

// A directory of several batches, the last one partly filled, into blocks
// that start out full of another byte: every record is made whole.
TEST_F(LoaderTest, LoadsADirectoryOfManyBatchesWhole)
{
    IpfFixture picture;
    picture.width = 6;
    picture.height = 3;
    picture.presenceMask[0] = 0x80;
    picture.triples = {9, 8, 7};
    picture.stream.assign(64, 0x41);
    std::vector<DatEntry> entries;
    for (int i = 0; i < 1300; ++i) {
        if (i % 7 == 0)
            entries.push_back({"art/picture" + std::to_string(i) + ".ipf", BuildIpfEntry(picture)});
        else
            entries.push_back({"text/a" + std::string(i % 190, 'x') + std::to_string(i) + ".txt",
                               Bytes(40 + i % 200, static_cast<uint8_t>('a' + i % 26))});
    }
    const Bytes archive = BuildArchive(entries);
    const std::string path = directory.Write("many.dat", archive);
    ASSERT_EQ(ModelLoadDirectory(archive, false).result, SPI_SUCCESS);
    PlatformSetAllocationFill(0xA5);
    ExpectLoadsAsTheModel(path, archive);
    ExpectLoadsAsTheModel(path, archive, WalkedShape(path));
}

// The recognition walk's count may be out of date by the time the load reads
// the file: the load still reads the directory as it is now.
TEST_F(LoaderTest, ACountFromAnEarlierWalkIsNotTrusted)
{
    std::vector<DatEntry> entries;
    for (int i = 0; i < 700; ++i)
        entries.push_back({"n" + std::to_string(i), Bytes(1 + i % 3, 'x')});
    const Bytes archive = BuildArchive(entries);
    const std::string path = directory.Write("changed.dat", archive);
    const DirectoryShape now = WalkedShape(path);
    for (uint32_t walked : {1u, 699u, 701u, 5000u}) {
        SCOPED_TRACE("counted " + std::to_string(walked));
        ExpectLoadsAsTheModel(path, archive, DirectoryShape{walked, now.directoryEnd, now.fileSize});
        // Counted when the file was far smaller: the load's buffers are then
        // sized too small for it, and it still reads it right.
        ExpectLoadsAsTheModel(path, archive, DirectoryShape{walked, 5, 6});
    }
}

// Outgrown, the count is taken again, and that walk's verdict stands: here
// the directory now breaks after the entries the earlier walk never saw, as
// a walk from nothing finds.
TEST_F(LoaderTest, AWalkAgainThatFailsDecidesTheLoad)
{
    std::vector<RawEntry> entries = {NamedEntry("a.txt", 0, 1), NamedEntry("b.txt", 0, 1), NamedEntry("c.txt", 0, 1)};
    uint32_t directoryLength = 0;
    for (const RawEntry &entry : entries)
        directoryLength += entry.entrySize;
    for (RawEntry &entry : entries)
        entry.dataOffset = 4 + directoryLength;
    entries[2].entrySize = directoryLength;  // runs on past the directory's end
    const Bytes archive = BuildRawArchive(directoryLength, entries, Bytes(16, 'd'));
    const std::string path = directory.Write("broken.dat", archive);
    const int32_t fromNothing = Load(path).result;
    ASSERT_EQ(fromNothing, SPI_UNKNOWN_FORMAT) << "the case itself is wrong";
    ASSERT_EQ(ModelLoadDirectory(archive, false).result, fromNothing);
    const LeakCheck leaks;
    EXPECT_EQ(Load(path, DirectoryShape{1, 4 + directoryLength, static_cast<uint32_t>(archive.size())}).result,
              fromNothing);
    leaks.Verify();
}

// The load's working memory is sized to the directory: a small archive
// costs a few KiB at the most, a large one no more than a bounded scratch
// (64 KiB of directory, 256 KiB of entries' first bytes, 512 names) beside
// what the directory itself keeps.
TEST_F(LoaderTest, ASmallArchiveCostsASmallLoad)
{
    std::vector<DatEntry> entries;
    for (int i = 0; i < 10; ++i)
        entries.push_back({"folder/entry" + std::to_string(i) + ".txt", Bytes(150, 'e')});
    entries.push_back({"picture.ipf", BuildLiteralIpf(4, 2, Bytes(8, 0x33))});
    const std::string path = directory.Write("small.dat", BuildArchive(entries));
    for (const DirectoryShape &start : {DirectoryShape{}, WalkedShape(path)}) {
        const int64_t before = PlatformLiveBlockBytes();
        PlatformResetPeakBlockBytes();
        const DirectoryLoad load = Load(path, start);
        ASSERT_EQ(load.result, SPI_SUCCESS);
        EXPECT_LT(PlatformPeakBlockBytes() - before, 16 * 1024) << "bytes of blocks at the most during the load";
    }
}

TEST_F(LoaderTest, APathThatCannotBeOpenedIsAReadError)
{
    const LeakCheck leaks;
    EXPECT_EQ(Load(directory.PathOf("missing.dat")).result, SPI_FILE_READ_ERROR);
    ArchiveFile nothing(static_cast<const char *>(nullptr));
    EXPECT_EQ(LoadDirectory(&nothing, MostEntriesListed(kLargestRecordSize)).result, SPI_FILE_READ_ERROR);
    leaks.Verify();
}

// Entry sizes of 4: the walk accepts them, and the loader refuses the first
// one as too small for a name, unless there are more of them than a listing
// in the largest record can hold: then the directory is refused first, for
// want of memory. (Files of about 20 MiB.)
TEST_F(LoaderTest, ADirectoryWhoseListingCannotHaveA32BitSizeIsOutOfMemory)
{
    const uint32_t most = MostEntriesListed(kLargestRecordSize);
    ASSERT_LE((uint64_t{most} + 1) * kLargestRecordSize, 0xFFFFFFFFu);
    ASSERT_GT((uint64_t{most} + 2) * kLargestRecordSize, 0xFFFFFFFFu);
    for (const uint32_t entries : {most, most + 1}) {
        SCOPED_TRACE(std::to_string(entries) + " entries");
        ByteWriter head;
        head.U32(entries * 4);
        Bytes archive = head.Get();
        archive.resize(size_t{entries} * 4 + 5, 0);
        for (uint32_t i = 0; i < entries; ++i)
            archive[4 + size_t{i} * 4] = 4;
        const std::string path = directory.Write("many.dat", archive);
        const LeakCheck leaks;
        EXPECT_EQ(Load(path).result, entries == most ? SPI_UNKNOWN_FORMAT : SPI_NO_MEMORY);
        leaks.Verify();
    }
}

// Every platform call of a load failing in turn: the code of its step, or
// (a read ahead coming up short) the same directory; nothing left behind.
// The archives reach every read a load makes: a directory of many windows,
// whose entries' heads and names straddle a window's end and are read
// again; an image whose bitmap chunk lies beyond the bytes read ahead of it;
// and the load starting from nothing, from the recognition walk, and from a
// count the file has outgrown, which it walks again.
TEST_F(LoaderTest, EveryFailingPlatformCallFailsTheLoadWithItsCode)
{
    IpfFixture farChunk;
    farChunk.width = 3;
    farChunk.height = 2;
    farChunk.presenceMask[0] = 0x80;
    farChunk.triples = {1, 2, 3};
    farChunk.paletteLength = 36 + 3 + 3000;  // the bitmap chunk 3 KiB on
    farChunk.stream.assign(6, 0x41);
    std::vector<DatEntry> manyWindows;
    for (int i = 0; i < 3000; ++i)
        manyWindows.push_back({"folder/" + std::string(i * 37 % 180, 'n') + std::to_string(i), Bytes(1 + i % 50, 'w')});
    const struct {
        const char *what;
        std::vector<DatEntry> entries;
    } cases[] = {
        {"a few entries, images among them",
         {{"one.ipf", BuildLiteralIpf(4, 2, Bytes(8, 0x33))},
          {"two.txt", Bytes(120, 't')},
          {"three.ipf", BuildLiteralIpf(3, 3, Bytes(9, 0x44))},
          {"four.txt", BytesOf("four")}}},
        {"a directory of many windows", manyWindows},
        {"an image whose bitmap chunk lies far on", {{"far.ipf", BuildIpfEntry(farChunk)}, {"after.txt", Bytes(20, 'a')}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes archive = BuildArchive(c.entries);
        const std::string path = directory.Write("faults.dat", archive);
        const ModelDirectory expected = ModelLoadDirectory(archive, false);
        ASSERT_EQ(expected.result, SPI_SUCCESS);
        const DirectoryShape walked = WalkedShape(path);
        const DirectoryShape outgrown{1, walked.directoryEnd, walked.fileSize};
        for (const DirectoryShape &start : {DirectoryShape{}, walked, outgrown}) {
            SCOPED_TRACE(start.entryCount == 0                   ? "counting first"
                         : start.entryCount == walked.entryCount ? "from the recognition walk"
                                                                 : "from a count the file has outgrown");
            const int fired = SweepFaults([] {}, [&] {
                const DirectoryLoad load = Load(path, start);
                if (load.result == SPI_SUCCESS) {
                    EXPECT_EQ(RecordBytes(RecordsOf(load.directory)), RecordBytes(expected.records));
                }
                return load.result;
            },
                [&](const InjectedFault &fault, int32_t result) { FailedAsItMust(fault, result); });
            EXPECT_GT(fired, 0);
        }
    }
    EXPECT_EQ(ModelLoadDirectory(BuildArchive(cases[2].entries), false).records[0].filesize, BitmapFileSize(3, 2))
        << "the far chunk's image must be one";
}

// ---- a file over 4 GiB ------------------------------------------------------------------

// A sparse file of 4 GiB and 4 KiB: the directory at its front, these bytes
// at these offsets, zeros elsewhere.
void WriteSparseFile(const std::string &path, const std::vector<std::pair<uint64_t, Bytes>> &pieces)
{
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0) << path;
    ASSERT_EQ(ftruncate(file, (off_t{1} << 32) + 4096), 0);
    for (const auto &[offset, bytes] : pieces)
        ASSERT_EQ(pwrite(file, bytes.data(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
    close(file);
}

// Positions are 32-bit: the loader reads no byte at 4 GiB or beyond it,
// whatever the file holds there, so an entry's first bytes that reach past
// 4 GiB cannot be sniffed; up to 4 GiB everything is read as anywhere else,
// the last byte below the edge too.
TEST_F(LoaderTest, ReadsStopAtThe4GiBEdge)
{
    constexpr uint64_t kEdge = uint64_t{1} << 32;
    const Bytes image = BuildLiteralIpf(5, 3, Bytes(15, 0x44));
    IpfFixture farChunk;
    farChunk.width = 2;
    farChunk.height = 2;
    farChunk.paletteLength = 36 + 0x1000;  // the bitmap chunk 4 KiB on, beyond the edge below
    farChunk.stream.assign(4, 0x41);
    const Bytes far = BuildIpfEntry(farChunk);
    IpfFixture headsOnly;  // no stream: the bitmap chunk's head is its last byte
    headsOnly.width = 2;
    headsOnly.height = 2;
    const Bytes heads = BuildIpfEntry(headsOnly);
    const uint32_t imageAtTheEdge = static_cast<uint32_t>(kEdge - image.size());
    const uint32_t headsAtTheEdge = static_cast<uint32_t>(kEdge - heads.size());
    const uint32_t plainAtTheEdge = imageAtTheEdge - 0x100;
    const uint32_t across = static_cast<uint32_t>(kEdge - 0x40);  // 64 of its bytes below the edge
    const uint32_t farAcross = static_cast<uint32_t>(kEdge - 0x800);
    struct Listed {
        uint32_t position;
        const char *filename;
        uint32_t filesize;
    };
    struct Case {
        const char *what;
        std::vector<RawEntry> entries;
        std::vector<std::pair<uint64_t, Bytes>> data;
        int32_t expected;
        std::vector<Listed> listed;
    };
    const Case cases[] = {
        {"an image and a plain entry that end at the edge",
         {NamedEntry("plain.txt", plainAtTheEdge, 0x100),
          NamedEntry("edge.ipf", imageAtTheEdge, static_cast<uint32_t>(image.size()))},
         {{plainAtTheEdge, Bytes(0x100, 'p')}, {imageAtTheEdge, image}},
         SPI_SUCCESS,
         {{plainAtTheEdge, "plain.txt", 0x100}, {imageAtTheEdge, "edge.BMP", BitmapFileSize(5, 3)}}},
        // Its stored size runs on past the edge, so the read ahead of its
        // start asks for bytes beyond it; what the sniff needs ends exactly there.
        {"an image whose heads end at the edge and whose stored bytes run past it",
         {NamedEntry("heads.ipf", headsAtTheEdge, static_cast<uint32_t>(heads.size()) + 0x200)},
         {{headsAtTheEdge, heads}},
         SPI_SUCCESS,
         {{headsAtTheEdge, "heads.BMP", BitmapFileSize(2, 2)}}},
        // Read on past the edge, this would be an image.
        {"an image whose first 100 bytes reach past the edge",
         {NamedEntry("across.ipf", across, static_cast<uint32_t>(image.size()))},
         {{across, image}},
         SPI_FILE_READ_ERROR,
         {}},
        {"an image whose bitmap chunk lies past the edge",
         {NamedEntry("far.ipf", farAcross, static_cast<uint32_t>(far.size()))},
         {{farAcross, far}},
         SPI_FILE_READ_ERROR,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t directoryLength = 0;
        for (const RawEntry &entry : c.entries)
            directoryLength += entry.entrySize;
        std::vector<std::pair<uint64_t, Bytes>> pieces = c.data;
        pieces.push_back({0, BuildRawArchive(directoryLength, c.entries, {})});
        const std::string path = directory.PathOf("edge.dat");
        WriteSparseFile(path, pieces);
        const LeakCheck leaks;
        {
            const DirectoryLoad load = Load(path);
            ASSERT_EQ(load.result, c.expected);
            const std::vector<fileInfo> records = RecordsOf(load.directory);
            ASSERT_EQ(records.size(), c.listed.size());
            for (size_t k = 0; k < records.size(); ++k) {
                EXPECT_EQ(records[k].position, c.listed[k].position);
                EXPECT_STREQ(records[k].filename, c.listed[k].filename);
                EXPECT_EQ(records[k].filesize, c.listed[k].filesize);
            }
        }
        leaks.Verify();
        std::remove(path.c_str());
    }
}

}  // namespace
