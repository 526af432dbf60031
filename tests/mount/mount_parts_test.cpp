// The mount's tree of nodes and its cache of pictures, as units.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/mount/mount_tree.h"
#include "tools/mount/picture_cache.h"

namespace {

// Builds small mount trees and picture caches by hand and checks what lookups in them return. The
// tree tests hand placed files to BuildMountTree, then move through the result by node index with
// FindChild, NodePath and the children array; a refused build has to return false and leave an
// error text. The cache tests watch how order of use and the byte budget decide what Keep leaves
// for Find.
PlacedFile File(std::vector<std::string> folders, std::string name, uint32_t content)
{
    return PlacedFile{std::move(folders), std::move(name), content};
}

TEST(MountTree, FoldersFilesAndLookups)
{
    MountTree tree;
    std::string error;
    ASSERT_TRUE(BuildMountTree({File({"b"}, "z.txt", 0), File({}, "top", 1), File({"b", "c"}, "y", 2),
                                File({"a"}, "x", 3), File({"b"}, "m.txt", 4)},
                               &tree, &error))
        << error;
    const uint32_t b = FindChild(tree, kRootNode, "b");
    ASSERT_NE(b, kNoNode);
    EXPECT_TRUE(tree.nodes[b].isFolder);
    // Only direct subfolders count: b holds c beside two files, and the root holds a and b but not
    // the nested c.
    EXPECT_EQ(tree.nodes[b].subfolders, 1u);
    EXPECT_EQ(tree.nodes[kRootNode].subfolders, 2u);
    // Children in name order, each folder's on its own.
    std::vector<std::string> names;
    // A folder's children are a run of count node indices in tree.children, starting at first.
    for (uint32_t i = 0; i < tree.nodes[b].count; ++i)
        names.emplace_back(NodeName(tree, tree.children[tree.nodes[b].first + i]));
    EXPECT_EQ(names, (std::vector<std::string>{"c", "m.txt", "z.txt"}));
    const uint32_t y = FindChild(tree, FindChild(tree, b, "c"), "y");
    ASSERT_NE(y, kNoNode);
    // For a file, first holds the content number it was placed with, here 2, not the start of a
    // run of children.
    EXPECT_EQ(tree.nodes[y].first, 2u);
    EXPECT_EQ(NodePath(tree, y), "b/c/y");
    // FindChild looks one level down, so y, which lies in b/c, is not found in b; names match by
    // exact case.
    EXPECT_EQ(FindChild(tree, b, "y"), kNoNode);
    EXPECT_EQ(FindChild(tree, kRootNode, "B"), kNoNode);
}

TEST(MountTree, RefusesWhatNoFolderCanHold)
{
    const struct {
        const char *what;
        std::vector<PlacedFile> files;
    } cases[] = {
        {"two files at one path", {File({"a"}, "x", 0), File({"a"}, "x", 1)}},
        {"a file where a folder is", {File({"a"}, "x", 0), File({}, "a", 1)}},
        {"a folder where a file is", {File({}, "a", 0), File({"a"}, "x", 1)}},
        {"an empty name", {File({}, "", 0)}},
        {"dot-dot as a folder", {File({".."}, "x", 0)}},
        {"a dot as a file", {File({}, ".", 0)}},
        {"a slash in a name", {File({}, "a/b", 0)}},
        {"a NUL in a name", {File({}, std::string("a\0b", 3), 0)}},
    };
    // A file and a folder claiming one name are tried in both orders, so the refusal can't depend
    // on which comes first.
    for (const auto &c : cases) {
        MountTree tree;
        std::string error;
        EXPECT_FALSE(BuildMountTree(c.files, &tree, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(PictureCache, KeepsWithinItsBudgetTheMostRecentlyUsed)
{
    PictureCache cache(100);
    cache.Keep(1, cache.Adopt(std::vector<uint8_t>(40, 1)));
    cache.Keep(2, cache.Adopt(std::vector<uint8_t>(40, 2)));
    ASSERT_NE(cache.Find(1), nullptr);  // 1 is now used more recently than 2
    cache.Keep(3, cache.Adopt(std::vector<uint8_t>(40, 3)));  // over the budget: 2 goes
    EXPECT_EQ(cache.Find(2), nullptr);
    ASSERT_NE(cache.Find(1), nullptr);
    ASSERT_NE(cache.Find(3), nullptr);
    EXPECT_EQ((*cache.Find(3))[0], 3);
    EXPECT_EQ(cache.Used(), 80u);
    EXPECT_EQ(cache.Held(), 80u);
}

TEST(PictureCache, KeepsNothingLargerThanItsBudget)
{
    PictureCache cache(10);
    {
        const EncodedBytes large = cache.Adopt(std::vector<uint8_t>(50, 1));
        cache.Keep(1, large);
        EXPECT_EQ(cache.Find(1), nullptr);
        EXPECT_EQ(cache.Held(), 50u);  // in flight: counted while the reader has it
    }
    EXPECT_EQ(cache.Held(), 0u);
    EXPECT_EQ(cache.Used(), 0u);
}

// Whatever readers hold counts against the budget: pictures they hold and
// pictures being made push the kept ones out, and the cache never holds
// more than the budget plus what is in flight.
TEST(PictureCache, CountsWhatReadersHoldAndWhatIsBeingMade)
{
    PictureCache cache(100);
    cache.Keep(1, cache.Adopt(std::vector<uint8_t>(30, 1)));
    cache.Keep(2, cache.Adopt(std::vector<uint8_t>(30, 2)));
    EXPECT_EQ(cache.Held(), 60u);
    {
        // A reader holds a picture of 50 that it read: 1, the oldest, goes.
        const EncodedBytes read = cache.Adopt(std::vector<uint8_t>(50, 3));
        cache.Keep(3, read);
        EXPECT_EQ(cache.Find(1), nullptr);
        EXPECT_NE(cache.Find(2), nullptr);
        EXPECT_EQ(cache.Held(), 80u);
        // A picture being made with 60 bytes of working memory: 3, then 2
        // go; 3 stays counted while the reader holds it.
        const auto making = cache.Reserve(60);
        EXPECT_EQ(cache.Find(3), nullptr);
        EXPECT_EQ(cache.Used(), 0u);
        EXPECT_EQ(cache.Held(), 110u);  // the budget plus what is in flight, nothing kept
    }
    EXPECT_EQ(cache.Held(), 0u);
    // Kept pictures that lost their place are freed when the last reader lets go.
    std::vector<EncodedBytes> readers;
    for (uint32_t key = 10; key < 20; ++key) {
        readers.push_back(cache.Adopt(std::vector<uint8_t>(20, 0)));
        cache.Keep(key, readers.back());
        EXPECT_LE(cache.Used(), 100u);
    }
    EXPECT_EQ(cache.Held(), 200u);  // all of it held by the ten readers
    EXPECT_EQ(cache.Used(), 0u);
    readers.clear();
    EXPECT_EQ(cache.Held(), 0u);
}

}  // namespace
