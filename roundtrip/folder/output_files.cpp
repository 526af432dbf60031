#include "roundtrip/folder/output_files.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "roundtrip/text/utf_strings.h"
#include "roundtrip/dat_writer.h"

namespace {

std::atomic<uint64_t> temporaryCount{0};

fs::path PartPath(const std::u16string &part)
{
#if defined(_WIN32)
    return fs::path(std::wstring(part.begin(), part.end()));
#else
    return fs::path(Utf8FromUtf16(part));
#endif
}

#if defined(_WIN32)

bool WriteAll(HANDLE file, const uint8_t *data, size_t size)
{
    while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(file, data, chunk, &written, nullptr) || written == 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// A real folder: not a file, not a reparse point (a link or junction).
bool CheckFolder(const std::wstring &path, bool *missing, std::string *error)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        *missing = true;
        *error = LastSystemError();
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        *error = "a link (reparse point) is in the way";
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        *error = "a file is where a folder should be";
        return false;
    }
    return true;
}

#else

bool WriteAll(int file, const uint8_t *data, size_t size)
{
    while (size > 0) {
        const ssize_t written = write(file, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = ENOSPC;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// True when the file is written and linked under path; false with *error
// empty when this way is not open (no O_TMPFILE, or the name is taken), and
// with *error set when writing failed.
bool WriteUnnamedThenLink(const fs::path &path, const uint8_t *data, size_t size, std::string *error)
{
    error->clear();
#if defined(O_TMPFILE)
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    const int file = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (file < 0)
        return false;
    if (!WriteAll(file, data, size)) {
        *error = LastSystemError();
        close(file);
        return false;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(file);
    const bool linked = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
    if (close(file) != 0 && linked) {
        *error = LastSystemError();
        unlink(path.c_str());
        return false;
    }
    return linked;
#else
    (void)path;
    (void)data;
    (void)size;
    return false;
#endif
}

bool CheckFolder(const fs::path &path, bool *missing, std::string *error)
{
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) {
        *missing = errno == ENOENT;
        *error = LastSystemError();
        return false;
    }
    if (S_ISLNK(status.st_mode)) {
        *error = "a symbolic link is in the way";
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        *error = "a file is where a folder should be";
        return false;
    }
    return true;
}
#endif

}  // namespace

#if defined(_WIN32)
// The path as the wide calls take it beyond MAX_PATH: absolute, with
// backslashes, behind \\?\ .
std::wstring LongPath(const fs::path &path)
{
    std::error_code ignored;
    std::wstring full = fs::absolute(path, ignored).wstring();
    for (wchar_t &unit : full)
        unit = unit == L'/' ? L'\\' : unit;
    if (full.rfind(L"\\\\?\\", 0) == 0)
        return full;
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}
#endif

std::string LastSystemError()
{
#if defined(_WIN32)
    const DWORD code = GetLastError();
    char text[512] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "system error " + std::to_string(code) : message;
#else
    return std::strerror(errno);
#endif
}

#if defined(_WIN32)
std::wstring WideLongPath(const fs::path &path) { return LongPath(path); }
#endif

std::string ShownPath(const fs::path &path)
{
#if defined(_WIN32)
    const std::wstring wide = path.wstring();
    return Utf8FromUtf16(std::u16string(wide.begin(), wide.end()));
#else
    return path.string();
#endif
}

namespace {

enum class TemporaryWrite { Done, Failed, NameTaken };

#if defined(_WIN32)

// The bytes into a new file named temporary, then that file moved over
// path. NameTaken (and no error) when temporary exists and mayRetry.
TemporaryWrite WriteThroughTemporary(const fs::path &temporary, const fs::path &path, const uint8_t *data,
                                     size_t size, bool mayRetry, std::string *error)
{
    const std::wstring temporaryName = LongPath(temporary);
    const HANDLE file =
        CreateFileW(temporaryName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_EXISTS && mayRetry)
            return TemporaryWrite::NameTaken;
        *error = LastSystemError();
        return TemporaryWrite::Failed;
    }
    const bool written = WriteAll(file, data, size);
    std::string reason = written ? "" : LastSystemError();
    if (!CloseHandle(file) && written)
        reason = LastSystemError();
    if (reason.empty() && !MoveFileExW(temporaryName.c_str(), LongPath(path).c_str(), MOVEFILE_REPLACE_EXISTING))
        reason = LastSystemError();
    if (!reason.empty()) {
        DeleteFileW(temporaryName.c_str());
        *error = reason;
        return TemporaryWrite::Failed;
    }
    return TemporaryWrite::Done;
}

#else

// The bytes into a new file named temporary, then that file renamed to
// path. NameTaken (and no error) when temporary exists and mayRetry.
TemporaryWrite WriteThroughTemporary(const fs::path &temporary, const fs::path &path, const uint8_t *data,
                                     size_t size, bool mayRetry, std::string *error)
{
    const int file = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file < 0) {
        if (errno == EEXIST && mayRetry)
            return TemporaryWrite::NameTaken;
        *error = LastSystemError();
        return TemporaryWrite::Failed;
    }
    const bool written = WriteAll(file, data, size);
    std::string reason = written ? "" : LastSystemError();
    if (close(file) != 0 && written)
        reason = LastSystemError();
    if (reason.empty() && rename(temporary.c_str(), path.c_str()) != 0)
        reason = LastSystemError();
    if (!reason.empty()) {
        unlink(temporary.c_str());
        *error = reason;
        return TemporaryWrite::Failed;
    }
    return TemporaryWrite::Done;
}

#endif

}  // namespace

