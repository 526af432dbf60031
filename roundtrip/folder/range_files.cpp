#include "roundtrip/folder/range_files.h"

#include <atomic>
#include <cerrno>
#include <chrono>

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

#include "roundtrip/folder/output_files.h"

namespace {

std::atomic<uint64_t> outputCount{0};

// A name no entry's file has (a '%' not followed by "25"), unlikely to be
// taken by another run writing into the same folder at once.
fs::path TemporaryBeside(const fs::path &path)
{
    const auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return path.parent_path() /
           (".%zp-archive-" + std::to_string(now % 1000000007u) + "-" + std::to_string(outputCount++) + ".tmp");
}

}  // namespace

RangeFile::~RangeFile() { Close(); }

RangeFile::RangeFile(RangeFile &&other) noexcept { *this = std::move(other); }

#if defined(_WIN32)

RangeFile &RangeFile::operator=(RangeFile &&other) noexcept
{
    if (this != &other) {
        Close();
        handle_ = other.handle_;
        lock_ = std::move(other.lock_);
        size_ = other.size_;
        other.handle_ = nullptr;
    }
    return *this;
}

void RangeFile::Close()
{
    if (handle_ != nullptr)
        CloseHandle(handle_);
    handle_ = nullptr;
}

bool RangeFile::Open(const fs::path &path, std::string *error)
{
    Close();
    const HANDLE file = CreateFileW(LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = LastSystemError();
        return false;
    }
    handle_ = file;
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file, &information)) {
        *error = LastSystemError();
        return false;
    }
    if ((information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        *error = "not a plain file (a link or a folder)";
        return false;
    }
    size_ = (uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
    lock_ = std::make_unique<std::mutex>();
    return true;
}

bool RangeFile::Read(uint64_t offset, size_t size, uint8_t *into, std::string *error) const
{
    const std::lock_guard<std::mutex> hold(*lock_);
    while (size > 0) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD got = 0;
        if (!ReadFile(handle_, into, chunk, &got, &at) || got == 0) {
            *error = got == 0 && GetLastError() == ERROR_HANDLE_EOF ? "the file is shorter than it was"
                                                                    : LastSystemError();
            return false;
        }
        into += got;
        offset += got;
        size -= got;
    }
    return true;
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard()
{
    if (handle_ != nullptr)
        CloseHandle(handle_);
    handle_ = nullptr;
    if (!temporary_.empty())
        DeleteFileW(LongPath(temporary_).c_str());
    temporary_.clear();
}

bool OutputFile::Create(const fs::path &path, std::string *error)
{
    path_ = path;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path temporary = TemporaryBeside(path);
        const HANDLE file = CreateFileW(LongPath(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            handle_ = file;
            temporary_ = temporary;
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    *error = LastSystemError();
    return false;
}

bool OutputFile::Write(const uint8_t *data, size_t size, std::string *error)
{
    while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(handle_, data, chunk, &written, nullptr) || written == 0) {
            *error = LastSystemError();
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool OutputFile::Commit(std::string *error)
{
    const bool closed = CloseHandle(handle_) != 0;
    handle_ = nullptr;
    if (!closed || !MoveFileExW(LongPath(temporary_).c_str(), LongPath(path_).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        *error = LastSystemError();
        Discard();
        return false;
    }
    temporary_.clear();
    return true;
}

#else

RangeFile &RangeFile::operator=(RangeFile &&other) noexcept
{
    if (this != &other) {
        Close();
        descriptor_ = other.descriptor_;
        size_ = other.size_;
        other.descriptor_ = -1;
    }
    return *this;
}

void RangeFile::Close()
{
    if (descriptor_ >= 0)
        close(descriptor_);
    descriptor_ = -1;
}

bool RangeFile::Open(const fs::path &path, std::string *error)
{
    Close();
    descriptor_ = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor_ < 0) {
        *error = errno == ELOOP ? "a symbolic link, not a file" : LastSystemError();
        return false;
    }
    struct stat status;
    if (fstat(descriptor_, &status) != 0 || !S_ISREG(status.st_mode)) {
        *error = "not a plain file";
        return false;
    }
    size_ = static_cast<uint64_t>(status.st_size);
    return true;
}

bool RangeFile::Read(uint64_t offset, size_t size, uint8_t *into, std::string *error) const
{
    while (size > 0) {
        const ssize_t got = pread(descriptor_, into, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            *error = got == 0 ? "the file is shorter than it was" : LastSystemError();
            return false;
        }
        into += got;
        offset += static_cast<uint64_t>(got);
        size -= static_cast<size_t>(got);
    }
    return true;
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard()
{
    if (descriptor_ >= 0)
        close(descriptor_);
    descriptor_ = -1;
    if (!temporary_.empty())
        unlink(temporary_.c_str());
    temporary_.clear();
}

bool OutputFile::Create(const fs::path &path, std::string *error)
{
    path_ = path;
#if defined(O_TMPFILE)
    // Unnamed until whole, where the file system can: nothing to clean up
    // if the process dies.
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    descriptor_ = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (descriptor_ >= 0)
        return true;
#endif
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path temporary = TemporaryBeside(path);
        descriptor_ = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor_ >= 0) {
            temporary_ = temporary;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    *error = LastSystemError();
    return false;
}

bool OutputFile::Write(const uint8_t *data, size_t size, std::string *error)
{
    while (size > 0) {
        const ssize_t written = write(descriptor_, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            *error = written == 0 ? std::string("no space left") : LastSystemError();
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool OutputFile::Commit(std::string *error)
{
    if (temporary_.empty()) {
        // The unnamed file gets a temporary name first, so that it can
        // replace a file already under the final name in one rename.
        const std::string self = "/proc/self/fd/" + std::to_string(descriptor_);
        for (int attempt = 0; attempt < 100 && temporary_.empty(); ++attempt) {
            const fs::path temporary = TemporaryBeside(path_);
            if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0)
                temporary_ = temporary;
            else if (errno != EEXIST)
                break;
        }
        if (temporary_.empty()) {
            *error = LastSystemError();
            Discard();
            return false;
        }
    }
    const bool closed = close(descriptor_) == 0;
    descriptor_ = -1;
    if (!closed || rename(temporary_.c_str(), path_.c_str()) != 0) {
        *error = LastSystemError();
        Discard();
        return false;
    }
    temporary_.clear();
    return true;
}

#endif
