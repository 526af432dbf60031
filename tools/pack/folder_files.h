// The files of a folder for zelpine-pack FOLDER OUT.dat, found by walking
// it with a rule for symbolic links (each is then read as a RangeFile,
// roundtrip/folder/range_files.h, following a link only when told to).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

struct FoundFile {
    // To the folder walked, in the system's spelling: a string, not a
    // path, which would hold each of its parts too (a folder may have
    // millions of files).
    fs::path::string_type relative;
};

// Something under the folder that is not packed, and why.
struct PassedOver {
    fs::path relative;
    std::string why;
};

struct FolderWalk {
    std::vector<FoundFile> files;
    // Symbolic links met when links are not followed.
    std::vector<fs::path> links;
    // What is neither a file nor a folder (a pipe, a device), and what
    // cannot be followed (a link to nothing, a link loop).
    std::vector<PassedOver> skipped;
    std::vector<PassedOver> broken;
};

// Every regular file under folder, in no particular order, but for skip (a
// file that is not to be packed, such as the archive being written; empty
// for none), its folders listed on up to jobs threads. With followLinks, a
// link to a file counts as that file and a link to a folder is walked as
// that folder. False with a message when a folder cannot be read.
bool WalkFolder(const fs::path &folder, bool followLinks, const fs::path &skip, unsigned jobs, FolderWalk *walk,
                std::string *error);
