#include "roundtrip/folder/temporary_file.h"

#include <atomic>
#include <cerrno>

#include "roundtrip/folder/system_headers.h"
#include "roundtrip/folder/system_paths.h"

namespace {

std::atomic<uint64_t> streamedCount{0};

// Temporary names begin ".%zp-", as WriteFileAtomically's do: no safe
// entry name has a '%' other than "%25", and repack passes them over.
std::filesystem::path TemporaryBeside(const std::filesystem::path &finalPath)
{
    return finalPath.parent_path() / (".%zp-s" + std::to_string(streamedCount++) + ".tmp");
}

}  // namespace

TemporaryFile::~TemporaryFile() { Discard(); }

TemporaryFile::TemporaryFile(TemporaryFile &&other) noexcept { *this = std::move(other); }

TemporaryFile &TemporaryFile::operator=(TemporaryFile &&other) noexcept
{
    if (this == &other)
        return *this;
    Discard();
    final_ = std::move(other.final_);
    temporary_ = std::move(other.temporary_);
    createdInPlace_ = other.createdInPlace_;
    written_ = other.written_;
#if defined(_WIN32)
    handle_ = other.handle_;
    other.handle_ = nullptr;
#else
    descriptor_ = other.descriptor_;
    folder_ = other.folder_;
    other.descriptor_ = -1;
#endif
    other.temporary_.clear();
    return *this;
}

#if defined(_WIN32)

bool TemporaryFile::IsOpen() const { return handle_ != nullptr; }

bool TemporaryFile::Open(const std::filesystem::path &finalPath, std::string *error)
{
    Discard();
    final_ = finalPath;
    createdInPlace_ = false;
    written_ = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary_ = TemporaryBeside(finalPath);
        const HANDLE file = CreateFileW(LongPath(temporary_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            handle_ = file;
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    *error = LastSystemError();
    temporary_.clear();
    return false;
}

bool TemporaryFile::Create(const std::filesystem::path &path, std::string *error)
{
    Discard();
    final_ = path;
    createdInPlace_ = true;
    written_ = 0;
    // CREATE_NEW fails on anything there, a reparse point included.
    const HANDLE file =
        CreateFileW(LongPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = LastSystemError();
        return false;
    }
    handle_ = file;
    temporary_ = path;
    return true;
}

bool TemporaryFile::Write(const void *data, size_t size, std::string *error)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD done = 0;
        if (!WriteFile(static_cast<HANDLE>(handle_), bytes, chunk, &done, nullptr) || done == 0) {
            *error = LastSystemError();
            return false;
        }
        bytes += done;
        size -= done;
        written_ += done;
    }
    return true;
}

bool TemporaryFile::WriteAt(uint64_t offset, const void *data, size_t size, std::string *error)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD done = 0;
        if (!WriteFile(static_cast<HANDLE>(handle_), bytes, chunk, &done, &at) || done == 0) {
            *error = LastSystemError();
            return false;
        }
        bytes += done;
        size -= done;
        offset += done;
    }
    // Writing at an offset moved the file pointer: appends go on at the end.
    LARGE_INTEGER zero{};
    SetFilePointerEx(static_cast<HANDLE>(handle_), zero, nullptr, FILE_END);
    return true;
}

bool TemporaryFile::Commit(std::string *error)
{
    const BOOL closed = CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
    if (!closed || (!createdInPlace_ &&
                    !MoveFileExW(LongPath(temporary_).c_str(), LongPath(final_).c_str(), MOVEFILE_REPLACE_EXISTING))) {
        *error = LastSystemError();
        Discard();
        return false;
    }
    temporary_.clear();
    return true;
}

void TemporaryFile::Discard()
{
    if (handle_ != nullptr)
        CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
    if (!temporary_.empty())
        DeleteFileW(LongPath(temporary_).c_str());
    temporary_.clear();
}

#else

bool TemporaryFile::IsOpen() const { return descriptor_ >= 0; }

bool TemporaryFile::Open(const std::filesystem::path &finalPath, std::string *error)
{
    Discard();
    final_ = finalPath;
    createdInPlace_ = false;
    folder_ = AT_FDCWD;
    written_ = 0;
    const std::filesystem::path folder = finalPath.parent_path().empty() ? "." : finalPath.parent_path();
#if defined(O_TMPFILE)
    // Unnamed until it is whole: nothing to remove if the process dies.
    descriptor_ = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (descriptor_ >= 0)
        return true;
#endif
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary_ = TemporaryBeside(finalPath);
        descriptor_ = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor_ >= 0)
            return true;
        if (errno != EEXIST)
            break;
    }
    *error = LastSystemError();
    temporary_.clear();
    return false;
}

