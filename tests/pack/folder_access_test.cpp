// The real folder and the folder in memory held to the same rules: what a
// listing leaves out of the folder's files, which paths stay inside it,
// and, natively, that no path below the folder goes through a link; the
// staged folder of an unpack into a fresh folder published whole, never
// over a file made meanwhile.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "roundtrip/folder/real_folder.h"
#include "roundtrip/folder/staged_folder.h"
#include "roundtrip/manifest/manifest.h"
#include "roundtrip/memory_folder.h"
#include "roundtrip/text/utf_strings.h"
#include "tests/support/scratch_directory.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::u16string> ListedPaths(const FolderAccess &folder)
{
    FolderListing listing;
    std::string error;
    EXPECT_TRUE(folder.List(&listing, &error)) << error;
    std::vector<std::u16string> paths;
    for (const FolderFile &file : listing.files)
        paths.push_back(file.path);
    return paths;
}

bool Put(FolderAccess *folder, const std::u16string &path, const std::string &text)
{
    std::string error;
    const size_t slash = path.rfind(u'/');
    if (slash != std::u16string::npos && !folder->MakeFolder(path.substr(0, slash), &error))
        return false;
    return folder->WriteFile(path, reinterpret_cast<const uint8_t *>(text.data()), text.size(), &error);
}

}  // namespace

TEST(FolderAccess, RealAndMemoryListingsLeaveOutTheSameFiles)
{
    // In path order, and whether the listing keeps the file.
    const struct {
        std::u16string path;
        bool listed;
    } cases[] = {
        {u".%zp-s3.tmp", false},                 // a temporary file of a write under way
        {u".hidden", true},
        {u"data/.%zp-7.tmp", false},             // in a folder as well
        {u"data/a%25.txt", true},                // a safe name's only '%'
        {u"data/zelpine-manifest.json", true},   // the manifest's name, not at the top
        {u"one/.%zp-unpack/a.txt", false},       // in a staging folder, however deep
        {u"one/.%zp-unpack/deeper/b.txt", false},
        {u"zelpine-kept.bin", false},
        {u"zelpine-manifest.json", false},
        {u"zelpine-manifest.json.bak", true},
    };
    ScratchDirectory scratch;
    RealFolder real{fs::path(scratch.Path())};
    MemoryFolder memory;
    std::vector<std::u16string> wanted;
    for (const auto &file : cases) {
        ASSERT_TRUE(Put(&real, file.path, "x")) << Utf8FromUtf16(file.path);
        ASSERT_TRUE(Put(&memory, file.path, "x")) << Utf8FromUtf16(file.path);
        if (file.listed)
            wanted.push_back(file.path);
    }
    EXPECT_EQ(ListedPaths(real), wanted);
    EXPECT_EQ(ListedPaths(memory), wanted);
}

TEST(FolderAccess, PathsThatLeaveTheFolderAreRefused)
{
    ScratchDirectory scratch;
    RealFolder real{fs::path(scratch.Path()) / "inner"};
    std::string error;
    ASSERT_TRUE(fs::create_directory(fs::path(scratch.Path()) / "inner"));
    for (const std::u16string path : {u"../escape.txt", u"a/../../escape.txt", u"/escape.txt", u"./a.txt"}) {
        const std::string shown = Utf8FromUtf16(path);
        EXPECT_FALSE(real.WriteFile(path, reinterpret_cast<const uint8_t *>("x"), 1, &error)) << shown;
        EXPECT_NE(error.find("not a path inside the folder"), std::string::npos) << shown << ": " << error;
        EXPECT_EQ(real.StartFile(path, &error), nullptr) << shown;
        EXPECT_FALSE(real.MakeFolder(path, &error)) << shown;
    }
    EXPECT_FALSE(fs::exists(fs::path(scratch.Path()) / "escape.txt"));
}

namespace {

// Every name under folder, folders too, as relative paths with '/'.
std::vector<std::string> NamesUnder(const fs::path &folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(folder))
        names.push_back(entry.path().lexically_relative(folder).generic_string());
    std::sort(names.begin(), names.end());
    return names;
}

bool Stream(FolderAccess *folder, const std::u16string &path, const std::string &text, bool commit)
{
    std::string error;
    const std::unique_ptr<FileWriter> file = folder->StartFile(path, &error);
    return file != nullptr && file->Write(reinterpret_cast<const uint8_t *>(text.data()), text.size(), &error) &&
           (!commit || file->Commit(&error));
}

