#include "tools/pack/folder_files.h"

#include <iterator>
#include <system_error>
#include <utility>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include "roundtrip/folder/output_files.h"
#include "roundtrip/parallel_for.h"

namespace {

// skipName: skip's file name, so that most entries are told apart from it
// without a path made or a call to the system.
bool IsSkipped(const fs::directory_entry &entry, const fs::path &skip, const fs::path::string_type &skipName)
{
    const fs::path::string_type &path = entry.path().native();
    if (skip.empty() || path.size() < skipName.size() ||
        path.compare(path.size() - skipName.size(), skipName.size(), skipName) != 0)
        return false;
    std::error_code ignored;
    return entry.path().filename() == skip.filename() && fs::equivalent(entry.path(), skip, ignored);
}

// A folder that is a junction or a link on Windows, which the listing
// shows as a plain folder.
bool IsReparsePointFolder(const fs::directory_entry &entry)
{
#if defined(_WIN32)
    std::error_code ignored;
    if (!entry.is_directory(ignored))
        return false;
    const DWORD attributes = GetFileAttributesW(LongPath(entry.path()).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
    (void)entry;
    return false;
#endif
}

// Whether inner is outer or lies inside it, both canonical.
bool IsWithin(const fs::path &inner, const fs::path &outer)
{
    auto part = inner.begin();
    for (const fs::path &outerPart : outer) {
        if (part == inner.end() || *part != outerPart)
            return false;
        ++part;
    }
    return true;
}

// A link to a folder that holds the link, directly or further up: walking
// it would never end. Each folder above it, even one reached through
// another link, is found again by its path from the top; above the top,
// the link leads to a folder that holds the top.
bool LeadsBack(const fs::path &link, const fs::path &folder, const fs::path &linkFolder)
{
    std::error_code error;
    for (fs::path up = linkFolder;; up = up.parent_path()) {
        if (fs::equivalent(link, up.empty() ? folder : folder / up, error))
            return true;
        if (up.empty())
            break;
    }
    const fs::path target = fs::canonical(link, error);
    const fs::path top = error ? fs::path() : fs::canonical(folder, error);
    return !error && IsWithin(top, target);
}

// One entry of a folder being walked: a file to pack, a folder to walk, or
// a link or something else to tell about.
void Classify(const fs::directory_entry &entry, const fs::path &folder, const fs::path &parent, bool followLinks,
              std::vector<fs::path> *pending, FolderWalk *walk)
{
    std::error_code error;
    const fs::path relative = parent / entry.path().filename();
    // The type the folder's listing gave, without asking again where it did.
    const bool link = entry.is_symlink(error) || IsReparsePointFolder(entry);
    if (link && !followLinks) {
        walk->links.push_back(relative);
        return;
    }
    fs::file_type type = fs::file_type::unknown;
    if (link)
        type = fs::status(entry.path(), error).type();
    else if (!error)
        type = entry.is_directory(error) ? fs::file_type::directory
               : entry.is_regular_file(error) ? fs::file_type::regular
                                              : fs::file_type::unknown;
    if (link && (error || type == fs::file_type::not_found)) {
        walk->broken.push_back(PassedOver{relative, "a link to nothing"});
        return;
    }
    if (error) {
        walk->broken.push_back(PassedOver{relative, error.message()});
        return;
    }
    if (type == fs::file_type::directory) {
        if (link && LeadsBack(entry.path(), folder, parent)) {
            walk->broken.push_back(PassedOver{relative, "a link to a folder that holds it"});
            return;
        }
        pending->push_back(relative);
    } else if (type == fs::file_type::regular) {
        walk->files.push_back(FoundFile{relative.native()});
    } else {
        walk->skipped.push_back(PassedOver{relative, "not a regular file"});
    }
}

}  // namespace

namespace {

// Lists one folder of the walk into its own part; the folders under it go
// to subfolders. False with a message when the folder cannot be read.
bool ListFolder(const fs::path &folder, const fs::path &current, bool followLinks, const fs::path &skip,
                FolderWalk *part, std::vector<fs::path> *subfolders, std::string *error)
{
    const fs::path path = current.empty() ? folder : folder / current;
    const fs::path::string_type skipName = skip.filename().native();
    std::error_code code;
    fs::directory_iterator entries(path, code);
    for (const fs::directory_iterator end; !code && entries != end; entries.increment(code)) {
        if (!IsSkipped(*entries, skip, skipName))
            Classify(*entries, folder, current, followLinks, subfolders, part);
    }
    if (code) {
        *error = "cannot read the folder \"" + ShownPath(path) + "\": " + code.message();
        return false;
    }
    return true;
}

template <typename T>
void Append(std::vector<T> *to, std::vector<T> *from)
{
    to->insert(to->end(), std::make_move_iterator(from->begin()), std::make_move_iterator(from->end()));
}

}  // namespace

bool WalkFolder(const fs::path &folder, bool followLinks, const fs::path &skip, unsigned jobs, FolderWalk *walk,
                std::string *error)
{
    // A level at a time, its folders listed on the threads: listing is most
    // of the walk's time, and a game's folders are many and wide.
    std::vector<fs::path> level{fs::path()};
    while (!level.empty()) {
        std::vector<FolderWalk> parts(level.size());
        std::vector<std::vector<fs::path>> below(level.size());
        std::vector<std::string> errors(level.size());
        ParallelFor(level.size(), jobs, [&](size_t k) {
            ListFolder(folder, level[k], followLinks, skip, &parts[k], &below[k], &errors[k]);
        });
        std::vector<fs::path> next;
        for (size_t k = 0; k < level.size(); ++k) {
            if (!errors[k].empty()) {
                *error = errors[k];
                return false;
            }
            Append(&walk->files, &parts[k].files);
            Append(&walk->links, &parts[k].links);
            Append(&walk->skipped, &parts[k].skipped);
            Append(&walk->broken, &parts[k].broken);
            Append(&next, &below[k]);
        }
        level = std::move(next);
    }
    return true;
}
