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

#include "roundtrip/folder/system_paths.h"

// Writes size bytes to path through a temporary file in the same folder.
// False with a message; then nothing is left under either name.
bool WriteFileAtomically(const fs::path &path, const uint8_t *data, size_t size, std::string *error);

// Makes the folder relative inside top, which must exist: each part a real
// folder, never a link, made where it is missing. False with a message.
bool MakeFolderInside(const fs::path &top, const fs::path &relative, std::string *error);
