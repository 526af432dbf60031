// The bytes are a folder that unpack made (manifest_bundle.h): its manifest,
// its kept file and its files, as someone else may hand them over, edited by
// hand or broken. Repack takes the folder in a scratch tree of its own. It may
// refuse, but never crash, never write anything but its archive, never leave
// a temporary file behind, and an archive it writes is one the module
// opens. The scratch tree is removed after each input.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "fuzz/manifest_bundle.h"
#include "roundtrip/folder/real_file_source.h"
#include "roundtrip/manifest/manifest.h"
#include "tools/pack/pack_common.h"
#include "tools/pack/repack.h"

namespace fs = std::filesystem;

namespace {

// Larger inputs hold nothing smaller ones do not, and cost more to write.
constexpr size_t kLargestInput = 256u << 10;

void Check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "manifest: %s\n", what);
        std::abort();
    }
}

// A folder of its own for one input, removed with everything in it.
class ScratchTree {
public:
    ScratchTree()
    {
        std::string pattern = (fs::temp_directory_path() / "zelpine-manifest-XXXXXX").string();
        Check(mkdtemp(&pattern[0]) != nullptr, "no scratch folder");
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

// Plain parts of letters, digits, '.', '-' and '_', none "." or "..": the
// target writes only inside the folder, whatever the input names.
bool IsTamePath(std::string_view path)
{
    if (path.empty() || path.size() > 120 || path.front() == '/' || path.back() == '/')
        return false;
    size_t partStart = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') {
            const char c = path[i];
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'))
                return false;
            continue;
        }
        const std::string_view part = path.substr(partStart, i - partStart);
        if (part.empty() || part == "." || part == "..")
            return false;
        partStart = i + 1;
    }
    return path != kManifestName && path != kKeptName;
}

bool WriteBytes(const fs::path &path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Writes the bundle's folder; *written receives every path made, relative
// to root, folders included.
void WriteFolder(const std::vector<std::string_view> &parts, const fs::path &root, const fs::path &folder,
                 std::set<std::string> *written)
{
    auto note = [&](const fs::path &path) {
        for (fs::path at = path.lexically_relative(root); !at.empty(); at = at.parent_path())
            written->insert(at.generic_string());
    };
    fs::create_directories(folder);
    note(folder);
    Check(WriteBytes(folder / kManifestName, parts[0]), "cannot write the manifest");
    note(folder / kManifestName);
    if (parts.size() > 1) {
        Check(WriteBytes(folder / kKeptName, parts[1]), "cannot write the kept file");
        note(folder / kKeptName);
    }
    for (size_t i = 2; i < parts.size(); ++i) {
        const size_t newline = parts[i].find('\n');
        const std::string_view path = parts[i].substr(0, newline);
        if (newline == std::string_view::npos || !IsTamePath(path))
            continue;
        const fs::path target = folder / fs::path(std::string(path));
        std::error_code code;
        fs::create_directories(target.parent_path(), code);
        if (code || fs::exists(target, code) || !WriteBytes(target, parts[i].substr(newline + 1)))
            continue;  // a name taken by a folder, or a folder by a file
        note(target);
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
    std::fprintf(stderr, "manifest: %s; there besides:%s; missing:%s\n", what,
                 besides.empty() ? " none" : besides.c_str(), missing.empty() ? " none" : missing.c_str());
    std::abort();
}

// Whether the archive's directory is empty (its length 0).
bool DirectoryIsEmpty(const fs::path &archive)
{
    std::ifstream in(archive, std::ios::binary);
    char length[4] = {1, 1, 1, 1};
    in.read(length, sizeof length);
    return in && length[0] == 0 && length[1] == 0 && length[2] == 0 && length[3] == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > kLargestInput)
        return 0;
    SetQuiet(true);
    const ScratchTree scratch;
    // Two levels down, so that a write that climbs out of the folder still
    // lands in the scratch tree, where it is seen.
    const fs::path folder = scratch.Root() / "in" / "mod";
    std::set<std::string> expected;
    WriteFolder(SplitBundle(std::string_view(reinterpret_cast<const char *>(data), size)), scratch.Root(), folder,
                &expected);

    RepackOptions options;
    options.jobs = 1;
    const fs::path output = scratch.Root() / "out.dat";
    const int status = Repack(folder, output, options);
    Check(status == kExitSuccess || status == kExitRefused, "repack ends with a status other than 0 or 1");
    if (status == kExitSuccess) {
        expected.insert("out.dat");
        StoredEntries tree;
        std::string error;
        // An archive of no entries, written when every file of the folder
        // is gone, is the one the module may refuse: that is for repack to
        // decide, not for this target.
        Check(OpenStoredEntries(output, &tree, &error) || DirectoryIsEmpty(output),
              "repack wrote an archive the module does not open");
    }
    CheckTreeIs(scratch.Root(), expected, "repack wrote something besides its archive");
    return 0;
}
