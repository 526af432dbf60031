#include "archive/probe.h"

#include "base/byte_order.h"
#include "base/result_codes.h"

namespace {

// The directory is read this much at a time. On the stack: the walk runs on
// the host's threads without the cache lock and allocates nothing.
constexpr uint32_t kWalkWindowSize = 16 * 1024;

}  // namespace

int32_t StartDirectoryWalk(HANDLE file, uint8_t *buffer, uint32_t capacity, DirectoryWalk *walk)
{
    const DWORD fileSize = GetFileSize(file, nullptr);
    if (fileSize == INVALID_FILE_SIZE)
        return SPI_FILE_READ_ERROR;
    return StartWalkThrough(MakeFileWindow(file, buffer, capacity), fileSize, walk);
}

int32_t StartWalkThrough(FileWindow window, uint32_t fileSize, DirectoryWalk *walk)
{
    *walk = DirectoryWalk{window, fileSize, 0, 0, 0, 0};
    const uint8_t *lengthBytes = FileWindowBytes(&walk->window, 0, 4);
    if (lengthBytes == nullptr)
        return SPI_FILE_READ_ERROR;
    walk->directoryEnd = uint64_t{LoadU32(lengthBytes)} + kDirectoryStart;
    if (walk->directoryEnd >= fileSize)
        return SPI_UNKNOWN_FORMAT;  // the data must go on behind the directory
    walk->entryStart = kDirectoryStart;
    return SPI_SUCCESS;
}

int32_t WalkDirectory(HANDLE file, DirectoryShape *shape)
{
    uint8_t buffer[kWalkWindowSize];
    DirectoryWalk walk;
    const int32_t started = StartDirectoryWalk(file, buffer, sizeof buffer, &walk);
    if (started != SPI_SUCCESS)
        return started;
    int32_t failure = SPI_SUCCESS;
    WalkStep step;
    while ((step = NextDirectoryEntry(&walk, &failure)) == WalkStep::Entry) {
    }
    if (step == WalkStep::Failed)
        return failure;
    // The directory ends before the file does, so within 32 bits.
    *shape = DirectoryShape{walk.count, static_cast<uint32_t>(walk.directoryEnd), walk.fileSize};
    return SPI_SUCCESS;
}

int32_t ProbeArchive(ArchiveFile *file, uint32_t *entryCount)
{
    const HANDLE handle = file->Open();
    if (handle == INVALID_HANDLE_VALUE)
        return SPI_FILE_READ_ERROR;
    DirectoryShape shape;
    const int32_t result = WalkDirectory(handle, &shape);
    if (result != SPI_SUCCESS)
        return result;
    file->walked = shape;
    if (entryCount != nullptr)
        *entryCount = shape.entryCount;
    return SPI_SUCCESS;
}
