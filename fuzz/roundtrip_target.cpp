// The bytes become an archive file, which zelpine-pack's unpack takes apart
// into a scratch folder and repack puts back. Neither may crash or write
// outside the scratch folder, and whenever the module accepts the archive
// and all its entries lie in the file, the repacked archive is the same
// bytes. Odd-sized inputs are read in code page 932, even-sized in 1252.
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

#include "tools/archive_tree/archive_tree.h"
#include "tools/pack/pack_common.h"
#include "tools/pack/repack.h"
#include "tools/pack/unpack.h"

namespace fs = std::filesystem;

namespace {

// Pictures beyond this are kept as stored, so that no input holds the
// process to gigabytes of pixels.
constexpr uint64_t kMostPixels = 1 << 20;

const fs::path &Scratch()
{
    static const fs::path scratch = [] {
        std::string pattern = (fs::temp_directory_path() / "zelpine-roundtrip-XXXXXX").string();
        if (mkdtemp(&pattern[0]) == nullptr)
            std::abort();
        return fs::path(pattern);
    }();
    return scratch;
}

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    SetQuiet(true);
    const fs::path &scratch = Scratch();
    std::error_code ignored;
    for (const fs::directory_entry &entry : fs::directory_iterator(scratch, ignored))
        fs::remove_all(entry.path(), ignored);
    const fs::path archive = scratch / "in.dat";
    {
        std::ofstream out(archive, std::ios::binary);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    ArchiveTree tree;
    std::string error;
    const bool accepted = OpenArchiveTree(archive, &tree, &error);
    bool allInFile = accepted;
    for (const TreeEntry &entry : tree.entries)
        allInFile = allInFile && entry.inFile;

    UnpackOptions unpack;
    unpack.codePage = size % 2 == 1 ? CodePage::Japanese : CodePage::Western;
    unpack.jobs = 1;
    unpack.maxPixels = kMostPixels;
    const int unpacked = Unpack(archive, scratch / "out", unpack);
    Check(accepted == (unpacked == kExitSuccess || unpacked == kExitIncomplete), "unpack and the module disagree");
    int repacked = kExitRefused;
    if (accepted) {
        RepackOptions repack;
        repack.jobs = 1;
        repacked = Repack(scratch / "out", scratch / "again.dat", repack);
        Check(repacked == kExitSuccess, "an unpacked archive is not repacked");
        if (allInFile)
            Check(ReadFile(scratch / "again.dat") == std::vector<uint8_t>(data, data + size),
                  "the repacked archive differs");
    }
    // Nothing but what the run made, in the scratch folder.
    std::set<std::string> expected = {"in.dat"};
    if (accepted)
        expected.insert({"out", "again.dat"});
    for (const fs::directory_entry &entry : fs::directory_iterator(scratch, ignored))
        Check(expected.count(entry.path().filename().string()) != 0, "something was written outside the folder");
    return 0;
}
