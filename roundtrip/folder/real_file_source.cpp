/*
 * Opens a real file as a ByteSource, with a RealFile class and an OpenFile function for Windows
 * and another pair for POSIX. OpenFile asks for the size once and hands the open file to RealFile,
 * which closes it when destroyed; before that, a failing step closes it itself. A failed open
 * gives a reason, a failed read just false. OpenStoredEntries passes the opened source on to
 * ReadStoredEntries.
 */
#include "roundtrip/folder/real_file_source.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

std::string CannotBeOpened(std::string reason)
{
    return reason.empty() ? "cannot be opened" : "cannot be opened: " + reason;
}

#if defined(_WIN32)
// The system's words for the last error, without the closing full stop.
std::string LastErrorText()
{
    // Fetched first, as later calls may replace the thread's last error.
    const DWORD code = GetLastError();
    char text[512] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, sizeof text, nullptr);
    // When FormatMessageA fails, length is 0 and the reason empty, and CannotBeOpened then leaves
    // out the colon.
    std::string reason(text, length);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
        reason.pop_back();
    return reason;
}

// Owns the handle; copies are deleted because two owners would close it twice.
class RealFile final : public ByteSource {
public:
    RealFile(HANDLE handle, uint64_t size) : handle_(handle), size_(size) {}
    ~RealFile() override { CloseHandle(handle_); }
    RealFile(const RealFile &) = delete;
    RealFile &operator=(const RealFile &) = delete;
    uint64_t Size() const override { return size_; }
    // Reads at a position need no file position and so no lock.
    bool ReadAt(uint64_t offset, uint32_t size, uint8_t *out) const override
    {
        while (size > 0) {
            OVERLAPPED at{};
            // The offset goes over in two halves: 0x100000010 becomes Offset 0x10 and OffsetHigh
            // 1.
            at.Offset = static_cast<DWORD>(offset);
            at.OffsetHigh = static_cast<DWORD>(offset >> 32);
            DWORD got = 0;
            // Nothing read means the end of the file. It has to count as a failure, or the loop
            // would ask for the same range forever.
            if (!ReadFile(handle_, out, size, &got, &at) || got == 0)
                return false;
            offset += got;
            out += got;
            size -= got;
        }
        return true;
    }

private:
    HANDLE handle_;
    uint64_t size_;
};

std::unique_ptr<const ByteSource> OpenFile(const std::filesystem::path &path, std::string *error)
{
    // Shared for reading only, as the module opens an archive.
    const HANDLE handle = CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_RANDOM_ACCESS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = CannotBeOpened(LastErrorText());
        return nullptr;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size)) {
        *error = CannotBeOpened(LastErrorText());
        // Closed after the message is made, since CloseHandle may change the last error.
        CloseHandle(handle);
        return nullptr;
    }
    return std::make_unique<RealFile>(handle, static_cast<uint64_t>(size.QuadPart));
}
#else
class RealFile final : public ByteSource {
public:
    RealFile(int descriptor, uint64_t size) : descriptor_(descriptor), size_(size) {}
    ~RealFile() override { close(descriptor_); }
    RealFile(const RealFile &) = delete;
    RealFile &operator=(const RealFile &) = delete;
    uint64_t Size() const override { return size_; }
    // Reads at a position need no file position and so no lock.
    bool ReadAt(uint64_t offset, uint32_t size, uint8_t *out) const override
    {
        while (size > 0) {
            const ssize_t got = pread(descriptor_, out, size, static_cast<off_t>(offset));
            // A signal interrupted the call before a byte was read, so the same range is asked for
            // again.
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            offset += static_cast<uint64_t>(got);
            out += got;
            size -= static_cast<uint32_t>(got);
        }
        return true;
    }

private:
    int descriptor_;
    uint64_t size_;
};

std::unique_ptr<const ByteSource> OpenFile(const std::filesystem::path &path, std::string *error)
{
    // A link is followed here, as there is no O_NOFOLLOW.
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        *error = CannotBeOpened(std::strerror(errno));
        return nullptr;
    }
    struct stat status {};
    // Opening a folder for reading succeeds, so it is refused here, and EISDIR is supplied because
    // no call has failed to set errno. status starts zeroed, so after a failed fstat it does not
    // look like a folder and errno is used.
    if (fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode)) {
        *error = CannotBeOpened(std::strerror(S_ISDIR(status.st_mode) ? EISDIR : errno));
        close(descriptor);
        return nullptr;
    }
    return std::make_unique<RealFile>(descriptor, static_cast<uint64_t>(status.st_size));
}
#endif

}  // namespace

std::unique_ptr<const ByteSource> OpenRealFile(const std::filesystem::path &path, std::string *error)
{
    return OpenFile(path, error);
}

bool OpenStoredEntries(const std::filesystem::path &path, StoredEntries *stored, std::string *error)
{
    std::unique_ptr<const ByteSource> source = OpenRealFile(path, error);
    // When the file did not open, ReadStoredEntries is not called and *error keeps the reason from
    // the opening. Otherwise the source is moved into it, and this function holds it no longer.
    return source != nullptr && ReadStoredEntries(std::move(source), stored, error);
}
