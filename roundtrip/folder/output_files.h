// Files under a folder that cannot hurt the user: every file is written to
// a temporary file beside it that takes its name once whole (TemporaryFile,
// roundtrip/folder/temporary_file.h), so a file under its final name is
// always whole; no path goes through a link below the folder
// (roundtrip/folder/folder_links.h). Paths are the file system's own (UTF-8
// on Linux, UTF-16 on Windows; long Windows paths work).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

#if defined(_WIN32)
// The path as the wide calls take it beyond MAX_PATH: absolute, with
// backslashes, behind \\?\ .
std::wstring LongPath(const fs::path &path);
// The same, by its older name.
std::wstring WideLongPath(const fs::path &path);
#endif

// The message of the system's last error, for "cannot write X: REASON".
std::string LastSystemError();

// Writes size bytes to path through a temporary file in the same folder.
// False with a message; then nothing is left under either name.
bool WriteFileAtomically(const fs::path &path, const uint8_t *data, size_t size, std::string *error);

// Makes the folder relative inside top, which must exist: each part a real
// folder, never a link, made where it is missing. False with a message.
bool MakeFolderInside(const fs::path &top, const fs::path &relative, std::string *error);

// The path for messages, in UTF-8.
std::string ShownPath(const fs::path &path);
