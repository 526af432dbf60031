#include "archive/probe.h"

#include "archive/archive_file.h"
#include "archive/file_window.h"
#include "base/byte_order.h"
#include "plugin/zelpine.h"

namespace {

// The directory is read this much at a time. On the stack: the walk runs on
// the host's threads without the cache lock and allocates nothing.
constexpr uint32_t kWalkWindowSize = 16 * 1024;

// Ends are computed in 64 bits: a directory length or entry size that would
// wrap 32-bit arithmetic runs past the directory end instead of leading the
// walk back to an entry already seen, so every walk ends.
int32_t WalkDirectory(HANDLE file, uint32_t *entryCount)
{
    const DWORD fileSize = GetFileSize(file, nullptr);
    if (fileSize == INVALID_FILE_SIZE)
        return SPI_FILE_READ_ERROR;

    uint8_t buffer[kWalkWindowSize];
    FileWindow window = MakeFileWindow(file, buffer, sizeof buffer);
    const uint8_t *lengthBytes = FileWindowBytes(&window, 0, 4);
    if (lengthBytes == nullptr)
        return SPI_FILE_READ_ERROR;
    const uint32_t directoryLength = LoadU32(lengthBytes);
    const uint64_t directoryEnd = uint64_t{directoryLength} + kDirectoryStart;
    if (directoryEnd >= fileSize)
        return SPI_UNKNOWN_FORMAT;  // the data must go on behind the directory

    uint64_t entryStart = kDirectoryStart;
    uint32_t count = 0;
    for (;;) {
        const uint8_t *sizeBytes = FileWindowBytes(&window, entryStart, 4);
        if (sizeBytes == nullptr)
            return SPI_FILE_READ_ERROR;
        const uint32_t entrySize = LoadU32(sizeBytes);
        if (entrySize == 0)
            return SPI_UNKNOWN_FORMAT;
        const uint64_t entryEnd = entryStart + entrySize;
        if (entryEnd > directoryEnd)
            return SPI_UNKNOWN_FORMAT;
        ++count;
        if (entryEnd == directoryEnd) {
            *entryCount = count;
            return SPI_SUCCESS;
        }
        entryStart = entryEnd;
    }
}

}  // namespace

int32_t ProbeArchive(const char *path, uint32_t *entryCount)
{
    ScopedArchiveFile file;
    if (!file.Open(path))
        return SPI_FILE_READ_ERROR;
    uint32_t count = 0;
    const int32_t result = WalkDirectory(file.Get(), &count);
    if (result == SPI_SUCCESS && entryCount != nullptr)
        *entryCount = count;
    return result;
}
