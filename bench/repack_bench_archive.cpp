// Writes the archives repack's benchmark (repack_bench.py) takes apart and
// puts back, made with our own IPF encoder and written a piece at a time, so
// that an archive of gigabytes needs no memory of its size. The same
// arguments always give the same bytes.
//
// usage: zelpine_repack_bench_archive OUT.dat files COUNT FOLDERS
//            COUNT entries of 200-3,000 bytes in FOLDERS folders, a tenth of
//            them 64 x 48 pictures
//        zelpine_repack_bench_archive OUT.dat pictures COUNT TEXTS
//            COUNT pictures of 1024 x 768 and TEXTS texts
//        zelpine_repack_bench_archive OUT.dat large COUNT SIDE
//            COUNT pictures of SIDE x SIDE, half of each noise
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_archives.h"
#include "roundtrip/pictures/ipf_encoder.h"

namespace {

// Flat bands and noise in 64 colours of 16-239.
std::vector<uint8_t> Picture(uint32_t seed, uint16_t width, uint16_t height, uint32_t noisePercent)
{
    IndexedPicture picture;
    picture.width = width;
    picture.height = height;
    picture.pixels.resize(size_t{width} * height);
    uint32_t noise = 2463534242u ^ (seed * 2654435761u + 1);
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        const size_t x = i % width;
        const bool noisy = x * 100 < size_t{width} * noisePercent;
        picture.pixels[i] = static_cast<uint8_t>(16 + (noisy ? NextNoise(&noise) % 64 : (x / 16 + i / width / 8) % 64));
    }
    for (int k = 16; k < 80; ++k)
        picture.palette[k] = RgbColour{static_cast<uint8_t>(k * 3 + seed), static_cast<uint8_t>(255 - k * 3),
                                       static_cast<uint8_t>((k * 37) & 0xFF)};
    return EncodeIpfImage(picture);
}

std::vector<uint8_t> Text(uint32_t seed) { return NoiseText(seed, 200, 3000, 1); }

struct Kind {
    std::string name;
    long count = 0;
    long extra = 0;
};

std::string NameOf(const Kind &kind, long k, bool *picture)
{
    char name[64];
    if (kind.name == "files") {
        *picture = k % 10 == 9;
        std::snprintf(name, sizeof name, "set%03ld\\%s%07ld.%s", k % kind.extra, *picture ? "pic" : "text", k,
                      *picture ? "ipf" : "txt");
    } else {
        *picture = k < kind.count;
        std::snprintf(name, sizeof name, "%s\\%s%05ld.%s", *picture ? "pictures" : "texts", *picture ? "pic" : "text",
                      k, *picture ? "ipf" : "txt");
    }
    return name;
}

std::vector<uint8_t> BytesOf(const Kind &kind, long k, bool picture)
{
    const auto seed = static_cast<uint32_t>(k);
    if (kind.name == "files")
        return picture ? Picture(seed, 64, 48, 30) : Text(seed);
    if (kind.name == "pictures")
        return picture ? Picture(seed, 1024, 768, 20) : Text(seed);
    const auto side = static_cast<uint16_t>(kind.extra);
    return Picture(seed, side, side, 50);
}

long EntryCount(const Kind &kind) { return kind.name == "pictures" ? kind.count + kind.extra : kind.count; }

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: zelpine_repack_bench_archive OUT.dat files|pictures|large COUNT EXTRA\n");
        return 2;
    }
    const Kind kind{argv[2], std::strtol(argv[3], nullptr, 10), std::strtol(argv[4], nullptr, 10)};
    // The heads first (pictures are encoded twice: no entry is held), then
    // the directory, then the bytes.
    std::vector<DatEntryHead> heads(static_cast<size_t>(EntryCount(kind)));
    std::vector<bool> pictures(heads.size());
    for (size_t k = 0; k < heads.size(); ++k) {
        bool picture = false;
        heads[k].storedName = NameOf(kind, static_cast<long>(k), &picture);
        heads[k].size = BytesOf(kind, static_cast<long>(k), picture).size();
        pictures[k] = picture;
    }
    std::string error;
    std::vector<uint8_t> made;
    const EntryBytes bytesOf = [&](size_t k) -> const std::vector<uint8_t> & {
        made = BytesOf(kind, static_cast<long>(k), pictures[k]);
        return made;
    };
    if (!WriteStreamedBenchArchive(argv[1], heads, bytesOf, &error)) {
        std::fprintf(stderr, "zelpine_repack_bench_archive: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
