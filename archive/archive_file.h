// Reading an archive file the way every part of the module does: opened by
// path for reading, shared with other readers, with the random-access hint;
// positioned with the full unsigned 32-bit range; read only in whole.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// True when the file position is now exactly position.
bool SeekArchiveFile(HANDLE file, uint32_t position);

// True when all size bytes were delivered.
bool ReadArchiveFile(HANDLE file, void *buffer, uint32_t size);

// A path as the host passed it: ANSI bytes or UTF-16 units, NUL-terminated.
// Exactly one of the two is set, or neither for a null path.
struct ArchivePath {
    const char *ansi;
    const WCHAR *wide;
};

// What a walk of a directory found: its entries, where it ends, and the
// file's size (the low 32 bits, as GetFileSize gives them).
struct DirectoryShape {
    uint32_t entryCount;  // 0: not walked
    uint32_t directoryEnd;
    uint32_t fileSize;
};

// The archive file of one export call: opened when a step first needs it,
// by the path the host passed, and then shared by every later step of the
// call (the recognition walk, the directory load, the extraction); closed
// when the call is done.
class ArchiveFile {
public:
    explicit ArchiveFile(const char *path) : path_{path, nullptr} {}
    explicit ArchiveFile(const WCHAR *path) : path_{nullptr, path} {}
    ~ArchiveFile() { Close(); }
    ArchiveFile(const ArchiveFile &) = delete;
    ArchiveFile &operator=(const ArchiveFile &) = delete;

    const ArchivePath &Path() const { return path_; }

    // The open file, opened now if it is not yet; INVALID_HANDLE_VALUE when
    // it cannot be opened (a null path is such a path).
    HANDLE Open();
    void Close();

    // What the recognition walk of this call found, if it walked the file:
    // a load starts from it.
    DirectoryShape walked{};

private:
    ArchivePath path_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};
