/*
 * Converts test paths to the forms the system and the wide exports take, and checks the ANSI code
 * page. Outside Windows, SystemPath changes nothing and SystemCodePageIs is always true, while
 * WidePathOf decodes UTF-8 itself instead of asking the system.
 */
#include "tests/support/system_path.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

std::string SystemPath(const std::string &path)
{
#if defined(_WIN32)
    if (!path.empty() && path[0] == '/') {
        // Wine maps Z: to the root folder by default, so /tmp/a.dat becomes Z:\tmp\a.dat.
        std::string windows = "Z:" + path;
        for (char &c : windows)
            if (c == '/')
                c = '\\';
        return windows;
    }
#endif
    return path;
}

std::basic_string<SpiWideChar> WidePathOf(const std::string &path)
{
    std::basic_string<SpiWideChar> units;
#if defined(_WIN32)
    // MultiByteToWideChar fails on a length of 0, so an empty path must not reach it.
    if (path.empty())
        return units;
    // This call only measures. The length passed leaves out the NUL, so none is counted or
    // written.
    const int count = MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    units.resize(static_cast<size_t>(count > 0 ? count : 0));
    if (count <= 0 || MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), &units[0], count) != count)
        throw std::runtime_error("cannot convert the path " + path);
#else
    // Well-formed UTF-8 only: the scratch folders' paths and the tests' names.
    for (size_t i = 0; i < path.size();) {
        const auto lead = static_cast<uint8_t>(path[i]);
        // The bytes C3 A9 give length 2; the mask 0x1F leaves 3, and (3 << 6) | 0x29 is 0xE9. A
        // sequence cut short at the end makes at() throw.
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k)
            c = (c << 6) | (static_cast<uint8_t>(path.at(i + k)) & 0x3F);
        i += length;
        if (c >= 0x10000) {
            // Values beyond 16 bits become a surrogate pair: 0x1F600 gives D83D, then DE00.
            units += static_cast<SpiWideChar>(0xD800 + ((c - 0x10000) >> 10));
            units += static_cast<SpiWideChar>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            units += static_cast<SpiWideChar>(c);
        }
    }
#endif
    return units;
}

bool SystemCodePageIs(const char *number)
{
#if defined(_WIN32)
    const unsigned expected = static_cast<unsigned>(std::atoi(number));
    if (GetACP() != expected) {
        std::fprintf(stderr, "the system's ANSI code page is %u, not %u\n", GetACP(), expected);
        return false;
    }
#else
    (void)number;
#endif
    return true;
}
