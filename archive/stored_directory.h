// One entry of an archive's directory exactly as the file stores it: the
// head's three numbers and the whole name field, the bytes behind the name's
// NUL included. The loader builds the cache's directory from these, and the
// packer's unpack takes an archive apart with them, so both read the same
// entries by the same rules.
#pragma once

#include <cstdint>

#include "archive/entry_layout.h"
#include "archive/probe.h"

struct StoredEntry {
    uint32_t position;         // data offset: where the stored bytes begin
    uint32_t storedSize;       // data size
    const uint8_t *nameField;  // entry size - 12 bytes, valid until the walk reads on
    uint32_t nameFieldSize;
    uint32_t nameLength;       // bytes before the NUL, which lies inside the field
};

// Reads the entry the walk has just reached (NextDirectoryEntry returned
// Entry). SPI_SUCCESS; SPI_FILE_READ_ERROR when the file does not hold its
// head, or its name field when its size is one a name fits;
// SPI_UNKNOWN_FORMAT when its size leaves no room for a name or is more than
// a name field holds, or its name field has no NUL. *entry is written on
// success only.
int32_t ReadStoredEntry(DirectoryWalk *walk, StoredEntry *entry);
