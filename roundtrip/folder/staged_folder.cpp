#include "roundtrip/folder/staged_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "roundtrip/folder/folder_links.h"
#include "roundtrip/folder/folder_paths.h"
#include "roundtrip/folder/system_headers.h"
#include "roundtrip/folder/system_paths.h"
#include "roundtrip/folder/temporary_file.h"
#include "roundtrip/manifest/manifest.h"
#include "roundtrip/text/relative_paths.h"

const char kStagingFolderName[] = ".%zp-unpack";

namespace {

// A file written into the staging folder under its own name.
class CreatedFile final : public FileWriter {
public:
    TemporaryFile &File() { return file_; }
    bool Write(const uint8_t *data, size_t size, std::string *error) override { return file_.Write(data, size, error); }
    bool Commit(std::string *error) override { return file_.Commit(error); }

private:
    TemporaryFile file_;
};

// Whether relative is one of the round trip's own files at the top, which
// a run writes again (the manifest over its stub).
bool IsOwnFile(const std::u16string &relative)
{
    return relative.find(u'/') == std::u16string::npos && LeftOutOfListing(relative);
}

std::string Quoted(const fs::path &path) { return "\"" + ShownPath(path) + "\""; }

#if defined(_WIN32)

// The folder made; *descriptor -1 (files are made by their whole paths).
bool MakeStagingFolder(const fs::path &path, int *descriptor)
{
    *descriptor = -1;
    if (!CreateDirectoryW(LongPath(path).c_str(), nullptr))
        return false;
    // Out of Explorer's sight too, as its name keeps it out of ls's.
    SetFileAttributesW(LongPath(path).c_str(), FILE_ATTRIBUTE_HIDDEN);
    return true;
}

void CloseStagingFolder(int) {}

// Moves one entry; *taken when the name is in use in the folder.
bool MoveWithoutReplacing(const fs::path &from, const fs::path &to, bool *taken)
{
    // Without MOVEFILE_REPLACE_EXISTING nothing there is replaced.
    if (MoveFileExW(LongPath(from).c_str(), LongPath(to).c_str(), 0))
        return true;
    const DWORD code = GetLastError();
    *taken = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
    return false;
}

bool RemoveStagingFolder(const fs::path &path) { return RemoveDirectoryW(LongPath(path).c_str()) != 0; }

#else

// The folder made and opened (files are made from it); the descriptor in *descriptor.
bool MakeStagingFolder(const fs::path &path, int *descriptor)
{
    *descriptor = -1;
    if (mkdir(path.c_str(), 0777) != 0)
        return false;
    *descriptor = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (*descriptor >= 0)
        return true;
    const int reason = errno;
    rmdir(path.c_str());
    errno = reason;
    return false;
}

void CloseStagingFolder(int descriptor) { close(descriptor); }

bool MoveWithoutReplacing(const fs::path &from, const fs::path &to, bool *taken)
{
#if defined(RENAME_NOREPLACE)
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) {
        *taken = errno == EEXIST;
        return false;
    }
#endif
    // A file system without the flag: looked at first, which leaves only
    // the moment between the look and the rename.
    struct stat status;
    if (lstat(to.c_str(), &status) == 0) {
        *taken = true;
        errno = EEXIST;
        return false;
    }
    *taken = false;
    return rename(from.c_str(), to.c_str()) == 0;
}

bool RemoveStagingFolder(const fs::path &path) { return rmdir(path.c_str()) == 0; }

#endif

}  // namespace

StagedFolder::StagedFolder(fs::path top, fs::path staging, int descriptor)
    : top_(std::move(top)), staging_(std::move(staging)), inside_(staging_), descriptor_(descriptor)
{
}

StagedFolder::~StagedFolder()
{
    if (descriptor_ >= 0)
        CloseStagingFolder(descriptor_);
}

std::unique_ptr<StagedFolder> StagedFolder::Start(const fs::path &top, std::string *error)
{
    fs::path staging = top / kStagingFolderName;
    // Made here or refused: whatever has the name (a link too) is not ours.
    int descriptor = -1;
    if (!MakeStagingFolder(staging, &descriptor)) {
        *error = "cannot make the folder " + Quoted(staging) + ": " + LastSystemError();
        return nullptr;
    }
    return std::unique_ptr<StagedFolder>(new StagedFolder(top, std::move(staging), descriptor));
}

