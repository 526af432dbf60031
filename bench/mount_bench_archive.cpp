// Writes the archive the mount's benchmark reads: ENTRIES entries of about
// 1.7 KB in folders of 1,000, a tenth of them pictures, made with our own
// authoring tools; the same arguments always give the same bytes.
//
// usage: zelpine_mount_bench_archive OUT.dat [ENTRIES]   (default 100000)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_archives.h"
#include "roundtrip/pictures/ipf_encoder.h"

namespace {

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
        entries.push_back(DatEntry{name, picture ? Picture(static_cast<uint32_t>(k)) : NoiseText(static_cast<uint32_t>(k), 1500, 1899)});
    }
    WriteBenchArchive(argv[1], entries);
    return 0;
}
