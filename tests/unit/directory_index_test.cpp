// The lookup index finds what a scan from the front finds: the first entry
// with the key, also where positions fall, names repeat in other letter
// case, and crafted keys crowd its hash tables.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/directory_index.h"
#include "fuzz/reference_model.h"
#include "tests/unit/module_state.h"

namespace {

// Entries and their name pool, laid out as the loader lays them.
struct Directory {
    std::vector<DirectoryEntry> entries;
    std::vector<char> names;
    DirectoryIndex index{};

    Directory(const std::vector<uint32_t> &positions, const std::vector<std::string> &names_)
    {
        for (size_t i = 0; i < positions.size(); ++i) {
            const auto offset = static_cast<uint32_t>(names.size());
            entries.push_back(DirectoryEntry{positions[i], 1, 1, offset});
            names.insert(names.end(), names_[i].begin(), names_[i].end());
            names.resize(offset + PaddedNameSize(static_cast<uint32_t>(names_[i].size())), '\0');
        }
    }
    uint32_t Count() const { return static_cast<uint32_t>(entries.size()); }

    // Positions a batch at a time, as the loader adds them; names at once,
    // as the first lookup by name does.
    void Index(uint32_t batch)
    {
        ASSERT_TRUE(StartDirectoryIndex(Count(), &index));
        for (uint32_t first = 0; first < Count(); first += batch)
            ASSERT_TRUE(AddPositionsToIndex(&index, entries.data(), first, std::min(first + batch, Count())));
        BuildNameIndex(&index, AnsiNamePool(entries.data(), names.data()), Count());
    }
    uint32_t FindPosition(uint32_t position) const
    {
        return IndexFindPosition(index, entries.data(), Count(), position);
    }
    uint32_t FindName(const std::string &name, bool ignoreCase) const
    {
        return IndexFindName(index, AnsiNamePool(entries.data(), names.data()), Count(), name.c_str(), ignoreCase);
    }
    // What a scan finds.
    uint32_t ScanPosition(uint32_t position) const
    {
        for (uint32_t i = 0; i < Count(); ++i)
            if (entries[i].position == position)
                return i;
        return kNoEntry;
    }
    uint32_t ScanName(const std::string &name, bool ignoreCase) const
    {
        std::vector<fileInfo> records(Count());
        for (uint32_t i = 0; i < Count(); ++i) {
            std::memset(&records[i], 0, sizeof records[i]);
            std::strcpy(records[i].filename, names.data() + entries[i].nameOffset);
        }
        const int found = ModelFindByName(records, name, ignoreCase);
        return found < 0 ? kNoEntry : static_cast<uint32_t>(found);
    }
};

TEST(DirectoryIndexTest, FindsTheFirstEntryAtEveryPosition)
{
    struct Layout {
        const char *what;
        uint32_t (*position)(uint32_t i);
    };
    const Layout layouts[] = {
        {"rising, three entries at each position", [](uint32_t i) { return 10 + i / 3 * 7; }},
        {"falling once, where the second batch starts", [](uint32_t i) { return i < 512 ? i * 2 : i * 2 - 600; }},
        {"falling from the middle of the second batch on", [](uint32_t i) { return i < 700 ? i * 2 : 3000 - i; }},
        {"in no order, with repeats", [](uint32_t i) { return i * 37 % 400; }},
    };
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(layout.what);
        std::vector<uint32_t> positions;
        std::vector<std::string> names;
        for (uint32_t i = 0; i < 1000; ++i) {
            positions.push_back(layout.position(i));
            names.push_back("name" + std::to_string(i));
        }
        Directory directory(positions, names);
        directory.Index(512);
        for (uint32_t position = 0; position <= 3100; ++position)
            ASSERT_EQ(directory.FindPosition(position), directory.ScanPosition(position)) << position;
    }
}

