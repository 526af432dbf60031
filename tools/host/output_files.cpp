#include "tools/host/output_files.h"

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>
#include <sys/types.h>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <direct.h>
#include <windows.h>
#endif

#include "roundtrip/folder/output_files.h"
#include "roundtrip/text/utf_strings.h"

namespace {

FILE *OpenFile(const std::string &path, const char *mode) { return std::fopen(path.c_str(), mode); }

bool IsDirectory(const std::string &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && (status.st_mode & S_IFMT) == S_IFDIR;
}

bool MakeOneDirectory(const std::string &path)
{
#if defined(_WIN32)
    const int made = _mkdir(path.c_str());
#else
    const int made = mkdir(path.c_str(), 0777);
#endif
    return made == 0 || (errno == EEXIST && IsDirectory(path));
}

// The path as the adapter takes it: on Linux the bytes as they are, on
// Windows the ANSI form's read in the ANSI code page, as the ANSI calls do.
std::filesystem::path SystemPathOf(const std::string &path)
{
#if defined(_WIN32)
    if (path.empty())
        return {};
    const int length = MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), wide.data(), length);
    return std::filesystem::path(wide);
#else
    return std::filesystem::path(path);
#endif
}

#if defined(_WIN32)
std::filesystem::path SystemPathOf(const std::wstring &path) { return std::filesystem::path(path); }

// The wide form's file functions on Windows, which take any name the file
// system can hold.
FILE *OpenFile(const std::wstring &path, const char *mode)
{
    return _wfopen(path.c_str(), Literal<std::wstring>(mode).c_str());
}

bool IsDirectory(const std::wstring &path)
{
    struct _stat status;
    return _wstat(path.c_str(), &status) == 0 && (status.st_mode & S_IFMT) == S_IFDIR;
}

bool MakeOneDirectory(const std::wstring &path)
{
    return _wmkdir(path.c_str()) == 0 || (errno == EEXIST && IsDirectory(path));
}
#endif

template <typename Path>
bool MakeDirectoriesOf(const Path &path, std::string *error)
{
    // Stops at each separator and at the end, so parents are made before their children: "out/a/b"
    // handles "out", "out/a" and "out/a/b" at i = 3, 5 and 7. Starting at 1 keeps the prefix from
    // being empty, which back() relies on.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && !IsSeparator(path[i]))
            continue;
        const Path prefix = path.substr(0, i);
        // A prefix that ends in a separator is the root or comes from a doubled or trailing
        // separator, so there is nothing new to make. Two characters ending in a colon are taken
        // for a drive, such as "C:".
        if (IsSeparator(prefix.back()) || (prefix.size() == 2 && prefix[1] == ':'))
            continue;
        if (!IsDirectory(prefix) && !MakeOneDirectory(prefix)) {
            *error = "cannot create the folder \"" + Shown(prefix) + "\": " + std::strerror(errno);
            // Folders made before the one that failed are left in place.
            return false;
        }
    }
    return true;
}

// The output folder and the way to it are the user's, links and all (as
// tar -C takes them); from the folder down nothing is followed.
template <typename Path>
bool MakeOutputFolderOf(const Path &folder, OutputFolder *output, std::string *error)
{
    if (!MakeDirectoriesOf(folder, error))
        return false;
    output->top = SystemPathOf(folder);
    return true;
}

template <typename Path>
Path FolderNamedAfterOf(const Path &archive)
{
    size_t start = archive.size();
    // The walk also stops after a drive, so "C:sample.dat" gives "sample" and not "C:sample".
    while (start > 0 && !IsSeparator(archive[start - 1]) && !(start == 2 && archive[1] == ':'))
        --start;
    const Path name = archive.substr(start);
    const size_t dot = name.rfind('.');
    // A leading dot does not start an extension: ".data" gives ".data_files". Otherwise only the
    // last extension goes, so "a.tar.gz" gives "a.tar". A path ending in a separator has no name
    // left and gives "archive_files".
    if (dot == Path::npos || dot == 0)
        return (name.empty() ? Literal<Path>("archive") : name) + Literal<Path>("_files");
    return name.substr(0, dot);
}

template <typename Path>
bool CanOpen(const Path &archive, std::string *error)
{
    // Opening the file is the test itself, so a lack of permission is noticed as well as a missing
    // file.
    FILE *file = OpenFile(archive, "rb");
    if (file == nullptr) {
        *error = "cannot open the archive file \"" + Shown(archive) + "\": " + std::strerror(errno);
        return false;
    }
    std::fclose(file);
    return true;
}

template <typename Path>
bool ReadHeadOf(const Path &path, char *head, size_t size)
{
    FILE *file = OpenFile(path, "rb");
    if (file == nullptr)
        return false;
    // Bytes past the end of a short file stay as the caller set them, so the caller has to fill
    // the buffer beforehand.
    const size_t got = std::fread(head, 1, size, file);
    (void)got;  // a short file has a short head
    std::fclose(file);
    return true;
}

}  // namespace

std::string Shown(const std::string &path) { return path; }
std::string FolderNamedAfter(const std::string &archive) { return FolderNamedAfterOf(archive); }
bool CanOpenArchive(const std::string &archive, std::string *error) { return CanOpen(archive, error); }
bool ReadHead(const std::string &path, char *head, size_t size) { return ReadHeadOf(path, head, size); }
bool MakeOutputFolder(const std::string &folder, OutputFolder *output, std::string *error)
{
    return MakeOutputFolderOf(folder, output, error);
}

bool PathExists(const std::string &path)
{
#if defined(_WIN32)
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
#endif
}

#if defined(_WIN32)
std::string Shown(const std::wstring &path) { return Utf8FromUtf16(std::u16string(path.begin(), path.end())); }
std::wstring FolderNamedAfter(const std::wstring &archive) { return FolderNamedAfterOf(archive); }
bool CanOpenArchive(const std::wstring &archive, std::string *error) { return CanOpen(archive, error); }
bool ReadHead(const std::wstring &path, char *head, size_t size) { return ReadHeadOf(path, head, size); }
bool MakeOutputFolder(const std::wstring &folder, OutputFolder *output, std::string *error)
{
    return MakeOutputFolderOf(folder, output, error);
}
bool PathExists(const std::wstring &path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
#endif
