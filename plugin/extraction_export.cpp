// GetFile: one entry's bytes for the host, in memory.

#include "archive/archive_file.h"
#include "archive/extraction.h"
#include "plugin/zelpine.h"

extern "C" int32_t SPI_CALL GetFile(const char *src, int32_t len, SpiHandle *dest, uint32_t flag,
                                    SpiProgressCallback /*prgressCallback*/, int32_t /*lData*/)
{
    // Only a file as input and memory as output are provided; the progress
    // callback is never called.
    if ((flag & SPI_FLAG_INPUT_IN_MEMORY) != 0 || (flag & SPI_FLAG_OUTPUT_TO_MEMORY) == 0 ||
        dest == nullptr)
        return SPI_NO_FUNCTION;
    ArchiveFile file(src);
    return ExtractEntry(&file, static_cast<uint32_t>(len), dest);
}
