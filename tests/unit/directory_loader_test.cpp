// The loader reads the directory and the entries' first bytes in large
// pieces; it must decide exactly what reading entry by entry decides. The
// plain model the fuzz targets are held to judges random archives of every
// shape here, and the lookup index is checked where its hash tables overflow.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive/directory_cache.h"
#include "archive/directory_index.h"
#include "archive/directory_loader.h"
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

// Keys whose hashes crowd one part of a table make the index give that
// table up; its lookups then scan, and still find the first record.
std::vector<fileInfo> RecordsAt(const std::vector<uint32_t> &positions)
{
    std::vector<fileInfo> records(positions.size());
    for (size_t i = 0; i < positions.size(); ++i) {
        std::memset(&records[i], 0, sizeof records[i]);
        records[i].position = positions[i];
        std::snprintf(records[i].filename, sizeof records[i].filename, "name%zu", i % 300);
    }
    return records;
}

TEST(DirectoryIndexTest, FindsTheFirstRecordOfEveryKey)
{
    std::vector<uint32_t> positions;
    for (uint32_t i = 0; i < 1000; ++i)
        positions.push_back(i * 37 % 400);  // duplicates
    const std::vector<fileInfo> records = RecordsAt(positions);
    std::vector<IndexSlot> slots(DirectoryIndexSize(1000) / sizeof(IndexSlot));
    const DirectoryIndex index = BuildDirectoryIndex(slots.data(), records.data(), 1000);
    ASSERT_TRUE(index.usable[kByPosition] && index.usable[kByName] && index.usable[kByFoldedName]);
    for (uint32_t position = 0; position < 420; ++position) {
        uint32_t first = kNoEntry;
        for (uint32_t i = 0; i < 1000 && first == kNoEntry; ++i)
            if (records[i].position == position)
                first = i;
        ASSERT_EQ(IndexFindPosition(index, records.data(), 1000, position), first) << position;
    }
    EXPECT_EQ(IndexFindName(index, records.data(), 1000, "name299", false), 299u);
    EXPECT_EQ(IndexFindName(index, records.data(), 1000, "NAME299", true), 299u);
    EXPECT_EQ(IndexFindName(index, records.data(), 1000, "NAME299", false), kNoEntry);
    EXPECT_EQ(IndexFindName(index, records.data(), 1000, "name300", false), kNoEntry);
}

TEST(DirectoryIndexTest, CrowdedKeysFallBackToTheScan)
{
    // 300 records: a table of 1024 slots. Positions whose hashes share their
    // low 10 bits, found by search, all crowd one run of slots.
    const uint32_t count = 300;
    std::vector<IndexSlot> slotsOf(DirectoryIndexSize(count) / sizeof(IndexSlot));
    ASSERT_EQ(slotsOf.size(), 3u * 1024);
    std::vector<uint32_t> positions;
    for (uint32_t candidate = 1; positions.size() < count; ++candidate)
        if ((IndexHashPosition(candidate) & 1023u) == (IndexHashPosition(1) & 1023u))
            positions.push_back(candidate);
    const std::vector<fileInfo> records = RecordsAt(positions);
    const DirectoryIndex index = BuildDirectoryIndex(slotsOf.data(), records.data(), count);
    EXPECT_FALSE(index.usable[kByPosition]);
    EXPECT_TRUE(index.usable[kByName]);
    for (uint32_t i = 0; i < count; ++i)
        ASSERT_EQ(IndexFindPosition(index, records.data(), count, positions[i]), i);
    EXPECT_EQ(IndexFindPosition(index, records.data(), count, 2), kNoEntry);
}

}  // namespace