TEST(DirectoryIndexTest, FindsTheFirstEntryOfEveryName)
{
    // Repeats and case variants of one another, far apart in the directory,
    // and the longest name an entry has.
    std::vector<std::string> names;
    for (uint32_t i = 0; i < 900; ++i) {
        const std::string stem = "name" + std::to_string(i % 300) + ".txt";
        names.push_back(i < 300 ? stem : i < 600 ? "NAME" + std::to_string(i % 300) + ".TXT" : stem);
    }
    names.push_back(std::string(199, 'L'));
    names.push_back(std::string(192, 'M'));  // its NUL begins a word of its own
    names.push_back("\x82\xa0.txt");
    names.push_back("\x82\xc0.TXT");
    names.push_back("AZ@[\xc1\xda.txt");  // the ends of the letters, and bytes that look like letters
    names.push_back("");
    Directory directory(std::vector<uint32_t>(names.size(), 0), names);
    directory.Index(128);
    ASSERT_FALSE(directory.index.names.block.Empty()) << "the lookups below would not use the table";

    const std::vector<std::string> queries = {
        "name7.txt", "NAME7.TXT", "Name7.Txt", "name299.txt", "name300.txt", "name7.tx", "name7.txt ", "",
        std::string(199, 'L'), std::string(199, 'l'), std::string(200, 'L'), std::string(198, 'L'),
        std::string(192, 'M'), std::string(192, 'm'), std::string(193, 'M'), std::string(191, 'M'),
        "\x82\xa0.txt", "\x82\xa0.TXT", "\x82\xc0.txt", "\xa2\xa0.txt",
        "az@[\xc1\xda.txt", "Az@[\xc1\xda.TXT", "az`{\xc1\xda.txt", "az`[\xc1\xda.txt", "az@{\xc1\xda.txt", "az@[\xe1\xfa.txt"};
    for (const std::string &query : queries) {
        for (bool ignoreCase : {false, true}) {
            EXPECT_EQ(directory.FindName(query, ignoreCase), directory.ScanName(query, ignoreCase))
                << query.substr(0, 20) << " ignoreCase " << ignoreCase;
        }
    }
}

// Keys whose hashes crowd one part of a table make the index give that
// table up; its lookups then scan, and still find the first entry.
TEST(DirectoryIndexTest, CrowdedKeysFallBackToTheScan)
{
    // 300 entries: tables of 1024 slots. Keys whose hashes share their low
    // 10 bits, found by search, all crowd one run of slots.
    const uint32_t count = 300;
    std::vector<uint32_t> crowdedPositions;
    for (uint32_t candidate = 1; crowdedPositions.size() < count; ++candidate)
        if ((IndexHashPosition(candidate) & 1023u) == (IndexHashPosition(1) & 1023u))
            crowdedPositions.push_back(candidate);
    std::vector<std::string> crowdedNames;
    char padded[kEntryNameCapacity] = "k0";
    const uint32_t home = IndexHashFoldedName(padded) & 1023u;
    for (uint32_t candidate = 1; crowdedNames.size() < count; ++candidate) {
        std::memset(padded, 0, sizeof padded);
        std::snprintf(padded, sizeof padded, "k%u", candidate);
        if ((IndexHashFoldedName(padded) & 1023u) == home)
            crowdedNames.push_back(padded);
    }
    std::vector<uint32_t> fallingPositions(crowdedPositions.rbegin(), crowdedPositions.rend());
    std::vector<std::string> plainNames;
    for (uint32_t i = 0; i < count; ++i)
        plainNames.push_back("plain" + std::to_string(i));

    {
        SCOPED_TRACE("crowded positions");
        Directory directory(fallingPositions, plainNames);
        directory.Index(512);
        for (uint32_t i = 0; i < count; ++i)
            ASSERT_EQ(directory.FindPosition(fallingPositions[i]), i);
        EXPECT_EQ(directory.FindPosition(2), kNoEntry);
    }
    {
        SCOPED_TRACE("crowded names");
        std::vector<std::string> names = crowdedNames;
        names[count - 1] = "K" + names[count - 2].substr(1);  // a case variant of the one before
        Directory directory(std::vector<uint32_t>(count, 5), names);
        directory.Index(512);
        for (uint32_t i = 0; i < count; ++i) {
            ASSERT_EQ(directory.FindName(names[i], false), i);
            ASSERT_EQ(directory.FindName(names[i], true), i == count - 1 ? count - 2 : i);
        }
        EXPECT_EQ(directory.FindName("k0x", true), kNoEntry);
    }
}

// The position table is needed once positions fall, and a load must fail
// when it cannot be had. A name table that cannot be had leaves the lookups
// by name to a scan, which finds the same entries, and the next lookup tries
// to make it again.
class DirectoryIndexMemoryTest : public PlatformTest {};

