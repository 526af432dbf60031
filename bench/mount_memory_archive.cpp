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

#include "bench/bench_archives.h"
#include "roundtrip/pictures/ipf_encoder.h"

namespace {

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

// An entry and which of the bodies it stores.
struct Planned {
    std::string name;
    size_t body;
};

bool Write(const char *path, const std::vector<Planned> &entries, const std::vector<std::vector<uint8_t>> &bodies,
           std::string *error)
{
    std::vector<DatEntryHead> heads;
    heads.reserve(entries.size());
    for (const Planned &entry : entries)
        heads.push_back(DatEntryHead{entry.name, bodies[entry.body].size()});
    return WriteStreamedBenchArchive(path, heads,
                                     [&](size_t k) -> const std::vector<uint8_t> & { return bodies[entries[k].body]; },
                                     error);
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
            entries.push_back(Planned{name, static_cast<size_t>(k % 8)});
            total += bodies[k % 8].size() + 12 + std::strlen(name) + 1;
        }
    } else {
        bodies.reserve(1000 + 100);
        for (uint32_t seed = 0; seed < 1000; ++seed)
            bodies.push_back(NoiseText(seed, 200, 3000));
        for (uint32_t seed = 0; seed < 100; ++seed)
            bodies.push_back(Picture(64, 48, seed));
        for (long k = 0; k < count; ++k) {
            const bool picture = k % 10 == 9;
            std::snprintf(name, sizeof name, "set%04ld\\%s%07ld.%s", k / 1000, picture ? "pic" : "text", k,
                          picture ? "ipf" : "txt");
            entries.push_back(Planned{name, static_cast<size_t>(picture ? 1000 + k % 100 : k % 1000)});
        }
    }
    std::string error;
    if (!Write(argv[2], entries, bodies, &error)) {
        std::fprintf(stderr, "zelpine_mount_memory_archive: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
