// Reading an archive file the way every part of the module does: opened by
// path for reading, shared with other readers, with the random-access hint;
// positioned with the full unsigned 32-bit range; read only in whole.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// INVALID_HANDLE_VALUE when the file cannot be opened; a null path is such a path.
HANDLE OpenArchiveFile(const char *path);

// True when the file position is now exactly position.
bool SeekArchiveFile(HANDLE file, uint32_t position);

// True when all size bytes were delivered.
bool ReadArchiveFile(HANDLE file, void *buffer, uint32_t size);

// Closes the file it holds when it goes out of scope.
class ScopedArchiveFile {
public:
    explicit ScopedArchiveFile(HANDLE file = INVALID_HANDLE_VALUE) : file_(file) {}
    ~ScopedArchiveFile() { Close(); }
    ScopedArchiveFile(const ScopedArchiveFile &) = delete;
    ScopedArchiveFile &operator=(const ScopedArchiveFile &) = delete;

    bool Open(const char *path)
    {
        Close();
        file_ = OpenArchiveFile(path);
        return IsOpen();
    }
    bool IsOpen() const { return file_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return file_; }
    void Close()
    {
        if (file_ != INVALID_HANDLE_VALUE)
            CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE file_;
};