std::string TextOf(const fs::path &path)
{
    const Bytes bytes = ReadWholeFile(path.string());
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(StagedFolder, PublishesWhatWasWrittenWholeAndLeavesNoStagingFolder)
{
    ScratchDirectory scratch;
    const fs::path top = fs::path(scratch.Path()) / "out";
    fs::create_directories(top);
    std::string error;
    const std::unique_ptr<StagedFolder> staged = StagedFolder::Start(top, &error);
    ASSERT_NE(staged, nullptr) << error;
    const std::u16string manifest = Utf16OfAscii(kManifestName);
    ASSERT_TRUE(Put(staged.get(), manifest, "stub"));
    ASSERT_TRUE(Put(staged.get(), u"texts/a.txt", "aa"));
    ASSERT_TRUE(Put(staged.get(), u"texts/deeper/b.txt", "bb"));
    ASSERT_TRUE(Stream(staged.get(), u"c.bin", "cc", true));
    ASSERT_TRUE(Stream(staged.get(), u"texts/half.txt", "cut sho", false));  // dropped unfinished
    ASSERT_TRUE(Stream(staged.get(), manifest, "whole", true));              // over its stub
    // Nothing is in the folder's own sight before Publish.
    EXPECT_EQ(NamesUnder(top), (std::vector<std::string>{".%zp-unpack", ".%zp-unpack/c.bin", ".%zp-unpack/texts",
                                                         ".%zp-unpack/texts/a.txt", ".%zp-unpack/texts/deeper",
                                                         ".%zp-unpack/texts/deeper/b.txt",
                                                         ".%zp-unpack/zelpine-manifest.json"}));
    EXPECT_EQ(staged->Shown(u"texts/a.txt"), (top / "texts" / "a.txt").string());
    EXPECT_EQ(staged->Publish(), std::vector<std::string>());
    EXPECT_EQ(NamesUnder(top), (std::vector<std::string>{"c.bin", "texts", "texts/a.txt", "texts/deeper",
                                                         "texts/deeper/b.txt", "zelpine-manifest.json"}));
    EXPECT_EQ(TextOf(top / "texts" / "deeper" / "b.txt"), "bb");
    EXPECT_EQ(TextOf(top / kManifestName), "whole");
}

TEST(StagedFolder, ANameTakenMeanwhileIsLeftToItsOwnerAndSoIsTheManifest)
{
    ScratchDirectory scratch;
    const fs::path top = fs::path(scratch.Path()) / "out";
    fs::create_directories(top);
    std::string error;
    const std::unique_ptr<StagedFolder> staged = StagedFolder::Start(top, &error);
    ASSERT_NE(staged, nullptr) << error;
    ASSERT_TRUE(Put(staged.get(), u"a.txt", "ours"));
    ASSERT_TRUE(Put(staged.get(), u"texts/t.txt", "ours"));
    ASSERT_TRUE(Put(staged.get(), u"z.txt", "ours"));
    ASSERT_TRUE(Put(staged.get(), Utf16OfAscii(kManifestName), "whole"));
    // Someone else makes a file and a folder of those names in the meantime.
    scratch.Write("out/a.txt", BytesOf("theirs"));
    fs::create_directories(top / "texts");
    scratch.Write("out/texts/t.txt", BytesOf("theirs"));

    const std::vector<std::string> problems = staged->Publish();
    std::string told;
    for (const std::string &problem : problems)
        told += problem + "\n";
    EXPECT_EQ(problems.size(), 3u) << told;  // the two names, and the manifest held back
    for (const fs::path name : {"a.txt", "texts"})
        EXPECT_NE(told.find("\"" + (top / name).string() + "\" was made by something else"), std::string::npos)
            << name << ": " << told;
    EXPECT_NE(told.find("repack refuses"), std::string::npos) << told;
    EXPECT_EQ(TextOf(top / "a.txt"), "theirs");
    EXPECT_EQ(TextOf(top / "texts" / "t.txt"), "theirs");
    EXPECT_EQ(TextOf(top / "z.txt"), "ours");
    EXPECT_FALSE(fs::exists(top / kManifestName));
    EXPECT_EQ(TextOf(staged->StagingPath() / "a.txt"), "ours");
    EXPECT_EQ(TextOf(staged->StagingPath() / kManifestName), "whole");
}

TEST(StagedFolder, TheStagingFolderIsMadeNeverTakenOver)
{
    ScratchDirectory scratch;
    const fs::path top = fs::path(scratch.Path()) / "out";
    fs::create_directories(top / kStagingFolderName);
    std::string error;
    EXPECT_EQ(StagedFolder::Start(top, &error), nullptr);
    EXPECT_NE(error.find(kStagingFolderName), std::string::npos) << error;
    EXPECT_TRUE(fs::is_empty(top / kStagingFolderName));
}

#if !defined(_WIN32)

namespace {

// One way of going through a path of the folder: true when it got there.
using Attempt = bool (*)(RealFolder *, const std::u16string &, std::string *);

bool OpenIt(RealFolder *folder, const std::u16string &path, std::string *error)
{
    return folder->Open(path, error) != nullptr;
}

bool MakeIt(RealFolder *folder, const std::u16string &path, std::string *error)
{
    return folder->MakeFolder(path, error);
}

bool WriteIt(RealFolder *folder, const std::u16string &path, std::string *error)
{
    return folder->WriteFile(path, reinterpret_cast<const uint8_t *>("new"), 3, error);
}

bool StreamIt(RealFolder *folder, const std::u16string &path, std::string *error)
{
    std::unique_ptr<FileWriter> file = folder->StartFile(path, error);
    return file != nullptr && file->Write(reinterpret_cast<const uint8_t *>("new"), 3, error) && file->Commit(error);
}

}  // namespace

TEST(FolderAccess, NoPathGoesThroughALinkBelowTheFolder)
{
    // Where the link is planted (to a folder or a file outside), and the
    // path gone through.
    const struct {
        const char *link;
        bool toFolder;
        std::u16string path;
    } places[] = {
        {"sub", true, u"sub/file.txt"},            // a folder on the way
        {"sub/deeper", true, u"sub/deeper/file.txt"},
        {"sub/file.txt", false, u"sub/file.txt"},  // the file itself
        {"sub/folder", true, u"sub/folder"},       // the path's end, leading to a folder
    };
    const struct {
        const char *what;
        Attempt attempt;
    } attempts[] = {{"open", OpenIt}, {"make a folder", MakeIt}, {"write", WriteIt}, {"stream", StreamIt}};
    for (const auto &place : places) {
        for (const auto &way : attempts) {
            const std::string label = std::string(way.what) + " " + Utf8FromUtf16(place.path) + " past " + place.link;
            ScratchDirectory scratch;
            const fs::path top = fs::path(scratch.Path()) / "top";
            const fs::path outside = fs::path(scratch.Path()) / "outside";
            fs::create_directories(top / "sub");
            fs::create_directories(outside);
            scratch.Write("outside/file.txt", Bytes{'o', 'l', 'd'});
            fs::remove(top / place.link);
            fs::create_symlink(place.toFolder ? outside : outside / "file.txt", top / place.link);

            RealFolder folder(top);
            std::string error;
            EXPECT_FALSE(way.attempt(&folder, place.path, &error)) << label;
            EXPECT_NE(error.find(std::string("\"") + place.link + "\" is a symbolic link"), std::string::npos)
                << label << ": " << error;
            EXPECT_TRUE(fs::is_symlink(top / place.link)) << label;
            EXPECT_EQ(ReadWholeFile((outside / "file.txt").string()), (Bytes{'o', 'l', 'd'})) << label;
            EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1) << label;
        }
    }
}