bool WriteFileAtomically(const fs::path &path, const uint8_t *data, size_t size, std::string *error)
{
#if !defined(_WIN32)
    // Where the file system can, an unnamed file given its name once it is
    // whole: one change to the folder instead of two.
    if (WriteUnnamedThenLink(path, data, size, error))
        return true;
    if (!error->empty())
        return false;
#endif
    // Temporary names have a '%' not followed by "25", which no safe
    // entry name has, so they never meet a file of the archive.
    const fs::path folder = path.parent_path();
    for (int attempt = 0;; ++attempt) {
        const fs::path temporary = folder / (".%zp-" + std::to_string(temporaryCount++) + ".tmp");
        const TemporaryWrite result = WriteThroughTemporary(temporary, path, data, size, attempt < 100, error);
        if (result != TemporaryWrite::NameTaken)
            return result == TemporaryWrite::Done;
    }
}

bool MakeFolderInside(const fs::path &top, const std::u16string &relative, std::string *error)
{
    fs::path current = top;
    for (const std::u16string &part : RelativePathParts(relative)) {
        current /= PartPath(part);
#if defined(_WIN32)
        const std::wstring name = LongPath(current);
        if (CreateDirectoryW(name.c_str(), nullptr))
            continue;
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            *error = LastSystemError();
            return false;
        }
        bool missing = false;
        if (!CheckFolder(name, &missing, error))
            return false;
#else
        if (mkdir(current.c_str(), 0777) == 0)
            continue;
        if (errno != EEXIST) {
            *error = LastSystemError();
            return false;
        }
        bool missing = false;
        if (!CheckFolder(current, &missing, error))
            return false;
#endif
    }
    return true;
}

namespace {

// Every folder on the way to the last of parts is a real folder (no link);
// *last is the path of that last part.
bool CheckFoldersOnTheWay(const fs::path &top, const std::vector<std::u16string> &parts, fs::path *last,
                          bool *missing, std::string *error)
{
    fs::path current = top;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        current /= PartPath(parts[i]);
#if defined(_WIN32)
        if (!CheckFolder(LongPath(current), missing, error))
            return false;
#else
        if (!CheckFolder(current, missing, error))
            return false;
#endif
    }
    *last = current / PartPath(parts.back());
    return true;
}

#if defined(_WIN32)

// The whole of a plain file (no link, no folder) of at most 4 GiB.
bool ReadPlainFile(const fs::path &path, std::vector<uint8_t> *bytes, bool *missing, std::string *error)
{
    const HANDLE file = CreateFileW(LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        *missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
        *error = LastSystemError();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    bool good = GetFileInformationByHandle(file, &information) != 0;
    if (good && (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        *error = "not a plain file (a link or a folder)";
        CloseHandle(file);
        return false;
    }
    const uint64_t size = (uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
    if (good && size > kLargestArchive) {
        *error = "over 4 GiB";
        CloseHandle(file);
        return false;
    }
    bytes->resize(static_cast<size_t>(size));
    size_t done = 0;
    while (good && done < bytes->size()) {
        DWORD got = 0;
        const DWORD chunk = static_cast<DWORD>(bytes->size() - done > (1u << 30) ? (1u << 30) : bytes->size() - done);
        good = ReadFile(file, bytes->data() + done, chunk, &got, nullptr) && got != 0;
        done += got;
    }
    if (!good)
        *error = LastSystemError();
    CloseHandle(file);
    return good;
}

#else

// The whole of a plain file (no symbolic link) of at most 4 GiB.
bool ReadPlainFile(const fs::path &path, std::vector<uint8_t> *bytes, bool *missing, std::string *error)
{
    const int file = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0) {
        *missing = errno == ENOENT;
        *error = errno == ELOOP ? "a symbolic link, not a file" : LastSystemError();
        return false;
    }
    struct stat status;
    if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
        *error = "not a plain file";
        close(file);
        return false;
    }
    if (static_cast<uint64_t>(status.st_size) > kLargestArchive) {
        *error = "over 4 GiB";
        close(file);
        return false;
    }
    bytes->resize(static_cast<size_t>(status.st_size));
    size_t done = 0;
    while (done < bytes->size()) {
        const ssize_t got = read(file, bytes->data() + done, bytes->size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            *error = got == 0 ? "the file shrank while it was read" : LastSystemError();
            close(file);
            return false;
        }
        done += static_cast<size_t>(got);
    }
    close(file);
    return true;
}

#endif

}  // namespace

bool ReadFileInside(const fs::path &top, const std::u16string &relative, std::vector<uint8_t> *bytes,
                    bool *missing, std::string *error)
{
    *missing = false;
    if (!IsPlainRelativePath(relative)) {
        *error = "not a path inside the folder";
        return false;
    }
    fs::path path;
    return CheckFoldersOnTheWay(top, RelativePathParts(relative), &path, missing, error) &&
           ReadPlainFile(path, bytes, missing, error);
}

bool ReadWholeFile(const fs::path &path, std::vector<uint8_t> *bytes, std::string *error)
{
    std::error_code code;
    const uintmax_t size = fs::file_size(path, code);
    if (code) {
        *error = code.message();
        return false;
    }
    FILE *file = nullptr;
#if defined(_WIN32)
    file = _wfopen(LongPath(path).c_str(), L"rb");
#else
    file = std::fopen(path.c_str(), "rb");
#endif
    if (file == nullptr) {
        *error = LastSystemError();
        return false;
    }
    bytes->resize(static_cast<size_t>(size));
    const bool read = std::fread(bytes->data(), 1, bytes->size(), file) == bytes->size();
    std::fclose(file);
    if (!read)
        *error = "cannot read it whole";
    return read;
}
