// The loader reads the directory and the entries' first bytes in large
// pieces; it must decide exactly what reading entry by entry decides. The
// plain model the fuzz targets are held to judges random archives of every
// shape here, and the lookup index is checked where its hash tables overflow.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive/directory_cache.h"
#include "archive/directory_index.h"
#include "archive/directory_loader.h"
#include "archive/entry_name.h"
#include "archive/probe.h"
#include "fuzz/reference_model.h"
#include "plugin/zelpine.h"
#include "tests/support/fixtures.h"
#include "tests/support/scratch_directory.h"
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
    ScratchDirectory directory;
};

TEST_F(LoaderTest, DecidesWhatReadingEntryByEntryDecides)
{
    std::mt19937 random(20261220);
    int images = 0, failures = 0;
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Bytes archive = RandomArchive(random);
        const std::string path = directory.Write("random" + std::to_string(round) + ".dat", archive);
        uint32_t count = 0;
        ASSERT_EQ(ProbeArchive(path.c_str(), &count), SPI_SUCCESS);
        const ModelDirectory expected = ModelLoadDirectory(archive, false);

        const LeakCheck leaks;
        int32_t result;
        {
            CacheLockHold hold;
            result = LoadDirectory(path.c_str());
        }
        ASSERT_EQ(result, expected.result);
        if (result != SPI_SUCCESS) {
            leaks.Verify("by a failed load");
            ++failures;
            continue;
        }
        CacheLockHold hold;
        ASSERT_EQ(directoryCache.entryCount, count);
        for (uint32_t k = 0; k < count; ++k) {
            SCOPED_TRACE("entry " + std::to_string(k));
            const fileInfo &got = directoryCache.entries[k];
            images += got.filesize != got.compsize;
            ASSERT_EQ(std::memcmp(&got, &expected.records[k], sizeof got), 0)
                << got.filename << " " << got.filesize << " vs " << expected.records[k].filename << " "
                << expected.records[k].filesize;
        }
    }
    // The random archives must really have met both outcomes.
    EXPECT_GT(images, 100);
    EXPECT_GT(failures, 20);
}

// A directory of several batches, the last one partly filled, into blocks
// that start out full of another byte: every record is written whole, and
// the host's copy made during the load holds the same bytes and a zero record.
TEST_F(LoaderTest, ListsADirectoryOfManyBatchesWhole)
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
            entries.push_back({"text/a" + std::string(i % 90, 'x') + std::to_string(i) + ".txt",
                               Bytes(40 + i % 200, static_cast<uint8_t>('a' + i % 26))});
    }
    const Bytes archive = BuildArchive(entries);
    const std::string path = directory.Write("many.dat", archive);
    const ModelDirectory expected = ModelLoadDirectory(archive, false);
    ASSERT_EQ(expected.result, SPI_SUCCESS);

    PlatformSetAllocationFill(0xA5);
    HGLOBAL copy = nullptr;
    int32_t result;
    {
        CacheLockHold hold;
        result = LoadDirectory(path.c_str(), &copy);
    }
    PlatformSetAllocationFill(-1);
    ASSERT_EQ(result, SPI_SUCCESS);
    ASSERT_NE(copy, nullptr);
    const std::string wanted(reinterpret_cast<const char *>(expected.records.data()),
                             expected.records.size() * sizeof(fileInfo));
    EXPECT_EQ(SnapshotCache().records, wanted);
    ASSERT_EQ(GlobalSize(copy), (entries.size() + 1) * sizeof(fileInfo));
    const auto *bytes = static_cast<const char *>(GlobalLock(copy));
    EXPECT_EQ(std::string(bytes, wanted.size()), wanted);
    EXPECT_EQ(std::string(bytes + wanted.size(), sizeof(fileInfo)), std::string(sizeof(fileInfo), '\0'));
    GlobalUnlock(copy);
    GlobalUnlock(copy);  // the loader hands it over locked
    GlobalFree(copy);
}

// What a scan from the front finds, the index must find.
uint32_t ScanForPosition(const std::vector<fileInfo> &records, uint32_t position)
{
    for (uint32_t i = 0; i < records.size(); ++i)
        if (records[i].position == position)
            return i;
    return kNoEntry;
}

uint32_t ScanForName(const std::vector<fileInfo> &records, const std::string &name, bool ignoreCase)
{
    const int found = ModelFindByName(records, name, ignoreCase);
    return found < 0 ? kNoEntry : static_cast<uint32_t>(found);
}

