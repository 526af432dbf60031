// The real folder and the folder in memory held to the same rules: what a
// listing leaves out of the folder's files, which paths stay inside it,
// and, natively, that no path below the folder goes through a link.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "roundtrip/folder/real_folder.h"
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

#endif
