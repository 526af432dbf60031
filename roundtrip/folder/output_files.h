// Files under a folder that cannot hurt the user: every file is written to
// a temporary file beside it and renamed into place, so a file under its
// final name is always whole; no path goes through a symbolic link (or on
// Windows a reparse point) below the folder. Paths are the file system's
// own (UTF-8 on Linux, UTF-16 on Windows; long Windows paths work).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "roundtrip/text/relative_paths.h"

namespace fs = std::filesystem;

#if defined(_WIN32)
// The path as the wide calls take it beyond MAX_PATH: absolute, with
// backslashes, behind \\?\ .
std::wstring LongPath(const fs::path &path);
#endif

// The message of the system's last error, for "cannot write X: REASON".
std::string LastSystemError();

// Writes size bytes to path through a temporary file in the same folder.
// False with a message; then nothing is left under either name.
bool WriteFileAtomically(const fs::path &path, const uint8_t *data, size_t size, std::string *error);

// Makes the folder relative (its parts separated by '/', each one a real
// folder, not a link) inside top, which must exist. False with a message.
bool MakeFolderInside(const fs::path &top, const std::u16string &relative, std::string *error);

// Reads the file relative to top, which must lie in it without going
// through a link. False with a message; *missing tells a file that is not there.
bool ReadFileInside(const fs::path &top, const std::u16string &relative, std::vector<uint8_t> *bytes,
                    bool *missing, std::string *error);

// Reads a whole file by its path. False with a message.
bool ReadWholeFile(const fs::path &path, std::vector<uint8_t> *bytes, std::string *error);

// The path for messages, in UTF-8.
std::string ShownPath(const fs::path &path);

#if defined(_WIN32)
// The path as the wide calls take it beyond MAX_PATH: absolute, behind \\?\ .
std::wstring WideLongPath(const fs::path &path);
#endif
