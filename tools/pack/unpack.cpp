#include "tools/pack/unpack.h"

#include "roundtrip/folder/output_files.h"
#include "roundtrip/folder/real_file_source.h"
#include "roundtrip/folder/real_folder.h"
#include "tools/pack/interruption.h"
#include "tools/pack/pack_common.h"

namespace {

bool FolderIsEmpty(const fs::path &folder)
{
    std::error_code error;
    return fs::directory_iterator(folder, error) == fs::directory_iterator() && !error;
}

// DIR exists and is empty (or --force), or is made. The exit status, 0 when it is ready.
int ReadyFolder(const fs::path &folder, bool force)
{
    const std::string shown = ShownPath(folder);
    std::error_code code;
    if (fs::exists(folder, code)) {
        if (!fs::is_directory(folder, code)) {
            Complain(shown + ": not a folder");
            return kExitRefused;
        }
        if (!force && !FolderIsEmpty(folder)) {
            Complain(shown + ": the folder is not empty (--force writes into it, replacing files of the same names)");
            return kExitRefused;
        }
    } else if (!fs::create_directories(folder, code)) {
        Complain("cannot make the folder " + shown + ": " + code.message());
        return kExitOutputFailure;
    }
    return kExitSuccess;
}

int UnpackInterruptible(const fs::path &archive, const fs::path &folder, const UnpackOptions &options)
{
    StoredEntries tree;
    std::string error;
    if (!OpenStoredEntries(archive, &tree, &error)) {
        Complain(ShownPath(archive) + ": " + error);
        return kExitRefused;
    }
    if (const int status = ReadyFolder(folder, options.force))
        return status;
    RealFolder output(folder);
    return UnpackArchive(tree, &output, ShownPath(archive.filename()), options);
}

}  // namespace

int Unpack(const fs::path &archive, const fs::path &folder, const UnpackOptions &options)
{
    UsePackConsole();
    const InterruptionGuard guard;
    const int status = UnpackInterruptible(archive, folder, options);
    // Everything of the run is gone by now, its temporary files with it.
    if (InterruptionGuard::Interrupted())
        InterruptionGuard::EndByTheSignal();
    return status;
}
