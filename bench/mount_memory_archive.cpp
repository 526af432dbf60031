// Writes the archives the mount's memory benchmark (mount_memory.sh) reads,
// straight to the file, entry by entry, so that even archives of several
// GiB take little memory to make:
//
//   pictures OUT.dat GIB      large pictures (2048 x 1536, about 3 MB each
//                             as IPF) until the archive holds GIB GiB
//   small OUT.dat ENTRIES     entries of 200 to 3,000 bytes in folders of
//                             1,000, a tenth of them 64 x 48 pictures
//
// The same arguments always give the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "roundtrip/pictures/ipf_encoder.h"

namespace {

uint32_t NextNoise(uint32_t *state)
{
    *state ^= *state << 13;
    *state ^= *state >> 17;
    *state ^= *state << 5;
    return *state;
}

// Noise in 200 colours with runs here and there: most pixels a literal.
std::vector<uint8_t> Picture(uint16_t width, uint16_t height, uint32_t seed)
{
    IndexedPicture picture;
    picture.width = width;
    picture.height = height;
    picture.pixels.resize(size_t{width} * height);
    uint32_t noise = 2463534242u ^ (seed * 2654435761u);
    for (size_t i = 0; i < picture.pixels.size(); ++i)
        picture.pixels[i] = static_cast<uint8_t>(16 + (i % 97 < 8 ? 0 : NextNoise(&noise) % 200));
    for (int k = 16; k < 240; ++k)
        picture.palette[k] = RgbColour{static_cast<uint8_t>(k), static_cast<uint8_t>(255 - k),
                                       static_cast<uint8_t>((k * 37) & 0xFF)};
    return EncodeIpfImage(picture);
}

std::vector<uint8_t> Text(uint32_t seed)
{
    uint32_t noise = 88172645u ^ (seed * 2246822519u);
    std::vector<uint8_t> bytes(200 + NextNoise(&noise) % 2801);
    for (uint8_t &byte : bytes) {
        const uint32_t value = NextNoise(&noise) % 40;
        byte = value < 26 ? static_cast<uint8_t>('a' + value) : value < 33 ? ' ' : value < 36 ? '\n' : '.';
    }
    return bytes;
}

struct Planned {
    std::string name;
    const std::vector<uint8_t> *bytes;
};

void PutU32(std::FILE *out, uint32_t value)
{
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    std::fwrite(bytes, 1, 4, out);
}

// The directory (length, then each entry's record size, offset, size and
// name with its NUL), then the entries' bytes in the same order.
bool Write(const char *path, const std::vector<Planned> &entries)
{
    uint64_t directory = 0;
    for (const Planned &entry : entries)
        directory += 12 + entry.name.size() + 1;
    uint64_t offset = 4 + directory;
    std::FILE *out = std::fopen(path, "wb");
    if (out == nullptr)
        return false;
    PutU32(out, static_cast<uint32_t>(directory));
    for (const Planned &entry : entries) {
        if (offset + entry.bytes->size() > UINT32_MAX)
            return std::fclose(out), false;
        PutU32(out, static_cast<uint32_t>(12 + entry.name.size() + 1));
        PutU32(out, static_cast<uint32_t>(offset));
        PutU32(out, static_cast<uint32_t>(entry.bytes->size()));
        std::fwrite(entry.name.c_str(), 1, entry.name.size() + 1, out);
        offset += entry.bytes->size();
    }
    for (const Planned &entry : entries)
        std::fwrite(entry.bytes->data(), 1, entry.bytes->size(), out);
    return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 4 || (std::strcmp(argv[1], "pictures") != 0 && std::strcmp(argv[1], "small") != 0)) {
        std::fprintf(stderr, "usage: zelpine_mount_memory_archive pictures OUT.dat GIB | small OUT.dat ENTRIES\n");
        return 2;
    }
    const long count = std::strtol(argv[3], nullptr, 10);
    std::vector<std::vector<uint8_t>> bodies;
    std::vector<Planned> entries;
    char name[64];
    if (std::strcmp(argv[1], "pictures") == 0) {
        // Eight different pictures, each stored many times over.
        for (uint32_t seed = 0; seed < 8; ++seed)
            bodies.push_back(Picture(2048, 1536, seed));
        uint64_t total = 0;
        for (long k = 0; total < (uint64_t(count) << 30) - (8u << 20); ++k) {
            std::snprintf(name, sizeof name, "large%02ld\\picture%05ld.ipf", k / 100, k);
            entries.push_back(Planned{name, &bodies[k % 8]});
            total += bodies[k % 8].size() + 12 + std::strlen(name) + 1;
        }
    } else {
        bodies.reserve(1000 + 100);
        for (uint32_t seed = 0; seed < 1000; ++seed)
            bodies.push_back(Text(seed));
        for (uint32_t seed = 0; seed < 100; ++seed)
            bodies.push_back(Picture(64, 48, seed));
        for (long k = 0; k < count; ++k) {
            const bool picture = k % 10 == 9;
            std::snprintf(name, sizeof name, "set%04ld\\%s%07ld.%s", k / 1000, picture ? "pic" : "text", k,
                          picture ? "ipf" : "txt");
            entries.push_back(Planned{name, &bodies[picture ? 1000 + k % 100 : k % 1000]});
        }
    }
    if (!Write(argv[2], entries)) {
        std::fprintf(stderr, "zelpine_mount_memory_archive: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
