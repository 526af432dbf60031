/*
 * Keeps one plain file open and reads ranges of it by offset, through a handle on Windows and a
 * descriptor elsewhere. Open checks the file through what it has just opened, not by name, so the
 * check and the later reads concern the same file even if the name changes hands. A failed Open
 * may leave the handle held until Close runs, from the next Open, a move onto the object or the
 * destructor. Read needs an Open that succeeded.
 */
#include "roundtrip/folder/range_files.h"

#include <cerrno>

#include "roundtrip/folder/output_files.h"
#include "roundtrip/folder/system_headers.h"

RangeFile::~RangeFile() { Close(); }

// The members' defaults mark the new object as closed, so the Close inside the assignment finds
// nothing to do.
RangeFile::RangeFile(RangeFile &&other) noexcept { *this = std::move(other); }

#if defined(_WIN32)

RangeFile &RangeFile::operator=(RangeFile &&other) noexcept
{
    if (this != &other) {
        Close();
        handle_ = other.handle_;
        lock_ = std::move(other.lock_);
        size_ = other.size_;
        // Emptied so that the other object's destructor does not close the handle a second time.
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

bool RangeFile::Open(const fs::path &path, std::string *error, bool followLink)
{
    Close();
    // With FILE_FLAG_OPEN_REPARSE_POINT the link itself is opened, and the attribute check below
    // can see and refuse it.
    const DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE file =
        CreateFileW(LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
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
        // size may be wider than a DWORD: 5 GiB cast straight to 32 bits would become 1 GiB. In
        // pieces of at most 1 GiB nothing is cut off.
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
    // 0 is a valid descriptor, so -1 stands for closed.
    if (descriptor_ >= 0)
        close(descriptor_);
    descriptor_ = -1;
}

bool RangeFile::Open(const fs::path &path, std::string *error, bool followLink)
{
    Close();
    // Not blocking: a pipe put in place of the file must not make open wait.
    descriptor_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (followLink ? 0 : O_NOFOLLOW));
    if (descriptor_ < 0) {
        *error = errno == ELOOP && !followLink ? "a symbolic link, not a file" : LastSystemError();
        return false;
    }
    struct stat status;
    // Opening for reading also succeeds on a folder or a pipe, so the kind is checked here.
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
        // A read may bring less than asked: 60 of 100 bytes leaves 40 to read, 60 further on.
        into += got;
        offset += static_cast<uint64_t>(got);
        size -= static_cast<size_t>(got);
    }
    return true;
}

#endif
