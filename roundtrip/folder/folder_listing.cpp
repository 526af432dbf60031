/*
 * Walks a folder tree and gathers its plain files with their sizes, and apart from them the names
 * of what is neither file nor folder. ListFolder starts the walk, which is a recursive iterator on
 * Windows and a recursion over open directory descriptors elsewhere, then sorts both lists, since
 * the system promises no order of names. The first failure ends the walk with a message, and the
 * listing may then hold a part of the folder. Entries are added to the listing given, which is not
 * emptied first.
 */
#include <algorithm>
#include <cerrno>

#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "roundtrip/folder/folder_listing.h"

#include "roundtrip/folder/output_files.h"
#include "roundtrip/text/utf_strings.h"

namespace {

// Whether a folder's name begins as the names LeftOutOfListing passes over
// do (a staging folder's): such a folder is not walked into.
bool PassedOver(const fs::path::string_type &name)
{
    static const fs::path::string_type start = fs::path(".%zp-").native();
    // A name shorter than the prefix is compared with what it has, so it does not match and
    // nothing is thrown.
    return name.compare(0, start.size(), start) == 0;
}

}  // namespace

#if defined(_WIN32)
namespace {

bool RelativePath(const fs::path &relative, std::u16string *path)
{
    // The generic form has '/' between the parts, and wchar_t is 16 bits wide on Windows, so each
    // unit carries over unchanged.
    const std::wstring wide = relative.generic_wstring();
    path->assign(wide.begin(), wide.end());
    return true;
}

}  // namespace
#endif

#if defined(_WIN32)
// Through std::filesystem, where the system's calls are not POSIX.
bool ListFolderFiles(const fs::path &folder, FolderListing *listing, std::string *error)
{
    std::error_code code;
    fs::recursive_directory_iterator walk(folder, code);
    // An error turns the iterator into the end one, just as a finished walk does; code, looked at
    // after the loop, tells the two apart.
    for (const fs::recursive_directory_iterator end; !code && walk != end; walk.increment(code)) {
        const fs::directory_entry &entry = *walk;
        std::error_code failed;
        // The entry's own status, not that of a link's target, so that a link ends up in notFiles
        // instead of being taken for the file it leads to.
        const fs::file_status status = entry.symlink_status(failed);
        if (failed) {
            *error = "cannot read " + ShownPath(entry.path()) + ": " + failed.message();
            return false;
        }
        if (fs::is_directory(status)) {
            if (PassedOver(entry.path().filename().native()))
                walk.disable_recursion_pending();  // a staging folder: none of it is listed
            continue;
        }
        const fs::path relative = entry.path().lexically_relative(folder);
        if (!fs::is_regular_file(status)) {
            listing->notFiles.push_back(ShownPath(relative));
            continue;
        }
        std::u16string path;
        if (!RelativePath(relative, &path)) {
            *error = ShownPath(entry.path()) + ": its name is not UTF-8, so it cannot be converted to the archive's "
                                               "code page";
            return false;
        }
        if (LeftOutOfListing(path))
            continue;
        const uintmax_t size = entry.file_size(failed);
        if (failed) {
            *error = "cannot read " + ShownPath(entry.path()) + ": " + failed.message();
            return false;
        }
        listing->files.push_back(FolderFile{std::move(path), size, false});
    }
    if (code) {
        *error = "cannot read the folder " + ShownPath(folder) + ": " + code.message();
        return false;
    }
    return true;
}

#else
// One fstatat a name, no link followed: tar's own cost for the same folder.
bool ListFolderFiles(int descriptor, const std::string &relative, const fs::path &folder, FolderListing *listing,
                     std::string *error)
{
    // Once this succeeds the descriptor belongs to directory, and closedir closes it; when it
    // fails the descriptor is still ours to close.
    DIR *directory = fdopendir(descriptor);
    if (directory == nullptr) {
        close(descriptor);
        *error = "cannot read the folder " + ShownPath(folder / relative) + ": " + LastSystemError();
        return false;
    }
    bool listed = true;
    // readdir returns null both at the end and on an error, and errno alone tells which, so it
    // must be zero beforehand.
    errno = 0;
    for (const dirent *entry = readdir(directory); listed && entry != nullptr; entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = relative.empty() ? name : relative + "/" + name;
        struct stat status;
        // Looked up from the open directory, not by the full path, so a folder renamed further up
        // does not lead the walk elsewhere.
        if (fstatat(dirfd(directory), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            *error = "cannot read " + ShownPath(folder / path) + ": " + LastSystemError();
            listed = false;
        } else if (S_ISDIR(status.st_mode)) {
            if (PassedOver(name))
                continue;  // a staging folder: none of it is listed
            // The name may have become a link since fstatat saw a folder; O_NOFOLLOW makes the
            // open fail then. The inner call takes over the descriptor and closes it on every way
            // out, and one stays open for each level of depth.
            const int inner = openat(dirfd(directory), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            listed = inner >= 0 ? ListFolderFiles(inner, path, folder, listing, error)
                                : (*error = "cannot read the folder " + ShownPath(folder / path) + ": " +
                                            LastSystemError(),
                                   false);
        } else if (!S_ISREG(status.st_mode)) {
            listing->notFiles.push_back(path);
        } else {
            std::u16string wide;
            if (!Utf16FromUtf8(path, &wide)) {
                *error = ShownPath(folder / path) + ": its name is not UTF-8, so it cannot be converted to the "
                                                    "archive's code page";
                listed = false;
            } else if (!LeftOutOfListing(wide)) {
                listing->files.push_back(FolderFile{std::move(wide), static_cast<uint64_t>(status.st_size), false});
            }
        }
        // The calls of this turn, a whole inner walk among them, may have left errno set, which
        // the check behind the loop would take for a failed readdir.
        errno = 0;
    }
    if (listed && errno != 0) {
        *error = "cannot read the folder " + ShownPath(folder / relative) + ": " + LastSystemError();
        listed = false;
    }
    closedir(directory);
    return listed;
}
#endif

bool ListFolder(const fs::path &folder, FolderListing *listing, std::string *error)
{
#if defined(_WIN32)
    const bool listed = ListFolderFiles(folder, listing, error);
#else
    // No O_NOFOLLOW here, unlike for the folders below: the folder the user names may itself be a
    // link.
    const int top = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) {
        *error = "cannot read the folder " + ShownPath(folder) + ": " + LastSystemError();
        return false;
    }
    const bool listed = ListFolderFiles(top, "", folder, listing, error);
#endif
    if (!listed)
        return false;
    // Ordered by UTF-16 unit, without regard to language or folders: "B" comes before "a", and
    // "a.txt" before "a/b", as '.' is 0x2E and '/' 0x2F.
    std::sort(listing->files.begin(), listing->files.end(),
              [](const FolderFile &a, const FolderFile &b) { return a.path < b.path; });
    std::sort(listing->notFiles.begin(), listing->notFiles.end());
    return true;
}
