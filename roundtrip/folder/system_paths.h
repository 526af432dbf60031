// Paths as the system takes them and shows them, and its last error's
// message: what every file of the folder adapter needs (UTF-8 paths on
// Linux, UTF-16 on Windows; long Windows paths work).
#pragma once

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

#if defined(_WIN32)
// The path as the wide calls take it beyond MAX_PATH: absolute, with
// backslashes, behind \\?\ .
std::wstring LongPath(const fs::path &path);
#endif

// The message of the system's last error, for "cannot write X: REASON".
std::string LastSystemError();

// The path for messages, in UTF-8.
std::string ShownPath(const fs::path &path);
