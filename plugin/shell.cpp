// GetPluginInfo and IsSupported, in the ANSI and the wide form: who the
// plug-in is, and whether a file is an archive of its kind. Neither touches
// the directory cache.

#include <cstring>

#include "archive/archive_file.h"
#include "archive/probe.h"
#include "platform/platform.h"
#include "plugin/plugin_info.h"
#include "plugin/zelpine.h"

namespace {

// Rows 2 and 3 are the only pattern and type-name pair; row 4 ends the host's questions.
constexpr const char *kPluginInfo[] = {
    "00AM",
    ZELPINE_DESCRIPTION,
    "*.dat",
    ZELPINE_TYPE_NAME,
};
constexpr uint32_t kPluginInfoRows = sizeof kPluginInfo / sizeof kPluginInfo[0];

}  // namespace

namespace {

// The row's string in buf, cut to room characters with the NUL; its length.
template <typename Char>
int32_t CopyPluginInfo(int32_t infono, Char *buf, int32_t buflen)
{
    const auto row = static_cast<uint32_t>(infono);
    const auto room = static_cast<uint32_t>(buflen);  // a negative size counts as very large
    if (row >= kPluginInfoRows || buf == nullptr || room == 0)
        return 0;
    const char *text = kPluginInfo[row];
    const auto length = static_cast<uint32_t>(lstrlenA(text));
    const uint32_t stored = room > length ? length + 1 : room;
    // The strings are ASCII: each byte is its own UTF-16 unit.
    for (uint32_t i = 0; i + 1 < stored; ++i)
        buf[i] = static_cast<Char>(static_cast<unsigned char>(text[i]));
    buf[stored - 1] = 0;
    return static_cast<int32_t>(stored - 1);
}

template <typename Char>
int32_t Recognise(const Char *filename)
{
    ArchiveFile file(filename);
    return ProbeArchive(&file, nullptr) == SPI_SUCCESS ? 1 : 0;
}

}  // namespace

extern "C" int32_t SPI_CALL GetPluginInfo(int32_t infono, char *buf, int32_t buflen)
{
    return CopyPluginInfo(infono, buf, buflen);
}

extern "C" int32_t SPI_CALL GetPluginInfoW(int32_t infono, WCHAR *buf, int32_t buflen)
{
    return CopyPluginInfo(infono, buf, buflen);
}

extern "C" int32_t SPI_CALL IsSupported(const char *filename, uintptr_t /*dw*/) { return Recognise(filename); }

extern "C" int32_t SPI_CALL IsSupportedW(const WCHAR *filename, uintptr_t /*dw*/) { return Recognise(filename); }
