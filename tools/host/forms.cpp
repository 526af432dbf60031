#include "tools/host/forms.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "roundtrip/text/utf_strings.h"

AnsiForm::Name AnsiForm::NameOf(const HostContext &host, const Argument &argument)
{
#if defined(_WIN32)
    (void)host;
    return argument.ansi;
#else
    // Typed in UTF-8, stored in the archive's code page; a name that has no
    // spelling there is passed as its bytes, which may be what is stored.
    if (host.ansiNames && argument.unicode)
        if (const std::optional<std::string> spelled = ExactCodePageOfUtf16(*host.ansiNames, argument.units))
            return *spelled;
    return argument.ansi;
#endif
}

AnsiForm::Path AnsiForm::Inside(const HostContext &host, const Path &prefix, const std::u16string &fileName)
{
#if defined(_WIN32)
    // Every character beyond ASCII in a safe name came from the entry's name,
    // where it converted both ways; the rules add only ASCII.
    std::string bytes = prefix;
    for (const char16_t unit : fileName) {
        uint8_t spelled[2];
        const size_t count = unit < 0x80 || !host.ansiNames ? (spelled[0] = static_cast<uint8_t>(unit), 1)
                                                            : Utf16UnitToCodePage(*host.ansiNames, unit, spelled);
        bytes.append(reinterpret_cast<const char *>(spelled), count);
    }
    return bytes;
#else
    (void)host;
    return prefix + Utf8FromUtf16(fileName);
#endif
}

std::string WideForm::ModulePath(const PluginModule &module)
{
#if defined(_WIN32)
    wchar_t path[32768];
    const DWORD length = GetModuleFileNameW(static_cast<HMODULE>(module.library), path, 32768);
    return length > 0 && length < 32768 ? Shown(std::wstring(path, length)) : std::string();
#else
    return module.path;
#endif
}
