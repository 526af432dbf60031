// Writes the archive the mount's benchmark reads: ENTRIES entries of about
// 1.7 KB in folders of 1,000, a tenth of them pictures, made with our own
// authoring tools; the same arguments always give the same bytes.
//
// usage: zelpine_mount_bench_archive OUT.dat [ENTRIES]   (default 100000)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "roundtrip/dat_writer.h"
#include "roundtrip/pictures/ipf_encoder.h"

namespace {

uint32_t NextNoise(uint32_t *state)
{
    *state ^= *state << 13;
    *state ^= *state >> 17;
    *state ^= *state << 5;
    return *state;
}

// 40 x 36 pixels of 32 colours with some runs: about 1.7 KB as IPF.
std::vector<uint8_t> Picture(uint32_t seed)
{
    IndexedPicture picture;
    picture.width = 40;
    picture.height = 36;
    picture.pixels.resize(size_t(picture.width) * picture.height);
    uint32_t noise = 2463534242u ^ (seed * 2654435761u);
    for (size_t i = 0; i < picture.pixels.size(); ++i)
        picture.pixels[i] = static_cast<uint8_t>(16 + (i % 97 < 8 ? 0 : NextNoise(&noise) % 32));
    for (int k = 16; k < 48; ++k)
        picture.palette[k] = RgbColour{static_cast<uint8_t>(k * 5), static_cast<uint8_t>(255 - k * 3),
                                       static_cast<uint8_t>((k * 37) & 0xFF)};
    return EncodeIpfImage(picture);
}

// Text of 1,500 to 1,900 bytes.
std::vector<uint8_t> Text(uint32_t seed)
{
    uint32_t noise = 88172645u ^ (seed * 2246822519u);
    std::vector<uint8_t> bytes(1500 + NextNoise(&noise) % 400);
    for (uint8_t &byte : bytes) {
        const uint32_t value = NextNoise(&noise) % 40;
        byte = value < 26 ? static_cast<uint8_t>('a' + value) : value < 33 ? ' ' : value < 36 ? '\n' : '.';
    }
    return bytes;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: zelpine_mount_bench_archive OUT.dat [ENTRIES]\n");
        return 2;
    }
    const long count = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 100000;
    std::vector<DatEntry> entries;
    entries.reserve(static_cast<size_t>(count));
    for (long k = 0; k < count; ++k) {
        char name[64];
        const bool picture = k % 10 == 9;
        std::snprintf(name, sizeof name, "set%03ld\\%s%06ld.%s", k / 1000, picture ? "pic" : "text", k,
                      picture ? "ipf" : "txt");
        entries.push_back(DatEntry{name, picture ? Picture(static_cast<uint32_t>(k)) : Text(static_cast<uint32_t>(k))});
    }
    std::vector<uint8_t> archive;
    std::string error;
    if (!BuildDatArchive(entries, &archive, &error)) {
        std::fprintf(stderr, "zelpine_mount_bench_archive: %s\n", error.c_str());
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char *>(archive.data()), static_cast<std::streamsize>(archive.size()));
    return out.good() ? 0 : 1;
}
