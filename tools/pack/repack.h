// zelpine-pack repack DIR OUT.dat: the library's repack (roundtrip/repack/)
// of a real folder into a real file.
#pragma once

#include <filesystem>

#include "roundtrip/repack/repack.h"

// The exit status (roundtrip/exit_statuses.h), having said what it did or what went wrong.
int Repack(const std::filesystem::path &folder, const std::filesystem::path &output, const RepackOptions &options);
