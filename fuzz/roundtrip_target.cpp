// The bytes are an archive, which the library's unpack takes apart into a
// folder held in memory and its repack puts back, through the same code
// zelpine-pack runs on real files. Neither may crash or write anything but
// what its manifest lists (no path that would leave the folder, no file
// the manifest does not name, repack nothing at all into the folder), and
// whenever the module accepts the archive and all its entries lie in the
// file, the repacked archive is the same bytes. Odd-sized inputs are read
// in code page 932, even-sized in 1252.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fuzz/quiet_runs.h"
#include "roundtrip/byte_source.h"
#include "roundtrip/exit_statuses.h"
#include "roundtrip/manifest/manifest.h"
#include "roundtrip/memory_folder.h"
#include "roundtrip/repack/repack.h"
#include "roundtrip/stored_entries.h"
#include "roundtrip/text/utf_strings.h"
#include "roundtrip/unpack/unpack.h"

namespace {

// Pictures beyond this are kept as stored, so that no input holds the
// process to gigabytes of pixels.
constexpr uint64_t kMostPixels = 1 << 20;

void Check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "roundtrip: %s\n", what);
        std::abort();
    }
}

std::string Listed(const std::set<std::u16string> &paths)
{
    std::string text;
    for (const std::u16string &path : paths)
        text += " " + Utf8FromUtf16(path);
    return text.empty() ? " none" : text;
}

// The folder holds exactly the files expected and their folders; otherwise
// says which are there besides them and which are missing, and stops.
void CheckFolderIs(const MemoryFolder &folder, const std::set<std::u16string> &expected, const char *what)
{
    std::set<std::u16string> files, besides, missing, folders;
    for (const auto &file : folder.Files())
        files.insert(file.first);
    for (const std::u16string &path : files)
        if (expected.count(path) == 0)
            besides.insert(path);
    for (const std::u16string &path : expected) {
        if (files.count(path) == 0)
            missing.insert(path);
        for (size_t slash = path.find(u'/'); slash != std::u16string::npos; slash = path.find(u'/', slash + 1))
            folders.insert(path.substr(0, slash));
    }
    for (const std::u16string &made : folder.Folders())
        if (folders.count(made) == 0)
            besides.insert(made + u"/");
    if (besides.empty() && missing.empty() && folder.RefusedWrites() == 0)
        return;
    std::fprintf(stderr, "roundtrip: %s; there besides:%s; missing:%s; writes out of the folder: %llu\n", what,
                 Listed(besides).c_str(), Listed(missing).c_str(),
                 static_cast<unsigned long long>(folder.RefusedWrites()));
    std::abort();
}

// What an unpack writes: the files its manifest lists, the manifest and
// the kept file.
std::set<std::u16string> WrittenByUnpack(const MemoryFolder &folder)
{
    const std::map<std::u16string, MemoryFolder::Bytes> files = folder.Files();
    const auto text = files.find(Utf16OfAscii(kManifestName));
    Check(text != files.end(), "unpack wrote no manifest");
    Manifest manifest;
    std::string error;
    Check(ManifestFromJson(std::string(text->second.begin(), text->second.end()), &manifest, &error, 1),
          "unpack wrote a manifest it cannot read");
    std::set<std::u16string> paths{Utf16OfAscii(kManifestName), Utf16OfAscii(kKeptName)};
    for (const ManifestEntry &entry : manifest.entries) {
        if (entry.written == Written::Missing)
            continue;
        std::u16string path;
        Check(Utf16FromUtf8(entry.file, &path), "a file of the manifest is not UTF-8");
        paths.insert(path);
    }
    return paths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    KeepRunsQuiet();
    const std::vector<uint8_t> archive(data, data + size);
    StoredEntries tree;
    std::string error;
    if (!ReadStoredEntries(std::make_unique<MemoryByteSource>(archive), &tree, &error))
        return 0;
    bool allInFile = true;
    for (const TreeEntry &entry : tree.entries)
        allInFile = allInFile && entry.inFile;

    MemoryFolder folder;
    UnpackOptions unpack;
    unpack.codePage = size % 2 == 1 ? CodePage::Japanese : CodePage::Western;
    unpack.jobs = 1;
    unpack.maxPixels = kMostPixels;
    unpack.oneThread = true;
    const int unpacked = UnpackArchive(tree, &folder, "in.dat", unpack);
    Check(unpacked == kExitSuccess || unpacked == kExitIncomplete, "an archive the module accepts is not unpacked");
    const std::set<std::u16string> expected = WrittenByUnpack(folder);
    CheckFolderIs(folder, expected, "unpack wrote something its manifest does not list");

    RepackOptions repack;
    repack.jobs = 1;
    repack.oneThread = true;
    std::vector<uint8_t> again;
    const OutputMaker intoMemory = [&](std::string *) { return MemoryFileInto(&again); };
    Check(RepackFolder(folder, intoMemory, "again.dat", repack) == kExitSuccess, "an unpacked archive is not repacked");
    if (allInFile)
        Check(again == archive, "the repacked archive differs");
    CheckFolderIs(folder, expected, "repack wrote into the folder");
    return 0;
}
