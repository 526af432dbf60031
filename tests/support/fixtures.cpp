/*
 * Assembles archive and image bytes for tests. Well-formed archives go through BuildDatArchive;
 * raw ones and images are put together field by field with ByteWriter, so a length that
 * contradicts the data is written as given. BuildLiteralIpf makes only the token stream and leaves
 * the layout to BuildIpfEntry.
 */
#include "tests/support/fixtures.h"

#include <stdexcept>

Bytes BytesOf(const std::string &text) { return Bytes(text.begin(), text.end()); }

Bytes BuildArchive(const std::vector<DatEntry> &entries)
{
    Bytes archive;
    std::string error;
    if (!BuildDatArchive(entries, &archive, &error))
        throw std::invalid_argument(error);
    return archive;
}

RawEntry NamedEntry(const std::string &storedName, uint32_t dataOffset, uint32_t dataSize)
{
    Bytes name = BytesOf(storedName);
    name.push_back(0);
    // 12 covers the three 4-byte fields before the name, and the name counts with its NUL: "a.txt"
    // gives 12 + 6 = 18.
    return RawEntry{static_cast<uint32_t>(12 + name.size()), dataOffset, dataSize, name};
}

Bytes BuildRawArchive(uint32_t directoryLength, const std::vector<RawEntry> &entries,
                      const Bytes &tail)
{
    ByteWriter out;
    out.U32(directoryLength);
    for (const RawEntry &entry : entries)
        out.U32(entry.entrySize).U32(entry.dataOffset).U32(entry.dataSize).Raw(entry.nameField);
    out.Raw(tail);
    return out.Get();
}

Bytes BuildIpfEntry(const IpfFixture &fixture)
{
    const uint32_t paletteLength = fixture.paletteLength >= 0
                                       ? static_cast<uint32_t>(fixture.paletteLength)
                                       : static_cast<uint32_t>(36 + fixture.triples.size());
    ByteWriter out;
    out.Text(fixture.riffTag).U32(0).Text(fixture.formType);
    out.Text(fixture.formatTag).U32(36).Fill(36, 0);  // format chunk, not interpreted
    out.Text(fixture.paletteTag).U32(paletteLength);
    out.Fill(6, 0);
    for (uint8_t maskByte : fixture.presenceMask)
        out.Raw(Bytes{maskByte});
    out.Fill(2, 0).Raw(fixture.triples);
    // The bitmap chunk starts at 64 + L; pad or cut what lies before it.
    Bytes bytes = out.Get();
    // With four-character tags, 12 + 44 + 8 bytes precede the palette data. Two colours give L =
    // 36 + 6 = 42 and a chunk at 106. The sum is 64-bit so that a huge L cannot wrap.
    const uint64_t chunk = 64 + uint64_t{paletteLength};
    // A larger L is still written, but nothing is padded for it: the bitmap chunk then directly
    // follows the triples.
    if (chunk < (1u << 24))
        bytes.resize(static_cast<size_t>(chunk), 0);
    ByteWriter chunkBytes;
    chunkBytes.Text(fixture.bitmapTag).U32(0).U16(fixture.width).U16(fixture.height).Fill(20, 0);
    chunkBytes.Raw(fixture.stream);
    bytes.insert(bytes.end(), chunkBytes.Get().begin(), chunkBytes.Get().end());
    return bytes;
}

Bytes BuildLiteralIpf(uint16_t width, uint16_t height, const Bytes &pixels)
{
    IpfFixture fixture;
    fixture.width = width;
    fixture.height = height;
    for (uint8_t pixel : pixels) {
        // A literal is stored 0x10 higher: 0x22 becomes 0x32 and 0xEF becomes 0xFF, the last that
        // fits. 0x05 goes out as 00 00 05.
        if (pixel >= 0x10 && pixel <= 0xEF) {
            fixture.stream.push_back(static_cast<uint8_t>(pixel + 0x10));
        } else {
            fixture.stream.insert(fixture.stream.end(), {0x00, 0x00, pixel});
        }
    }
    return BuildIpfEntry(fixture);
}
