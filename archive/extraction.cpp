#include "archive/extraction.h"

#include "archive/directory_cache.h"
#include "archive/outgoing_block.h"
#include "base/result_codes.h"
#include "image/bitmap.h"
#include "platform/fixed_block.h"

namespace {

// The blocks one extraction may hold; they are settled after the lock.
struct ExtractionBlocks {
    HGLOBAL output = nullptr;
    ScopedFixedBlock storedBytes;
    ScopedFixedBlock pixels;
};

// The stored bytes of an image entry, read whole, into its BMP file.
int32_t ConvertStoredBytes(HANDLE file, const DirectoryEntry &entry, uint8_t *output, ExtractionBlocks *blocks)
{
    if (!blocks->storedBytes.Allocate(entry.storedSize))
        return SPI_NO_MEMORY;
    if (!ReadArchiveFile(file, blocks->storedBytes.Get(), entry.storedSize))
        return SPI_FILE_READ_ERROR;
    // The directory was read from the file as it was then: the layout must
    // still lie within the stored bytes and make a BMP of the listed size.
    IpfLayout layout;
    const int32_t result = ReadImageLayout(blocks->storedBytes.Get(), entry.storedSize, entry.deliveredSize, &layout);
    if (result != SPI_SUCCESS)
        return result;
    if (IpfPixelCount(layout) != 0 && !blocks->pixels.Allocate(IpfPixelCount(layout)))
        return SPI_NO_MEMORY;
    return ConvertImageEntry(blocks->storedBytes.Get(), entry.storedSize, layout, blocks->pixels.Get(), output);
}

// Everything that needs the cache: the lookup, the reads and the conversion.
int32_t ExtractUnderLock(ArchiveFile *file, const uint32_t *position, ExtractionBlocks *blocks)
    EXCLUDES(cacheLock)
{
    CacheLockHold hold;
    int32_t result = EnsureDirectory(file);
    if (result != SPI_SUCCESS)
        return result;
    if (position == nullptr)
        return SPI_UNKNOWN_FORMAT;
    DirectoryEntry entry;
    result = FindEntryByPosition(*position, &entry);
    if (result != SPI_SUCCESS)
        return result;

    blocks->output = GlobalAlloc(GMEM_MOVEABLE, entry.deliveredSize);
    if (blocks->output == nullptr)
        return SPI_NO_MEMORY;
    auto *output = static_cast<uint8_t *>(GlobalLock(blocks->output));
    if (output == nullptr)
        return SPI_NO_MEMORY;  // also every block of zero bytes

    const HANDLE handle = file->Open();
    if (handle == INVALID_HANDLE_VALUE || !SeekArchiveFile(handle, *position))
        return SPI_FILE_READ_ERROR;
    if (!EntryConverts(entry))
        return ReadArchiveFile(handle, output, entry.deliveredSize) ? SPI_SUCCESS : SPI_FILE_READ_ERROR;
    return ConvertStoredBytes(handle, entry, output, blocks);
}

}  // namespace

int32_t ExtractEntry(ArchiveFile *file, const uint32_t *position, HGLOBAL *block)
{
    ExtractionBlocks blocks;
    const int32_t result = ExtractUnderLock(file, position, &blocks);
    // The lock is released; now the call's own resources.
    file->Close();
    SettleOutgoingBlock(blocks.output, result, block);
    return result;
}
