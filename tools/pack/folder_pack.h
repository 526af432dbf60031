// zelpine-pack FOLDER OUT.dat: every regular file of the folder, recursively,
// into a new archive. 8-bit BMP files become IPF images (the plug-in hands
// them back as bitmaps named NAME.BMP); every other file is stored as it is.
// Names are the files' paths in the archive's code page, sorted, so the
// same folder always gives the same archive.
#pragma once

#include <filesystem>

#include "base/code_pages.h"

// The exit status (pack_common.h), having said what went wrong.
int PackFolder(const std::filesystem::path &folder, const std::filesystem::path &output, CodePage codePage);
