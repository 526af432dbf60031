/*
 * Joins a mapped path to a real folder as text, without asking the file system: UTF-8 on Linux,
 * backslashes for slashes on Windows.
 */
#include "roundtrip/folder/folder_paths.h"

#include "roundtrip/text/utf_strings.h"

std::filesystem::path PathInFolder(const std::filesystem::path &folder, const std::u16string &mappedPath)
{
#if defined(_WIN32)
    std::wstring wide(mappedPath.begin(), mappedPath.end());
    for (wchar_t &unit : wide)
        unit = unit == L'/' ? L'\\' : unit;
    return folder / std::filesystem::path(wide);
#else
    return folder / std::filesystem::path(Utf8FromUtf16(mappedPath));
#endif
}
