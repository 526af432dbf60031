/*
 * Splits relative paths at '/' and checks that they are plain, the check working on the split
 * parts.
 */
#include "roundtrip/text/relative_paths.h"

std::vector<std::u16string> RelativePathParts(const std::u16string &relative)
{
    std::vector<std::u16string> parts;
    size_t start = 0;
    // Runs one past the end so that the last part is pushed too: "a/" gives "a" and "".
    for (size_t i = 0; i <= relative.size(); ++i) {
        if (i < relative.size() && relative[i] != u'/')
            continue;
        parts.push_back(relative.substr(start, i - start));
        start = i + 1;
    }
    return parts;
}

bool IsPlainRelativePath(const std::u16string &relative)
{
    if (relative.empty() || relative.find(u'\\') != std::u16string::npos || relative.find(u':') != std::u16string::npos ||
        relative.find(u'\0') != std::u16string::npos)
        return false;
    // A leading '/' shows up as an empty first part.
    for (const std::u16string &part : RelativePathParts(relative))
        if (part.empty() || part == u"." || part == u"..")
            return false;
    return true;
}
