// GetArchiveInfo and GetFileInfo, in the ANSI and the wide form: an
// archive's directory for the host.

#include "archive/archive_file.h"
#include "archive/directory_cache.h"
#include "archive/probe.h"
#include "plugin/records.h"
#include "plugin/zelpine.h"

namespace {

template <typename Char>
int32_t ListArchive(const Char *buf, uint32_t flag, SpiHandle *lphInf, const RecordForm &form)
{
    if ((flag & SPI_FLAG_INPUT_IN_MEMORY) != 0 || lphInf == nullptr)
        return SPI_NO_FUNCTION;
    // Every call walks the file, also when its directory is cached; any
    // failure of the walk means the file is no archive of this kind. The
    // load, when there is one, reads through the same open file.
    ArchiveFile file(buf);
    if (ProbeArchive(&file, nullptr) != SPI_SUCCESS)
        return SPI_UNKNOWN_FORMAT;
    return BuildArchiveInfo(&file, form, lphInf);
}

}  // namespace

extern "C" int32_t SPI_CALL GetArchiveInfo(const char *buf, SpiLongPtr /*len*/, uint32_t flag,
                                           SpiHandle *lphInf)
{
    return ListArchive(buf, flag, lphInf, kFileInfoForm);
}

extern "C" int32_t SPI_CALL GetArchiveInfoW(const WCHAR *buf, SpiLongPtr /*len*/, uint32_t flag,
                                            SpiHandle *lphInf)
{
    return ListArchive(buf, flag, lphInf, kFileInfoWForm);
}

extern "C" int32_t SPI_CALL GetFileInfo(const char *buf, SpiLongPtr /*len*/, const char *filename,
                                        uint32_t flag, fileInfo *lpInfo)
{
    if ((flag & SPI_FLAG_INPUT_IN_MEMORY) != 0 || lpInfo == nullptr)
        return SPI_NO_FUNCTION;
    ArchiveFile file(buf);
    return FindEntryByName(&file, filename, (flag & SPI_FLAG_IGNORE_CASE) != 0, kFileInfoForm, lpInfo);
}

extern "C" int32_t SPI_CALL GetFileInfoW(const WCHAR *buf, SpiLongPtr /*len*/, const WCHAR *filename,
                                         uint32_t flag, fileInfoW *lpInfo)
{
    if ((flag & SPI_FLAG_INPUT_IN_MEMORY) != 0 || lpInfo == nullptr)
        return SPI_NO_FUNCTION;
    ArchiveFile file(buf);
    return FindEntryByWideName(&file, filename, (flag & SPI_FLAG_IGNORE_CASE) != 0, kFileInfoWForm, lpInfo);
}
