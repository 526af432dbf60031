// Delivering one entry's bytes, chosen by its position, in a new movable block.
#pragma once

#include <cstdint>

#include "archive/archive_file.h"
#include "archive/directory_cache.h"
#include "platform/platform.h"

// The stored bytes of the first entry at *position, or for an image entry
// its BMP file, in a block of exactly its delivered size, unlocked; *block is
// written on success only. A null position is one no entry can have: the
// directory is made sure of all the same, and then no entry is found.
// Holds cacheLock for the whole run, the file's reading and the conversion
// included.
int32_t ExtractEntry(ArchiveFile *file, const uint32_t *position, HGLOBAL *block) EXCLUDES(cacheLock);
