// zelpine-pack unpack ARCHIVE DIR: the library's unpack (roundtrip/unpack/)
// of a real archive file into a real folder.
#pragma once

#include <filesystem>

#include "roundtrip/unpack/unpack.h"

// The exit status (roundtrip/exit_statuses.h), having said what went wrong,
// as UnpackArchive; DIR must be empty (or --force), or is made.
// Interrupted (SIGINT, SIGTERM), the process ends by that signal, its
// temporary files removed.
int Unpack(const std::filesystem::path &archive, const std::filesystem::path &folder, const UnpackOptions &options);
