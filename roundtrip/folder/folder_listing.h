// The real folder that repack reads: its plain files with their sizes,
// found without reading them; a link or anything else that is no plain
// file or folder is named, for repack to refuse (never skipped, never
// followed).
#pragma once

#include <filesystem>
#include <string>

#include "roundtrip/folder_access.h"

bool ListFolder(const std::filesystem::path &folder, FolderListing *listing, std::string *error);
