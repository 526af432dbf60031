#include "tools/pack/temporary_output.h"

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

#include "roundtrip/folder/output_files.h"

namespace {

constexpr size_t kBufferSize = size_t{4} << 20;
constexpr int kNameAttempts = 100;

std::atomic<uint64_t> temporaryCount{0};

// A name no entry's safe file name has (a '%' not followed by "25").
fs::path TemporaryName(const fs::path &path)
{
    return path.parent_path() / (".%zp-out-" + std::to_string(temporaryCount++) + ".tmp");
}

}  // namespace

TemporaryOutput::~TemporaryOutput() { Discard(); }

bool TemporaryOutput::Write(const uint8_t *data, size_t size, std::string *error)
{
    if (buffer_.size() + size > kBufferSize && !Flush(error))
        return false;
    if (size >= kBufferSize)
        return Append(data, size, error);  // straight from the caller's bytes
    buffer_.insert(buffer_.end(), data, data + size);
    return true;
}

bool TemporaryOutput::Flush(std::string *error)
{
    if (!buffer_.empty() && !Append(buffer_.data(), buffer_.size(), error))
        return false;
    buffer_.clear();
    return true;
}

#if defined(_WIN32)

namespace {

bool WriteAllAt(HANDLE file, const uint8_t *data, size_t size, const uint64_t *offset)
{
    uint64_t position = offset != nullptr ? *offset : 0;
    while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        if (!WriteFile(file, data, chunk, &written, offset != nullptr ? &at : nullptr) || written == 0)
            return false;
        data += written;
        size -= written;
        position += written;
    }
    return true;
}

}  // namespace

bool TemporaryOutput::Open(const fs::path &path, std::string *error)
{
    Discard();
    path_ = path;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const fs::path temporary = TemporaryName(path);
        const HANDLE file = CreateFileW(LongPath(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            handle_ = file;
            temporary_ = temporary;
            buffer_.reserve(kBufferSize);
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    *error = LastSystemError();
    return false;
}

bool TemporaryOutput::Append(const uint8_t *data, size_t size, std::string *error)
{
    if (WriteAllAt(static_cast<HANDLE>(handle_), data, size, nullptr))
        return true;
    *error = LastSystemError();
    return false;
}

bool TemporaryOutput::WriteAt(uint64_t offset, const uint8_t *data, size_t size, std::string *error)
{
    if (!Flush(error))
        return false;
    if (!WriteAllAt(static_cast<HANDLE>(handle_), data, size, &offset)) {
        *error = LastSystemError();
        return false;
    }
    // Writing at an offset moved the file pointer: appends go on at the end.
    LARGE_INTEGER zero{};
    SetFilePointerEx(static_cast<HANDLE>(handle_), zero, nullptr, FILE_END);
    return true;
}

bool TemporaryOutput::Commit(std::string *error)
{
    if (!Flush(error)) {
        Discard();
        return false;
    }
    const bool closed = CloseHandle(static_cast<HANDLE>(handle_)) != 0;
    handle_ = nullptr;
    if (!closed || !MoveFileExW(LongPath(temporary_).c_str(), LongPath(path_).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        *error = LastSystemError();
        Discard();
        return false;
    }
    temporary_.clear();
    return true;
}

void TemporaryOutput::Discard()
{
    if (handle_ != nullptr)
        CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
    if (!temporary_.empty())
        DeleteFileW(LongPath(temporary_).c_str());
    temporary_.clear();
    buffer_.clear();
}

#else

namespace {

bool WriteAllAt(int file, const uint8_t *data, size_t size, const uint64_t *offset)
{
    uint64_t position = offset != nullptr ? *offset : 0;
    while (size > 0) {
        const ssize_t written = offset != nullptr ? pwrite(file, data, size, static_cast<off_t>(position))
                                                  : write(file, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = ENOSPC;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
        position += static_cast<uint64_t>(written);
    }
    return true;
}

}  // namespace

bool TemporaryOutput::Open(const fs::path &path, std::string *error)
{
    Discard();
    path_ = path;
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
#if defined(O_TMPFILE)
    // Where the file system can, a file without a name until it is whole:
    // nothing is left behind even if the process is killed.
    descriptor_ = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (descriptor_ >= 0) {
        buffer_.reserve(kBufferSize);
        return true;
    }
#endif
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const fs::path temporary = TemporaryName(path);
        descriptor_ = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor_ >= 0) {
            temporary_ = temporary;
            buffer_.reserve(kBufferSize);
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    *error = LastSystemError();
    return false;
}

bool TemporaryOutput::Append(const uint8_t *data, size_t size, std::string *error)
{
    if (WriteAllAt(descriptor_, data, size, nullptr))
        return true;
    *error = LastSystemError();
    return false;
}

bool TemporaryOutput::WriteAt(uint64_t offset, const uint8_t *data, size_t size, std::string *error)
{
    if (!Flush(error))
        return false;
    if (!WriteAllAt(descriptor_, data, size, &offset)) {
        *error = LastSystemError();
        return false;
    }
    return true;
}

bool TemporaryOutput::Commit(std::string *error)
{
    if (!Flush(error)) {
        Discard();
        return false;
    }
    // An unnamed file gets a temporary name first: linking cannot replace
    // a file, renaming can.
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor_);
    for (int attempt = 0; temporary_.empty() && attempt < kNameAttempts; ++attempt) {
        const fs::path temporary = TemporaryName(path_);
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

void TemporaryOutput::Discard()
{
    if (descriptor_ >= 0)
        close(descriptor_);
    descriptor_ = -1;
    if (!temporary_.empty())
        unlink(temporary_.c_str());
    temporary_.clear();
    buffer_.clear();
}

#endif