std::vector<fileInfo> MakeRecords(const std::vector<uint32_t> &positions, const std::vector<std::string> &names)
{
    std::vector<fileInfo> records(positions.size());
    for (size_t i = 0; i < positions.size(); ++i) {
        std::memset(&records[i], 0, sizeof records[i]);
        records[i].position = positions[i];
        std::memcpy(records[i].filename, names[i].data(), names[i].size());
    }
    return records;
}

// The index as the loader builds it: a batch at a time.
DirectoryIndex IndexInBatches(std::vector<uint8_t> *block, const std::vector<fileInfo> &records, uint32_t batch)
{
    const auto count = static_cast<uint32_t>(records.size());
    block->assign(DirectoryIndexSize(count), 0);
    DirectoryIndex index = StartDirectoryIndex(block->data(), count);
    for (uint32_t first = 0; first < count; first += batch)
        AddToDirectoryIndex(&index, records.data(), first, std::min(first + batch, count));
    return index;
}

void ExpectPositionsAsScanned(const DirectoryIndex &index, const std::vector<fileInfo> &records, uint32_t upTo)
{
    const auto count = static_cast<uint32_t>(records.size());
    for (uint32_t position = 0; position <= upTo; ++position)
        ASSERT_EQ(IndexFindPosition(index, records.data(), count, position), ScanForPosition(records, position))
            << position;
}

TEST(DirectoryIndexTest, FindsTheFirstRecordAtEveryPosition)
{
    struct Layout {
        const char *what;
        uint32_t (*position)(uint32_t i);
        bool rising;
    };
    const Layout layouts[] = {
        {"rising, three records at each position", [](uint32_t i) { return 10 + i / 3 * 7; }, true},
        {"falling once, where the second batch starts", [](uint32_t i) { return i < 512 ? i * 2 : i * 2 - 600; }, false},
        {"falling from the middle of the second batch on", [](uint32_t i) { return i < 700 ? i * 2 : 3000 - i; }, false},
        {"in no order, with repeats", [](uint32_t i) { return i * 37 % 400; }, false},
    };
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(layout.what);
        std::vector<uint32_t> positions;
        std::vector<std::string> names;
        for (uint32_t i = 0; i < 1000; ++i) {
            positions.push_back(layout.position(i));
            names.push_back("name" + std::to_string(i));
        }
        const std::vector<fileInfo> records = MakeRecords(positions, names);
        std::vector<uint8_t> block;
        const DirectoryIndex index = IndexInBatches(&block, records, 512);
        EXPECT_EQ(index.positionsRise, layout.rising);
        EXPECT_TRUE(index.positionsUsable);
        ExpectPositionsAsScanned(index, records, 3100);
    }
}

TEST(DirectoryIndexTest, FindsTheFirstRecordOfEveryName)
{
    // Repeats and case variants of one another, far apart in the directory,
    // and the longest name a record holds.
    std::vector<std::string> names;
    for (uint32_t i = 0; i < 900; ++i) {
        const std::string stem = "name" + std::to_string(i % 300) + ".txt";
        names.push_back(i < 300 ? stem : i < 600 ? "NAME" + std::to_string(i % 300) + ".TXT" : stem);
    }
    names.push_back(std::string(199, 'L'));
    names.push_back("\x82\xa0.txt");
    names.push_back("\x82\xc0.TXT");
    names.push_back("AZ@[\xc1\xda.txt");  // the ends of the letters, and bytes that look like letters
    const std::vector<fileInfo> records = MakeRecords(std::vector<uint32_t>(names.size(), 0), names);
    std::vector<uint8_t> block;
    const DirectoryIndex index = IndexInBatches(&block, records, 128);
    ASSERT_TRUE(index.namesUsable);

    const std::vector<std::string> queries = {
        "name7.txt", "NAME7.TXT", "Name7.Txt", "name299.txt", "name300.txt", "name7.tx", "name7.txt ", "",
        std::string(199, 'L'), std::string(199, 'l'), std::string(200, 'L'), std::string(198, 'L'),
        "\x82\xa0.txt", "\x82\xa0.TXT", "\x82\xc0.txt", "\xa2\xa0.txt",
        "az@[\xc1\xda.txt", "Az@[\xc1\xda.TXT", "az`{\xc1\xda.txt", "az`[\xc1\xda.txt", "az@{\xc1\xda.txt", "az@[\xe1\xfa.txt"};
    for (const std::string &query : queries) {
        for (bool ignoreCase : {false, true}) {
            EXPECT_EQ(IndexFindName(index, records.data(), static_cast<uint32_t>(records.size()), query.c_str(),
                                    ignoreCase),
                      ScanForName(records, query, ignoreCase))
                << query.substr(0, 20) << " ignoreCase " << ignoreCase;
        }
    }
}

