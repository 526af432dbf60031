#include "archive/archive_file.h"

HANDLE ArchiveFile::Open()
{
    if (handle_ != INVALID_HANDLE_VALUE)
        return handle_;
    if (path_.ansi != nullptr)
        handle_ = CreateFileA(path_.ansi, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_RANDOM_ACCESS, nullptr);
    else if (path_.wide != nullptr)
        handle_ = CreateFileW(path_.wide, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_RANDOM_ACCESS, nullptr);
    return handle_;
}

void ArchiveFile::Close()
{
    if (handle_ != INVALID_HANDLE_VALUE)
        CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
}

bool SeekArchiveFile(HANDLE file, uint32_t position)
{
    // A high part of zero makes the low part an unsigned offset, so positions
    // from 2 GiB to 4 GiB are reachable.
    LONG high = 0;
    SetLastError(NO_ERROR);
    const DWORD low = SetFilePointer(file, static_cast<LONG>(position), &high, FILE_BEGIN);
    // INVALID_SET_FILE_POINTER is also the low part of a valid position.
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
        return false;
    return low == position && high == 0;
}

bool ReadArchiveFile(HANDLE file, void *buffer, uint32_t size)
{
    DWORD delivered = 0;
    ReadFile(file, buffer, size, &delivered, nullptr);
    return delivered == size;
}
