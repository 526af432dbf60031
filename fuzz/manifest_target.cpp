// The bytes are a folder that unpack made (manifest_bundle.h): its manifest,
// its kept file and its files, as someone else may hand them over, edited by
// hand or broken. The library's repack takes the folder, held in memory
// (roundtrip/memory_folder.h), through the same code zelpine-pack runs on
// real folders. It may refuse, but never crash, never write into the folder
// nor name a path that would leave it, write an archive only when it
// succeeds, and an archive it writes is one the module opens.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/manifest_bundle.h"
#include "fuzz/quiet_runs.h"
#include "roundtrip/byte_source.h"
#include "roundtrip/exit_statuses.h"
#include "roundtrip/manifest/manifest.h"
#include "roundtrip/memory_folder.h"
#include "roundtrip/repack/repack.h"
#include "roundtrip/stored_entries.h"
#include "roundtrip/text/utf_strings.h"

namespace {

// Larger inputs hold nothing smaller ones do not, and cost more to repack.
constexpr size_t kLargestInput = 256u << 10;

void Check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "manifest: %s\n", what);
        std::abort();
    }
}

// Plain parts of letters, digits, '.', '-' and '_', none "." or "..": the
// folder a real unpack could have made, whatever the input names.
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

MemoryFolder::Bytes BytesOf(std::string_view text) { return MemoryFolder::Bytes(text.begin(), text.end()); }

// Puts the bundle's files into the folder. A file whose name is taken, by a
// file or a folder, or whose folder is taken by a file, is left out, as
// writing it into a real folder would fail.
void PutBundle(const std::vector<std::string_view> &parts, MemoryFolder *folder)
{
    std::string error;
    Check(folder->WriteFile(Utf16OfAscii(kManifestName), reinterpret_cast<const uint8_t *>(parts[0].data()),
                            parts[0].size(), &error),
          "cannot put the manifest");
    if (parts.size() > 1)
        folder->Put(Utf16OfAscii(kKeptName), BytesOf(parts[1]));
    std::set<std::u16string> taken{Utf16OfAscii(kManifestName), Utf16OfAscii(kKeptName)};
    for (size_t i = 2; i < parts.size(); ++i) {
        const size_t newline = parts[i].find('\n');
        const std::string_view path = parts[i].substr(0, newline);
        if (newline == std::string_view::npos || !IsTamePath(path))
            continue;
        const std::u16string relative = Utf16OfAscii(std::string(path));
        const size_t slash = relative.rfind(u'/');
        if (taken.count(relative) != 0 || folder->Folders().count(relative) != 0 ||
            (slash != std::u16string::npos && !folder->MakeFolder(relative.substr(0, slash), &error)))
            continue;
        const std::string_view bytes = parts[i].substr(newline + 1);
        Check(folder->WriteFile(relative, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &error),
              "cannot put a file of the bundle");
        taken.insert(relative);
    }
}

// The archive's file, noting whether it was committed.
class NotedOutput final : public FileWriter {
public:
    NotedOutput(std::vector<uint8_t> *bytes, bool *committed) : into_(MemoryFileInto(bytes)), committed_(committed) {}
    bool Write(const uint8_t *data, size_t size, std::string *error) override { return into_->Write(data, size, error); }
    bool Commit(std::string *error) override
    {
        *committed_ = into_->Commit(error);
        return *committed_;
    }

private:
    std::unique_ptr<FileWriter> into_;
    bool *committed_;
};

// Whether the archive's directory is empty (its length 0).
bool DirectoryIsEmpty(const std::vector<uint8_t> &archive)
{
    return archive.size() >= 4 && archive[0] == 0 && archive[1] == 0 && archive[2] == 0 && archive[3] == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    KeepRunsQuiet();
    if (size > kLargestInput)
        return 0;
    MemoryFolder folder;
    PutBundle(SplitBundle(std::string_view(reinterpret_cast<const char *>(data), size)), &folder);
    const std::map<std::u16string, MemoryFolder::Bytes> filesBefore = folder.Files();
    const std::set<std::u16string> foldersBefore = folder.Folders();

    RepackOptions options;
    options.jobs = 1;
    options.oneThread = true;
    std::vector<uint8_t> archive;
    bool committed = false;
    const OutputMaker intoMemory = [&](std::string *) {
        return std::make_unique<NotedOutput>(&archive, &committed);
    };
    const int status = RepackFolder(folder, intoMemory, "out.dat", options);
    Check(status == kExitSuccess || status == kExitRefused, "repack ends with a status other than 0 or 1");
    Check(committed == (status == kExitSuccess), committed ? "repack refused but wrote its archive"
                                                           : "repack succeeded without writing its archive");
    if (committed) {
        StoredEntries tree;
        std::string error;
        // An archive of no entries, written when every file of the folder
        // is gone, is the one the module may refuse: that is for repack to
        // decide, not for this target.
        Check(ReadStoredEntries(std::make_unique<MemoryByteSource>(archive), &tree, &error) ||
                  DirectoryIsEmpty(archive),
              "repack wrote an archive the module does not open");
    }
    Check(folder.Files() == filesBefore, "repack wrote into the folder");
    Check(folder.Folders() == foldersBefore, "repack made a folder in the folder");
    Check(folder.RefusedWrites() == 0, "repack wrote to a path that leaves the folder");
    return 0;
}
