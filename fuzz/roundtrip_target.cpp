// The bytes become an archive file, which zelpine-pack's unpack takes apart
// into a scratch folder and repack puts back. Neither may crash or write
// anything but what its manifest lists and the repacked archive (the whole
// scratch tree is compared), and whenever the module accepts the archive
// and all its entries lie in the file, the repacked archive is the same
// bytes. Odd-sized inputs are read in code page 932, even-sized in 1252.
// Each input's scratch tree is removed when it is done.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "roundtrip/folder/real_file_source.h"
#include "roundtrip/manifest/manifest.h"
#include "tools/pack/pack_common.h"
#include "tools/pack/repack.h"
#include "tools/pack/unpack.h"

namespace fs = std::filesystem;

namespace {

// Pictures beyond this are kept as stored, so that no input holds the
// process to gigabytes of pixels.
constexpr uint64_t kMostPixels = 1 << 20;

// A folder of its own for one input, removed with everything in it.
class ScratchTree {
public:
    ScratchTree()
    {
        std::string pattern = (fs::temp_directory_path() / "zelpine-roundtrip-XXXXXX").string();
        if (mkdtemp(&pattern[0]) == nullptr)
            std::abort();
        root_ = pattern;
    }
    ~ScratchTree()
    {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    ScratchTree(const ScratchTree &) = delete;
    ScratchTree &operator=(const ScratchTree &) = delete;
    const fs::path &Root() const { return root_; }

private:
    fs::path root_;
};

std::vector<uint8_t> ReadFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "roundtrip: %s\n", what);
        std::abort();
    }
}

// Every path under root, relative to it.
std::set<std::string> TreeOf(const fs::path &root)
{
    std::set<std::string> found;
    std::error_code code;
    for (fs::recursive_directory_iterator walk(root, code), end; !code && walk != end; walk.increment(code))
        found.insert(walk->path().lexically_relative(root).generic_string());
    Check(!code, "cannot list the scratch tree");
    return found;
}

// The scratch tree holds exactly the paths expected; otherwise says which
// are there besides them and which are missing, and stops.
void CheckTreeIs(const fs::path &root, const std::set<std::string> &expected, const char *what)
{
    const std::set<std::string> found = TreeOf(root);
    if (found == expected)
        return;
    std::string besides, missing;
    for (const std::string &path : found)
        if (expected.count(path) == 0)
            besides += " " + path;
    for (const std::string &path : expected)
        if (found.count(path) == 0)
            missing += " " + path;
    std::fprintf(stderr, "roundtrip: %s; there besides:%s; missing:%s\n", what,
                 besides.empty() ? " none" : besides.c_str(), missing.empty() ? " none" : missing.c_str());
    std::abort();
}

// What an unpack into folder (under root) writes: the files its manifest
// lists with their folders, the manifest and the kept file; nothing when it
// wrote no manifest.
std::set<std::string> WrittenByUnpack(const fs::path &root, const fs::path &folder)
{
    std::set<std::string> paths;
    std::ifstream in(folder / kManifestName, std::ios::binary);
    if (!in)
        return paths;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Manifest manifest;
    std::string error;
    Check(ManifestFromJson(text, &manifest, &error), "unpack wrote a manifest it cannot read");
    auto note = [&](const fs::path &path) {
        for (fs::path at = path.lexically_relative(root); !at.empty(); at = at.parent_path())
            paths.insert(at.generic_string());
    };
    note(folder / kManifestName);
    note(folder / kKeptName);
    for (const ManifestEntry &entry : manifest.entries)
        if (entry.written != Written::Missing)
            note(folder / fs::u8path(entry.file));
    return paths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    SetQuiet(true);
    const ScratchTree scratch;
    // The run's files two levels down, so that a write that climbs out of
    // the unpack's folder still lands in the scratch tree, where it is seen.
    const fs::path work = scratch.Root() / "run";
    fs::create_directories(work);
    const fs::path archive = work / "in.dat";
    {
        std::ofstream out(archive, std::ios::binary);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    StoredEntries tree;
    std::string error;
    const bool accepted = OpenStoredEntries(archive, &tree, &error);
    bool allInFile = accepted;
    for (const TreeEntry &entry : tree.entries)
        allInFile = allInFile && entry.inFile;

    UnpackOptions unpack;
    unpack.codePage = size % 2 == 1 ? CodePage::Japanese : CodePage::Western;
    unpack.jobs = 1;
    unpack.maxPixels = kMostPixels;
    const int unpacked = Unpack(archive, work / "out", unpack);
    Check(accepted == (unpacked == kExitSuccess || unpacked == kExitIncomplete), "unpack and the module disagree");
    // Nothing but what the run made, anywhere in the scratch tree.
    std::set<std::string> expected = WrittenByUnpack(scratch.Root(), work / "out");
    expected.insert({"run", "run/in.dat"});
    CheckTreeIs(scratch.Root(), expected, "unpack wrote something its manifest does not list");
    if (accepted) {
        RepackOptions repack;
        repack.jobs = 1;
        const int repacked = Repack(work / "out", work / "again.dat", repack);
        Check(repacked == kExitSuccess, "an unpacked archive is not repacked");
        if (allInFile)
            Check(ReadFile(work / "again.dat") == std::vector<uint8_t>(data, data + size),
                  "the repacked archive differs");
        expected.insert("run/again.dat");
        CheckTreeIs(scratch.Root(), expected, "repack wrote something besides its archive");
    }
    return 0;
}
