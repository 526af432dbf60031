/*
 * Asks the system what stands at each part of a path, without following links, so that a link is
 * refused before a caller opens or makes anything through it. Both public checks hand the answer
 * of WhatIsAt to Allowed, which decides and words the message. CheckNoLinkOnTheWay first turns
 * away a relative path that does not stay inside, before it asks about a part. An answer holds for
 * the moment of the call, as nothing is kept open afterwards.
 */
#include "roundtrip/folder/folder_links.h"

#include <cerrno>
#include <iterator>

#include "roundtrip/folder/system_paths.h"
#include "roundtrip/folder/system_headers.h"

namespace fs = std::filesystem;

namespace {

enum class PartIs { Missing, Folder, File, Link };

#if defined(_WIN32)
constexpr char kLinkIsRefused[] = " is a link (reparse point), which is never followed";

PartIs WhatIsAt(const fs::path &path)
{
    const DWORD attributes = GetFileAttributesW(LongPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return PartIs::Missing;  // or unreadable: the call that follows says why
    // Tested ahead of the directory bit: a junction carries both attributes and would otherwise
    // pass as a folder.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return PartIs::Link;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PartIs::Folder : PartIs::File;
}
#else
constexpr char kLinkIsRefused[] = " is a symbolic link, which is never followed";

PartIs WhatIsAt(const fs::path &path)
{
    struct stat status;
    if (lstat(path.c_str(), &status) != 0)
        return PartIs::Missing;  // or unreadable: the call that follows says why
    if (S_ISLNK(status.st_mode))
        return PartIs::Link;
    return S_ISDIR(status.st_mode) ? PartIs::Folder : PartIs::File;
}
#endif

bool StaysInside(const fs::path &relative)
{
    if (relative.empty() || relative.has_root_name() || relative.has_root_directory())
        return false;
    // A closing slash counts too: "a/b/" splits into "a", "b" and an empty part, and is refused.
    for (const fs::path &part : relative)
        if (part.empty() || part == "." || part == "..")
            return false;
    return true;
}

std::string Quoted(const fs::path &path) { return "\"" + ShownPath(path) + "\""; }

}  // namespace

namespace {

// Whether what was found at a part may be there; false with the message.
bool Allowed(PartIs found, const fs::path &shown, PathEnd end, std::string *error)
{
    if (found == PartIs::Link) {
        *error = Quoted(shown) + kLinkIsRefused;
        return false;
    }
    if (found == PartIs::File && end == PathEnd::Folder) {
        *error = Quoted(shown) + " is a file where a folder should be";
        return false;
    }
    return true;
}

}  // namespace

bool CheckNoLinkAt(const fs::path &path, const fs::path &shown, PathEnd end, std::string *error)
{
    return Allowed(WhatIsAt(path), shown, end, error);
}

bool CheckNoLinkOnTheWay(const fs::path &top, const fs::path &relative, PathEnd end, std::string *error,
                         size_t knownFolders)
{
    if (!StaysInside(relative)) {
        *error = Quoted(relative) + " is not a path inside the folder";
        return false;
    }
    fs::path sofar;
    size_t index = 0;
    for (auto part = relative.begin(); part != relative.end(); ++part, ++index) {
        sofar /= *part;
        const bool last = std::next(part) == relative.end();
        // With a/b/c.txt and knownFolders 2, only c.txt is asked about. The last part is looked at
        // whatever the count, since what it may be depends on end.
        if (index < knownFolders && !last)
            continue;
        const PartIs found = WhatIsAt(top / sofar);
        if (found == PartIs::Missing)
            return true;  // nothing below it either
        if (!Allowed(found, sofar, last ? end : PathEnd::Folder, error))
            return false;
    }
    return true;
}
