// Delivering one entry's bytes, chosen by its position, in a new movable block.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// The entry's stored bytes, or for an image entry its BMP file, in a block of
// exactly its filesize, unlocked; *block is written on success only. Holds
// cacheLock for the whole run.
int32_t ExtractEntry(const char *path, uint32_t position, HGLOBAL *block);
