// Recognising an archive by its directory: an unbroken chain of entries from
// offset 4 that ends exactly at the directory's stated end, with the file
// going on behind it.
#pragma once

#include <cstdint>

// Offsets of the container format.
constexpr uint32_t kDirectoryStart = 4;  // the directory follows its u32 length

// Walks the directory of the file at path. SPI_SUCCESS when it is an archive
// of this kind, and then *entryCount (when not null) receives the number of
// entries; SPI_UNKNOWN_FORMAT when its structure is not; SPI_FILE_READ_ERROR
// when it cannot be opened or read far enough to decide. Takes no lock.
int32_t ProbeArchive(const char *path, uint32_t *entryCount);
