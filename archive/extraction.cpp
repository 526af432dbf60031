#include "archive/extraction.h"

#include "archive/archive_file.h"
#include "archive/directory_cache.h"
#include "archive/outgoing_block.h"
#include "image/bitmap.h"
#include "platform/fixed_block.h"
#include "plugin/zelpine.h"

namespace {

// Everything that needs the cache: the lookup, the reads and the conversion.
// The resources it acquires belong to the caller, which releases them after
// the lock.
int32_t ExtractUnderLock(const char *path, uint32_t position, HGLOBAL *output,
                         ScopedArchiveFile *file, ScopedFixedBlock *storedBytes)
{
    CacheLockHold hold;
    int32_t result = EnsureDirectory(path);
    if (result != SPI_SUCCESS)
        return result;
    uint32_t index = 0;
    result = FindEntryByPosition(position, &index);
    if (result != SPI_SUCCESS)
        return result;
    const fileInfo &entry = directoryCache.entries[index];
    const uint32_t storedSize = entry.compsize;
    const uint32_t deliveredSize = entry.filesize;

    *output = GlobalAlloc(GMEM_MOVEABLE, deliveredSize);
    if (*output == nullptr)
        return SPI_NO_MEMORY;
    auto *bytes = static_cast<uint8_t *>(GlobalLock(*output));
    if (bytes == nullptr)
        return SPI_NO_MEMORY;  // also every block of zero bytes

    if (!file->Open(path) || !SeekArchiveFile(file->Get(), position))
        return SPI_FILE_READ_ERROR;
    if (storedSize == deliveredSize)
        return ReadArchiveFile(file->Get(), bytes, deliveredSize) ? SPI_SUCCESS : SPI_FILE_READ_ERROR;

    if (!storedBytes->Allocate(storedSize))
        return SPI_NO_MEMORY;
    if (!ReadArchiveFile(file->Get(), storedBytes->Get(), storedSize))
        return SPI_FILE_READ_ERROR;
    return ConvertImageEntry(storedBytes->Get(), storedSize, bytes, deliveredSize);
}

}  // namespace

int32_t ExtractEntry(const char *path, uint32_t position, HGLOBAL *block)
{
    HGLOBAL output = nullptr;
    ScopedArchiveFile file;
    ScopedFixedBlock storedBytes;
    const int32_t result = ExtractUnderLock(path, position, &output, &file, &storedBytes);
    // The lock is released; now the call's own resources, in order.
    file.Close();
    SettleOutgoingBlock(output, result, block);
    storedBytes.Reset();
    return result;
}
