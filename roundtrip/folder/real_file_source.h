// The round trip's byte source over a real file, and the stored entries of
// an archive file read through it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "roundtrip/byte_source.h"
#include "roundtrip/stored_entries.h"

// Opens the file for reading at any offset from any thread. Null with
// "cannot be opened[: REASON]" (the system's words) in *error when it cannot.
std::unique_ptr<const ByteSource> OpenRealFile(const std::filesystem::path &path, std::string *error);

// Opens the archive file and reads its directory, as ReadStoredEntries.
bool OpenStoredEntries(const std::filesystem::path &path, StoredEntries *stored, std::string *error);