bool TemporaryFile::Create(const std::filesystem::path &path, std::string *error, int folder)
{
    Discard();
    final_ = path;
    createdInPlace_ = true;
    folder_ = folder;
    written_ = 0;
    // O_EXCL fails on anything there, a link included, which it never follows.
    descriptor_ = openat(folder, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor_ < 0) {
        *error = LastSystemError();
        return false;
    }
    temporary_ = path;
    return true;
}

namespace {

// Writes all of data through writePiece (write, or pwrite at the offset of
// the bytes not written yet): a short write goes on, an interrupted one is
// tried again. *done counts what went out, failed or not.
template <typename WritePiece>
bool WriteWhole(const void *data, size_t size, WritePiece writePiece, uint64_t *done, std::string *error)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    while (size > 0) {
        const ssize_t piece = writePiece(bytes, size, *done);
        if (piece < 0 && errno == EINTR)
            continue;
        if (piece <= 0) {
            if (piece == 0)
                errno = ENOSPC;
            *error = LastSystemError();
            return false;
        }
        bytes += piece;
        size -= static_cast<size_t>(piece);
        *done += static_cast<uint64_t>(piece);
    }
    return true;
}

}  // namespace

bool TemporaryFile::Write(const void *data, size_t size, std::string *error)
{
    const int descriptor = descriptor_;
    return WriteWhole(
        data, size, [descriptor](const uint8_t *bytes, size_t count, uint64_t) { return write(descriptor, bytes, count); },
        &written_, error);
}

bool TemporaryFile::WriteAt(uint64_t offset, const void *data, size_t size, std::string *error)
{
    const int descriptor = descriptor_;
    uint64_t done = 0;
    return WriteWhole(
        data, size,
        [descriptor, offset](const uint8_t *bytes, size_t count, uint64_t before) {
            return pwrite(descriptor, bytes, count, static_cast<off_t>(offset + before));
        },
        &done, error);
}

namespace {

// Gives the unnamed file open as descriptor the name path: by the
// descriptor itself, where the kernel lets the file's opener do that (no
// walk through /proc: small files are made a sixth faster); else through
// /proc. False with errno set.
bool LinkUnnamed(int descriptor, const std::filesystem::path &path)
{
    static std::atomic<bool> byProcOnly{false};
    if (!byProcOnly.load(std::memory_order_relaxed)) {
        if (linkat(descriptor, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0)
            return true;
        if (errno != ENOENT && errno != EPERM)
            return false;
    }
    const int refusal = errno;
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return false;
    // The kernel refused the descriptor alone (before Linux 6.10, without
    // the capability): /proc from now on.
    if (refusal == ENOENT || refusal == EPERM)
        byProcOnly.store(true, std::memory_order_relaxed);
    return true;
}

}  // namespace

bool TemporaryFile::Commit(std::string *error)
{
    // An unnamed file is linked under its name where nothing has it, or
    // else under a temporary name; the file is closed before it replaces
    // anything, so that a failed close leaves what was there. One made in
    // place is only closed.
    bool linkedAsFinal = createdInPlace_;
    if (temporary_.empty()) {
        linkedAsFinal = LinkUnnamed(descriptor_, final_);
        for (int attempt = 0; !linkedAsFinal && errno == EEXIST && attempt < 100; ++attempt) {
            temporary_ = TemporaryBeside(final_);
            if (LinkUnnamed(descriptor_, temporary_))
                break;
            temporary_.clear();
        }
        if (!linkedAsFinal && temporary_.empty()) {
            *error = LastSystemError();
            Discard();
            return false;
        }
    }
    const bool closed = close(descriptor_) == 0;
    descriptor_ = -1;
    if (closed && (linkedAsFinal || rename(temporary_.c_str(), final_.c_str()) == 0)) {
        temporary_.clear();
        return true;
    }
    *error = LastSystemError();
    if (linkedAsFinal && !createdInPlace_)
        unlink(final_.c_str());  // one made in place is temporary_, which Discard removes
    Discard();
    return false;
}

void TemporaryFile::Discard()
{
    if (descriptor_ >= 0)
        close(descriptor_);
    descriptor_ = -1;
    if (!temporary_.empty())
        unlinkat(folder_, temporary_.c_str(), 0);
    temporary_.clear();
}

#endif
