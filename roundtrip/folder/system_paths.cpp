#include "roundtrip/folder/system_paths.h"

#include <cerrno>
#include <cstring>

#include "roundtrip/folder/system_headers.h"
#include "roundtrip/text/utf_strings.h"

#if defined(_WIN32)

std::wstring LongPath(const fs::path &path)
{
    std::error_code ignored;
    std::wstring full = fs::absolute(path, ignored).wstring();
    for (wchar_t &unit : full)
        unit = unit == L'/' ? L'\\' : unit;
    if (full.rfind(L"\\\\?\\", 0) == 0)
        return full;
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

namespace {

// The system's words for code in the language asked, without the full stop
// and line end; empty when it has none in that language.
std::string SystemMessage(DWORD code, DWORD language)
{
    wchar_t text[512] = {};
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                        language, text, sizeof text / sizeof text[0], nullptr);
    std::string message = Utf8FromUtf16(std::u16string(text, text + length));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message;
}

}  // namespace

std::string LastSystemError()
{
    // In English where the system has it, so that a message reads the same
    // everywhere; else in the system's own language.
    const DWORD code = GetLastError();
    std::string message = SystemMessage(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (message.empty())
        message = SystemMessage(code, 0);
    return message.empty() ? "system error " + std::to_string(code) : message;
}

std::string ShownPath(const fs::path &path)
{
    const std::wstring wide = path.wstring();
    return Utf8FromUtf16(std::u16string(wide.begin(), wide.end()));
}

#else

std::string LastSystemError() { return std::strerror(errno); }

std::string ShownPath(const fs::path &path) { return path.string(); }

#endif

