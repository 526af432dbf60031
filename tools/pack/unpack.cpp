#include "tools/pack/unpack.h"

#include "roundtrip/folder/output_files.h"
#include "roundtrip/folder/real_file_source.h"
#include "roundtrip/folder/real_folder.h"
#include "roundtrip/folder/staged_folder.h"
#include "tools/pack/interruption.h"
#include "tools/pack/pack_common.h"

namespace {

// A folder that cannot be opened also gives an end iterator, so the error is tested as well: an
// unreadable folder counts as not empty, and Unpack refuses it unless forced. The comparison must
// stay on the left, since it is what sets the error.
bool FolderIsEmpty(const fs::path &folder)
{
    std::error_code error;
    return fs::directory_iterator(folder, error) == fs::directory_iterator() && !error;
}

// DIR exists and is empty (or --force), or is made. The exit status, 0 when
// it is ready; *fresh: it holds nothing (made, or empty).
int ReadyFolder(const fs::path &folder, bool force, bool *fresh)
{
    const std::string shown = ShownPath(folder);
    std::error_code code;
    *fresh = true;
    if (fs::exists(folder, code)) {
        if (!fs::is_directory(folder, code)) {
            Complain(shown + ": not a folder");
            return kExitRefused;
        }
        *fresh = FolderIsEmpty(folder);
        if (!force && !*fresh) {
            Complain(shown + ": the folder is not empty (--force writes into it, replacing files of the same names)");
            return kExitRefused;
        }
    } else if (!fs::create_directories(folder, code)) {
        Complain("cannot make the folder " + shown + ": " + code.message());
        return kExitOutputFailure;
    }
    return kExitSuccess;
}

// Moves what the run staged into DIR; false having said what went wrong.
bool Published(StagedFolder *staged)
{
    const std::vector<std::string> problems = staged->Publish();
    for (const std::string &problem : problems)
        Complain(problem);
    return problems.empty();
}

// Into a fresh folder every file is made in one staging folder and the
// lot moved into DIR at the end (roundtrip/folder/staged_folder.h): a plain
// create a file instead of a temporary file named once whole. Whatever the
// run wrote whole is published however it ends (an error, an interruption,
// running out of memory), as files written straight into DIR would be.
int UnpackStaged(const StoredEntries &tree, const fs::path &folder, const std::string &archiveName,
                 const UnpackOptions &options)
{
    std::string error;
    const std::unique_ptr<StagedFolder> staged = StagedFolder::Start(folder, &error);
    if (staged == nullptr) {
        Complain(error);
        return kExitOutputFailure;
    }
    int status = kExitSuccess;
    try {
        status = UnpackArchive(tree, staged.get(), archiveName, options);
    } catch (...) {
        Published(staged.get());
        throw;
    }
    if (!Published(staged.get()) && (status == kExitSuccess || status == kExitIncomplete))
        return kExitOutputFailure;
    return status;
}

int UnpackInterruptible(const fs::path &archive, const fs::path &folder, const UnpackOptions &options)
{
    StoredEntries tree;
    std::string error;
    if (!OpenStoredEntries(archive, &tree, &error)) {
        Complain(ShownPath(archive) + ": " + error);
        return kExitRefused;
    }
    bool fresh = false;
    if (const int status = ReadyFolder(folder, options.force, &fresh))
        return status;
    const std::string archiveName = ShownPath(archive.filename());
    if (fresh)
        return UnpackStaged(tree, folder, archiveName, options);
    // --force into a folder with files: each file is written beside its
    // name and takes it once whole, replacing a file there.
    RealFolder output(folder);
    return UnpackArchive(tree, &output, archiveName, options);
}

}  // namespace

int Unpack(const fs::path &archive, const fs::path &folder, const UnpackOptions &options)
{
    UsePackConsole();
    const InterruptionGuard guard;
    const int status = UnpackInterruptible(archive, folder, options);
    // Everything of the run is gone by now, its temporary files and
    // staging folder with it.
    if (InterruptionGuard::Interrupted())
        InterruptionGuard::EndByTheSignal();
    return status;
}
