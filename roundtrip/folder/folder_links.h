// The one rule for links in the round trip's real folders: below the folder
// a front end names, no path goes through a symbolic link (on Windows a
// reparse point: a link or a junction), to read, to make a folder or to
// write a file; the folder named, and the way to it, are the user's.
#pragma once

#include <filesystem>
#include <string>

// What the last part of a path is to be.
enum class PathEnd { File, Folder };

// Checks every part of relative below top, as far as the parts exist (a
// missing one ends the check: nothing is there to go through): no part may
// be a link, and no part on the way, nor the last for PathEnd::Folder, a
// file. relative must stay inside top (no root, no "." or ".." part). The
// first knownFolders parts are taken as folders checked already (a caller
// that remembers them asks the system once a folder, not once a file).
// False with a message naming the part, as a path from top.
bool CheckNoLinkOnTheWay(const std::filesystem::path &top, const std::filesystem::path &relative, PathEnd end,
                         std::string *error, size_t knownFolders = 0);

// The same for the last part of path alone, the parts before it known to be
// real folders; shown names the part in the message.
bool CheckNoLinkAt(const std::filesystem::path &path, const std::filesystem::path &shown, PathEnd end,
                   std::string *error);