TEST(StagedFolder, ALinkPlantedInTheStagingFolderIsNotFollowed)
{
    // Where the link is planted inside the staging folder, once the
    // folders are made, and the path written through it.
    const struct {
        const char *link;
        bool toFolder;
        std::u16string path;
    } places[] = {
        {"sub/file.txt", false, u"sub/file.txt"},  // the file itself, in a folder made here
        {"top.txt", false, u"top.txt"},            // the file itself, at the top
        {"other", true, u"other/file.txt"},        // a folder on the way, not made here
    };
    for (const auto &place : places) {
        for (const bool streamed : {false, true}) {
            const std::string label = std::string(place.link) + (streamed ? ", streamed" : ", whole");
            ScratchDirectory scratch;
            const fs::path top = fs::path(scratch.Path()) / "top";
            const fs::path outside = fs::path(scratch.Path()) / "outside";
            fs::create_directories(top);
            fs::create_directories(outside);
            scratch.Write("outside/file.txt", BytesOf("old"));
            std::string error;
            const std::unique_ptr<StagedFolder> staged = StagedFolder::Start(top, &error);
            ASSERT_NE(staged, nullptr) << error;
            ASSERT_TRUE(staged->MakeFolder(u"sub", &error)) << error;
            fs::create_symlink(place.toFolder ? outside : outside / "file.txt", staged->StagingPath() / place.link);

            EXPECT_FALSE(streamed ? Stream(staged.get(), place.path, "new", true)
                                  : Put(staged.get(), place.path, "new"))
                << label;
            EXPECT_EQ(TextOf(outside / "file.txt"), "old") << label;
            EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1) << label;
        }
    }
}


#endif
