#include "roundtrip/folder/output_files.h"

#include <cerrno>
#include <cstring>

#include "roundtrip/folder/folder_links.h"
#include "roundtrip/folder/system_headers.h"
#include "roundtrip/folder/temporary_file.h"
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

std::wstring WideLongPath(const fs::path &path) { return LongPath(path); }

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

bool WriteFileAtomically(const fs::path &path, const uint8_t *data, size_t size, std::string *error)
{
    TemporaryFile file;
    return file.Open(path, error) && file.Write(data, size, error) && file.Commit(error);
}

namespace {

// Makes one folder; one that is there already is checked by the caller.
bool MakeOneFolder(const fs::path &path, std::string *error)
{
#if defined(_WIN32)
    if (CreateDirectoryW(LongPath(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
        return true;
#else
    if (mkdir(path.c_str(), 0777) == 0 || errno == EEXIST)
        return true;
#endif
    *error = LastSystemError();
    return false;
}

}  // namespace

bool MakeFolderInside(const fs::path &top, const fs::path &relative, std::string *error)
{
    // Checked before and after: a part that is there must be a real folder,
    // and one made meanwhile by someone else as well.
    if (!CheckNoLinkOnTheWay(top, relative, PathEnd::Folder, error))
        return false;
    fs::path current = top;
    for (const fs::path &part : relative)
        if (!MakeOneFolder(current /= part, error))
            return false;
    return CheckNoLinkOnTheWay(top, relative, PathEnd::Folder, error);
}
