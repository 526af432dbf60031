#include "roundtrip/folder/output_files.h"

#include <cerrno>

#include "roundtrip/folder/folder_links.h"
#include "roundtrip/folder/system_headers.h"
#include "roundtrip/folder/temporary_file.h"

bool WriteFileAtomically(const fs::path &path, const uint8_t *data, size_t size, std::string *error)
{
    TemporaryFile file;
    return file.Open(path, error) && file.Write(data, size, error) && file.Commit(error);
}

namespace {

// Makes one folder; one that is there already is checked by the caller.
bool MakeOneFolder(const fs::path &path, std::string *error)
{
#if defined(_WIN32)
    if (CreateDirectoryW(LongPath(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
        return true;
#else
    if (mkdir(path.c_str(), 0777) == 0 || errno == EEXIST)
        return true;
#endif
    *error = LastSystemError();
    return false;
}

}  // namespace

bool MakeFolderInside(const fs::path &top, const fs::path &relative, std::string *error)
{
    // Checked before and after: a part that is there must be a real folder,
    // and one made meanwhile by someone else as well.
    if (!CheckNoLinkOnTheWay(top, relative, PathEnd::Folder, error))
        return false;
    fs::path current = top;
    for (const fs::path &part : relative)
        if (!MakeOneFolder(current /= part, error))
            return false;
    return CheckNoLinkOnTheWay(top, relative, PathEnd::Folder, error);
}
