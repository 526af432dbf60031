// What a host must see, worked out straight from the bytes, one plain step
// at a time: the directory walk, the directory with its names, the lookups,
// the pixel stream, the BMP file and the extraction. The fuzz targets hold
// the module to it, so that faster code inside the module cannot change
// what any host sees. Blocks over kFuzzBlockLimit cannot be had here, as in
// the fuzz host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_host.h"
#include "plugin/zelpine.h"

bool ModelIsLeadByte(uint8_t byte, bool codePage932);

// A string cut into its characters: a lead byte and the byte after it form
// one, unless the lead byte is the last byte.
std::vector<std::string> ModelCharacters(const std::string &text, bool codePage932);

// Base name and extension of a stored name, each at most 255 bytes of whole
// characters.
struct ModelNameParts {
    std::string baseName;
    std::string extension;
};
ModelNameParts ModelSplitName(const std::string &storedName, bool codePage932);

// The filename the host sees, within capacity bytes with its NUL.
std::string ModelComposeName(const std::string &storedName, bool isImage, bool codePage932,
                             uint32_t capacity);

// The recognition walk: a result code and, on success, the entry count.
struct ModelWalk {
    int32_t result = SPI_FILE_READ_ERROR;
    uint32_t count = 0;
};
ModelWalk ModelWalkDirectory(const ByteString &archive);

// The directory load, walk included: a result code and, on success, every
// record exactly as the module must hold it.
struct ModelDirectory {
    int32_t result = SPI_FILE_READ_ERROR;
    std::vector<fileInfo> records;
};
ModelDirectory ModelLoadDirectory(const ByteString &archive, bool codePage932);

// The index of the first record whose filename matches, or -1.
int ModelFindByName(const std::vector<fileInfo> &records, const std::string &name, bool ignoreCase);

// Decodes length pixels one byte at a time; false when the stream ends
// first or a copy reaches before the start.
bool ModelDecode(const uint8_t *stream, size_t streamSize, uint32_t length, ByteString *pixels);

// The IPF entry's layout lies within its stored bytes.
bool ModelLayoutFits(const ByteString &entry);
uint32_t ModelBitmapFileSize(uint32_t width, uint32_t height);

// The conversion of stored bytes into a block of blockSize bytes.
int32_t ModelConvert(const ByteString &entry, uint32_t blockSize, ByteString *bmp);

// GetFile of position, with the directory already cached.
int32_t ModelExtract(const ByteString &archive, const std::vector<fileInfo> &records,
                     uint32_t position, ByteString *delivered);
