// GetFile: one entry's bytes for the host, in memory.

#include "archive/extraction.h"
#include "plugin/entry_position.h"
#include "plugin/zelpine.h"

extern "C" int32_t SPI_CALL GetFile(const char *src, SpiLongPtr len, SpiHandle *dest, uint32_t flag,
                                    SpiProgressCallback /*prgressCallback*/, SpiLongPtr /*lData*/)
{
    // Only a file as input and memory as output are provided; the progress
    // callback is never called.
    if ((flag & SPI_FLAG_INPUT_IN_MEMORY) != 0 || (flag & SPI_FLAG_OUTPUT_TO_MEMORY) == 0 ||
        dest == nullptr)
        return SPI_NO_FUNCTION;
    uint32_t position = 0;
    if (!EntryPositionOfLen(len, &position))
        return SPI_UNKNOWN_FORMAT;  // no record has it; the archive is not read
    return ExtractEntry(src, position, dest);
}
