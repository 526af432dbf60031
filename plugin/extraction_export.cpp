// GetFile, in the ANSI and the wide form: one entry's bytes for the host,
// in memory.

#include "archive/archive_file.h"
#include "archive/extraction.h"
#include "plugin/entry_position.h"
#include "plugin/zelpine.h"

namespace {

template <typename Char>
int32_t DeliverEntry(const Char *src, SpiLongPtr len, SpiHandle *dest, uint32_t flag)
{
    // Only a file as input and memory as output are provided; the progress
    // callback is never called.
    if ((flag & SPI_FLAG_INPUT_IN_MEMORY) != 0 || (flag & SPI_FLAG_OUTPUT_TO_MEMORY) == 0 ||
        dest == nullptr)
        return SPI_NO_FUNCTION;
    // A len outside the positions' range names no entry, once the directory
    // has been made sure of as for any other.
    uint32_t position = 0;
    const bool inRange = EntryPositionOfLen(len, &position);
    ArchiveFile file(src);
    return ExtractEntry(&file, inRange ? &position : nullptr, dest);
}

}  // namespace

extern "C" int32_t SPI_CALL GetFile(const char *src, SpiLongPtr len, SpiHandle *dest, uint32_t flag,
                                    SpiProgressCallback /*prgressCallback*/, SpiLongPtr /*lData*/)
{
    return DeliverEntry(src, len, dest, flag);
}

extern "C" int32_t SPI_CALL GetFileW(const WCHAR *src, SpiLongPtr len, SpiHandle *dest, uint32_t flag,
                                     SpiProgressCallback /*prgressCallback*/, SpiLongPtr /*lData*/)
{
    return DeliverEntry(src, len, dest, flag);
}