std::string StagedFolder::Shown(const std::u16string &relative) const
{
    return ShownPath(relative.empty() ? top_ : PathInFolder(top_, relative));
}

bool StagedFolder::List(FolderListing *listing, std::string *error) const { return inside_.List(listing, error); }

std::unique_ptr<FileReader> StagedFolder::Open(const std::u16string &relative, std::string *error) const
{
    return inside_.Open(relative, error);
}

bool StagedFolder::MakeFolder(const std::u16string &relative, std::string *error)
{
    if (!inside_.MakeFolder(relative, error))
        return false;
    const std::lock_guard<std::mutex> hold(lock_);
    madeFolders_.insert(relative);
    return true;
}

std::unique_ptr<FileWriter> StagedFolder::NewFile(const std::u16string &relative, std::string *error)
{
    if (!IsPlainRelativePath(relative)) {
        *error = "\"" + ShownPath(PathInFolder({}, relative)) + "\" is not a path inside the folder";
        return nullptr;
    }
    const size_t slash = relative.rfind(u'/');
    bool made = slash == std::u16string::npos;
    if (!made) {
        const std::lock_guard<std::mutex> hold(lock_);
        made = madeFolders_.count(relative.substr(0, slash)) != 0;
    }
    // In a folder made here the create's own refusal of anything in the
    // file's place is the whole check; elsewhere the way is looked at first.
    if (!made && !CheckNoLinkOnTheWay(staging_, PathInFolder({}, relative), PathEnd::File, error))
        return nullptr;
    auto file = std::make_unique<CreatedFile>();
#if defined(_WIN32)
    const bool created = file->File().Create(PathInFolder(staging_, relative), error);
#else
    const bool created = file->File().Create(PathInFolder({}, relative), error, descriptor_);
#endif
    if (!created)
        return nullptr;
    return file;
}

bool StagedFolder::WriteFile(const std::u16string &relative, const uint8_t *data, size_t size, std::string *error)
{
    if (IsOwnFile(relative))
        return inside_.WriteFile(relative, data, size, error);
    const std::unique_ptr<FileWriter> file = NewFile(relative, error);
    return file != nullptr && file->Write(data, size, error) && file->Commit(error);
}

std::unique_ptr<FileWriter> StagedFolder::StartFile(const std::u16string &relative, std::string *error)
{
    if (IsOwnFile(relative))
        return inside_.StartFile(relative, error);
    return NewFile(relative, error);
}

std::vector<std::string> StagedFolder::Publish()
{
    std::vector<std::string> problems;
    std::vector<fs::path> names;
    std::error_code code;
    for (fs::directory_iterator walk(staging_, code), end; !code && walk != end; walk.increment(code))
        names.push_back(walk->path().filename());
    if (code) {
        problems.push_back("cannot read the folder " + Quoted(staging_) + ": " + code.message());
        return problems;
    }
    // The manifest last: a folder that has the whole one has every file.
    const fs::path manifest = kManifestName;
    const auto manifestAt = std::find(names.begin(), names.end(), manifest);
    if (manifestAt != names.end())
        std::rotate(manifestAt, manifestAt + 1, names.end());
    for (const fs::path &name : names) {
        if (name == manifest && !problems.empty()) {
            problems.push_back("the manifest is left in " + Quoted(staging_) + " as well, so that repack refuses " +
                               Quoted(top_));
            break;
        }
        bool taken = false;
        if (MoveWithoutReplacing(staging_ / name, top_ / name, &taken))
            continue;
        if (taken)
            problems.push_back(Quoted(top_ / name) + " was made by something else while unpacking; it is left as it "
                                                     "is, and what unpack wrote there is in " +
                               Quoted(staging_ / name));
        else
            problems.push_back("cannot move " + Quoted(staging_ / name) + " into " + Quoted(top_) + ": " +
                               LastSystemError());
    }
    if (problems.empty() && !RemoveStagingFolder(staging_))
        problems.push_back("cannot remove the folder " + Quoted(staging_) + ": " + LastSystemError());
    return problems;
}
