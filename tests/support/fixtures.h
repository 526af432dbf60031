// Small archives and images for tests: well-formed ones through the archive
// writer, malformed ones byte by byte.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "roundtrip/byte_writer.h"  // ByteWriter, shared with the tools
#include "roundtrip/dat_writer.h"

using Bytes = std::vector<uint8_t>;

Bytes BytesOf(const std::string &text);

// A well-formed archive of these entries, in this order.
Bytes BuildArchive(const std::vector<DatEntry> &entries);

// One directory entry given field by field, for directories the writer
// would never make.
struct RawEntry {
    uint32_t entrySize;
    uint32_t dataOffset;
    uint32_t dataSize;
    Bytes nameField;  // written as given; entrySize need not agree with it
};
RawEntry NamedEntry(const std::string &storedName, uint32_t dataOffset, uint32_t dataSize);

// The directory length, the entries one after another, then tail.
Bytes BuildRawArchive(uint32_t directoryLength, const std::vector<RawEntry> &entries,
                      const Bytes &tail);

// An IPF image entry laid out field by field. By default the tags are right,
// L = 36 + 3 * colours (the triples end where the bitmap chunk begins) and
// the stream is what it is given.
struct IpfFixture {
    uint16_t width = 0;
    uint16_t height = 0;
    std::array<uint8_t, 28> presenceMask{};
    Bytes triples;  // 3 bytes per set mask bit, red, green, blue
    Bytes stream;   // the pixel token stream
    std::string riffTag = "RIFF";
    std::string formType = "IPF ";
    std::string formatTag = "fmt ";
    std::string paletteTag = "pal ";
    std::string bitmapTag = "bmp ";
    int64_t paletteLength = -1;  // L; negative: 36 + triples.size()
};
Bytes BuildIpfEntry(const IpfFixture &fixture);

// A picture as an IPF entry with no colours, its stream all literals and,
// for values a literal cannot carry, one-pixel fills.
Bytes BuildLiteralIpf(uint16_t width, uint16_t height, const Bytes &pixels);
