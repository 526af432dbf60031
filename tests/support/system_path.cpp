#include "tests/support/system_path.h"

std::string SystemPath(const std::string &path)
{
#if defined(_WIN32)
    if (!path.empty() && path[0] == '/') {
        std::string windows = "Z:" + path;
        for (char &c : windows)
            if (c == '/')
                c = '\\';
        return windows;
    }
#endif
    return path;
}