// Names of every shape: separators, dots, a drive, lead bytes and their
// second bytes at every offset of names up to 70 bytes long, which the
// single-byte scan reads eight bytes at a time.
TEST(EntryNameTest, ComposesEveryShapeOfNameAsTheModelDoes)
{
    bool singleByteTable[256] = {};
    bool codePage932Table[256] = {};
    for (int byte = 0; byte < 256; ++byte)
        codePage932Table[byte] = (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    const LeadBytes singleByte{singleByteTable, false};
    const LeadBytes codePage932{codePage932Table, true};
    const std::string alphabet = "ab.Z/\\:\x83";
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        std::string name(std::uniform_int_distribution<size_t>(0, 70)(random), 'a');
        const size_t symbols = std::uniform_int_distribution<size_t>(0, 4)(random);
        for (char &c : name)
            c = alphabet[std::uniform_int_distribution<size_t>(0, symbols == 0 ? 1 : alphabet.size() - 1)(random)];
        for (const bool is932 : {false, true}) {
            const LeadBytes &lead = is932 ? codePage932 : singleByte;
            for (const bool isImage : {false, true}) {
                char composed[sizeof(fileInfo{}.filename)];
                ComposeName(FindNameParts(name.c_str(), lead), isImage, composed, sizeof composed, lead);
                ASSERT_EQ(std::string(composed), ModelComposeName(name, isImage, is932, sizeof composed))
                    << "stored name " << name << (is932 ? ", code page 932" : "") << (isImage ? ", image" : "");
            }
        }
    }
}

// Keys whose hashes crowd one part of a table make the index give that
// table up; its lookups then scan, and still find the first record.
TEST(DirectoryIndexTest, CrowdedKeysFallBackToTheScan)
{
    // 300 records: tables of 1024 slots. Keys whose hashes share their low
    // 10 bits, found by search, all crowd one run of slots.
    const uint32_t count = 300;
    std::vector<uint32_t> crowdedPositions;
    for (uint32_t candidate = 1; crowdedPositions.size() < count; ++candidate)
        if ((IndexHashPosition(candidate) & 1023u) == (IndexHashPosition(1) & 1023u))
            crowdedPositions.push_back(candidate);
    std::vector<std::string> crowdedNames;
    char field[sizeof(fileInfo{}.filename)] = "k0";
    const uint32_t home = IndexHashFoldedName(field) & 1023u;
    for (uint32_t candidate = 1; crowdedNames.size() < count; ++candidate) {
        std::memset(field, 0, sizeof field);
        std::snprintf(field, sizeof field, "k%u", candidate);
        if ((IndexHashFoldedName(field) & 1023u) == home)
            crowdedNames.push_back(field);
    }
    std::vector<uint32_t> fallingPositions(crowdedPositions.rbegin(), crowdedPositions.rend());
    std::vector<std::string> plainNames;
    for (uint32_t i = 0; i < count; ++i)
        plainNames.push_back("plain" + std::to_string(i));

    {
        SCOPED_TRACE("crowded positions");
        const std::vector<fileInfo> records = MakeRecords(fallingPositions, plainNames);
        std::vector<uint8_t> block;
        const DirectoryIndex index = IndexInBatches(&block, records, 512);
        EXPECT_FALSE(index.positionsUsable);
        EXPECT_TRUE(index.namesUsable);
        for (uint32_t i = 0; i < count; ++i)
            ASSERT_EQ(IndexFindPosition(index, records.data(), count, fallingPositions[i]), i);
        EXPECT_EQ(IndexFindPosition(index, records.data(), count, 2), kNoEntry);
    }
    {
        SCOPED_TRACE("crowded names");
        std::vector<std::string> names = crowdedNames;
        names[count - 1] = "K" + names[count - 2].substr(1);  // a case variant of the one before
        const std::vector<fileInfo> records = MakeRecords(std::vector<uint32_t>(count, 5), names);
        std::vector<uint8_t> block;
        const DirectoryIndex index = IndexInBatches(&block, records, 512);
        EXPECT_FALSE(index.namesUsable);
        for (uint32_t i = 0; i < count; ++i) {
            ASSERT_EQ(IndexFindName(index, records.data(), count, names[i].c_str(), false), i);
            ASSERT_EQ(IndexFindName(index, records.data(), count, names[i].c_str(), true),
                      i == count - 1 ? count - 2 : i);
        }
        EXPECT_EQ(IndexFindName(index, records.data(), count, "k0x", true), kNoEntry);
    }
}

}  // namespace