TEST_F(DirectoryIndexMemoryTest, TablesThatCannotBeHad)
{
    Directory directory({10, 20, 5}, {"a", "b", "B"});
    ASSERT_TRUE(StartDirectoryIndex(directory.Count(), &directory.index));
    ASSERT_TRUE(AddPositionsToIndex(&directory.index, directory.entries.data(), 0, 2));
    PlatformInjectFault(PlatformCall::Allocate, 1);
    EXPECT_FALSE(AddPositionsToIndex(&directory.index, directory.entries.data(), 2, 3));
    EXPECT_TRUE(PlatformFaultFired());

    const NamePool<char> pool = AnsiNamePool(directory.entries.data(), directory.names.data());
    auto expectTheFirstEntries = [&] {
        EXPECT_EQ(directory.FindName("B", false), 2u);
        EXPECT_EQ(directory.FindName("B", true), 1u);
        EXPECT_EQ(directory.FindName("c", true), kNoEntry);
    };
    PlatformInjectFault(PlatformCall::Allocate, 1);
    BuildNameIndex(&directory.index, pool, 3);
    EXPECT_TRUE(PlatformFaultFired());
    PlatformClearFault();
    expectTheFirstEntries();
    PlatformResetCallCounts();
    BuildNameIndex(&directory.index, pool, 3);
    EXPECT_EQ(PlatformCallCount(PlatformCall::Allocate), 1u) << "a table that could not be had is not tried again";
    BuildNameIndex(&directory.index, pool, 3);
    EXPECT_EQ(PlatformCallCount(PlatformCall::Allocate), 1u) << "a table once made is made again";
    expectTheFirstEntries();
}

}  // namespace

// The UTF-16 names have a table of their own, which folds only the units
// U+0041 to U+005A: the same repeats and case variants, and letters beyond
// ASCII that other rules would fold, never folded.
TEST(DirectoryIndexTest, FindsTheFirstEntryOfEveryWideName)
{
    std::vector<std::u16string> names;
    for (uint32_t i = 0; i < 600; ++i)
        names.push_back((i < 300 ? u"name" : u"NAME") + std::u16string(1, u'0' + i % 10) + u".txt");
    names.push_back(u"\u00e9t\u00e9.txt");   // lower-case e with acute
    names.push_back(u"\u00c9T\u00c9.TXT");   // its upper-case form: not folded
    names.push_back(u"\u30ab\u30ca.BMP");    // kana
    names.push_back(u"\uff21.txt");          // a full-width A: not an ASCII letter
    names.push_back(std::u16string(199, u'L'));
    names.push_back(std::u16string(196, u'Q'));  // its NUL begins a word of its own
    names.push_back(u"@[`{");                // the neighbours of the letters
    std::vector<WCHAR> pool;
    std::vector<uint32_t> offsets;
    for (const std::u16string &name : names) {
        offsets.push_back(static_cast<uint32_t>(pool.size()));
        pool.insert(pool.end(), name.begin(), name.end());
        pool.resize(offsets.back() + ((name.size() + 4) & ~size_t{3}), 0);
    }
    offsets.push_back(static_cast<uint32_t>(pool.size()));
    const auto count = static_cast<uint32_t>(names.size());
    const NamePool<WCHAR> wide{pool.data(), offsets.data(), 1};
    DirectoryIndex index;
    ASSERT_TRUE(StartDirectoryIndex(count, &index));
    BuildWideNameIndex(&index, wide, count);
    ASSERT_FALSE(index.wideNames.block.Empty()) << "the lookups below would not use the table";

    // What a scan with the same rule finds.
    auto fold = [](std::u16string text) {
        for (char16_t &c : text)
            if (c >= u'A' && c <= u'Z')
                c = static_cast<char16_t>(c + 0x20);
        return text;
    };
    auto scan = [&](const std::u16string &query, bool ignoreCase) {
        for (uint32_t k = 0; k < count; ++k)
            if (ignoreCase ? fold(names[k]) == fold(query) : names[k] == query)
                return k;
        return kNoEntry;
    };
    const std::vector<std::u16string> queries = {
        u"name3.txt", u"NAME3.TXT", u"Name3.Txt", u"name3.tx", u"", u"\u00e9t\u00e9.txt", u"\u00c9T\u00c9.txt",
        u"\u00e9T\u00e9.TXT", u"\u30ab\u30ca.bmp", u"\uff41.txt", u"\uff21.TXT", std::u16string(199, u'l'),
        std::u16string(200, u'L'), std::u16string(196, u'q'), std::u16string(197, u'Q'), u"@[`{", u"`{@[", u"@{`["};
    for (const std::u16string &query : queries) {
        for (bool ignoreCase : {false, true}) {
            const std::u16string terminated = query + u'\0';
            EXPECT_EQ(IndexFindWideName(index, wide, count, reinterpret_cast<const WCHAR *>(terminated.c_str()), ignoreCase),
                      scan(query, ignoreCase))
                << "query " << query.size() << " units, ignoreCase " << ignoreCase;
        }
    }
}
