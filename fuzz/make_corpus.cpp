// Writes the fuzz targets' seed corpus from our own archives and pictures:
// small, valid archives with images and plain entries, a few made field by
// field where the writer would not go, raw IPF entries, and stored names.
//   usage: zelpine_fuzz_corpus DIR   (writes DIR/archive, DIR/image, DIR/names)

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "tools/authoring/byte_writer.h"
#include "tools/authoring/dat_writer.h"
#include "tools/authoring/ipf_encoder.h"

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

namespace {

Bytes Text(const std::string &text) { return Bytes(text.begin(), text.end()); }

// A picture whose pixels come from a rule, with a palette of distinct colours.
IndexedPicture Picture(uint16_t width, uint16_t height, uint8_t (*pixel)(int x, int y))
{
    IndexedPicture picture;
    picture.width = width;
    picture.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.pixels.push_back(pixel(x, y));
    // The third component wraps at 256: index 40 gives 40, 215 and 280 - 256 = 24. The first alone
    // already keeps the colours distinct.
    for (int i = 0; i < 256; ++i)
        picture.palette[i] = RgbColour{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7)};
    return picture;
}

// Ends the program when the writer refuses the entries, so that no empty seed is written in their
// place.
Bytes Archive(const std::vector<DatEntry> &entries)
{
    Bytes archive;
    std::string error;
    if (!BuildDatArchive(entries, &archive, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    return archive;
}

void Write(const fs::path &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open shows here too, since writing to a failed stream leaves it failed.
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    for (const char *target : {"archive", "image", "names"})
        fs::create_directories(root / target);

    // Pixel values run from 0x20 to 0x25, inside the range 16 to 239 for which an entry stores
    // colours.
    const Bytes tiny = EncodeIpfImage(Picture(3, 2, [](int x, int y) { return static_cast<uint8_t>(0x20 + x + 3 * y); }));
    // A width of 7 makes BMP rows of 8 bytes, so each row ends in one byte of padding.
    const Bytes odd = EncodeIpfImage(Picture(7, 5, [](int x, int y) { return static_cast<uint8_t>((x * y) % 7 + 16); }));
    const Bytes stripes = EncodeIpfImage(Picture(16, 12, [](int x, int) { return static_cast<uint8_t>(x % 3 ? 40 : 200); }));
    // Each of the 256 byte values occurs once, so some lie outside the 16 to 239 that have a
    // stored colour.
    const Bytes extremes = EncodeIpfImage(Picture(16, 16, [](int x, int y) { return static_cast<uint8_t>(x + 16 * y); }));
    const Bytes flat = EncodeIpfImage(Picture(9, 9, [](int, int) { return uint8_t{5}; }));
    // Without pixels the BMP file is just its 1078 bytes of headers and palette.
    const Bytes empty = EncodeIpfImage(Picture(0, 4, [](int, int) { return uint8_t{0}; }));

    // Raw IPF entries for the image target.
    const struct {
        const char *name;
        const Bytes &bytes;
    } images[] = {{"tiny.ipf", tiny}, {"odd-width.ipf", odd}, {"stripes.ipf", stripes},
                  {"all-values.ipf", extremes}, {"flat.ipf", flat}, {"no-width.ipf", empty}};
    for (const auto &image : images)
        Write(root / "image" / image.name, image.bytes);

    // Archives.
    Write(root / "archive" / "plain.dat",
          Archive({{"readme.txt", Text("A small archive of plain entries.\n")},
                   {"data/config.ini", Text("[view]\nzoom=2\n")},
                   {"C:\\game\\save.bin", Bytes{0, 1, 2, 3, 255, 254}}}));
    Write(root / "archive" / "images.dat",
          Archive({{"bg/tiny.ipf", tiny}, {"odd.ipf", odd}, {"notes.txt", Text("two pictures")}}));
    // Names that split in unusual places. Under code page 932 the bytes 83 5C are one character;
    // under a single-byte one the 5C is a backslash and only ".ipf" remains. The two title.txt
    // entries differ only in case once their directories are dropped.
    Write(root / "archive" / "names.dat",
          Archive({{"a.b.c", Text("1")},
                   {"data.old/readme", Text("2")},
                   {"name.", Text("3")},
                   {".cfg", Text("4")},
                   {"dir/", Text("5")},
                   {"\x83\x5c.ipf", Text("6")},
                   {"bg/sub\\Title.TXT", Text("7")},
                   {"other/title.txt", Text("8")}}));
    // The sniff starts at 100 stored bytes. The 99 bytes of riff-only.ipf begin like an image but
    // stay a plain entry, and "hundred" is just large enough to be looked at.
    Write(root / "archive" / "sizes.dat",
          Archive({{"zero", Bytes{}},
                   {"one", Bytes{1}},
                   {"fifty-six", Bytes(56, 'x')},
                   {"fifty-seven", Bytes(57, 'y')},
                   {"riff-only.ipf", Bytes(tiny.begin(), tiny.begin() + 99)},
                   {"hundred", Bytes(100, 'z')}}));
    // The palette tag in place but no bitmap chunk, and a lower-case first tag.
    Bytes noBitmap = stripes;
    // The offset at byte 60 counts from byte 64, so this is the first letter of the bitmap chunk's
    // tag. Tags compare byte for byte, and "Bmp " no longer matches.
    noBitmap[64 + LoadU32(noBitmap.data() + 60)] = 'B';
    Bytes lowerCase = stripes;
    lowerCase[0] = 'r';
    Write(root / "archive" / "almost-images.dat",
          Archive({{"no-bitmap.ipf", noBitmap}, {"lower-case.ipf", lowerCase}, {"flat.ipf", flat}}));
    Write(root / "archive" / "colours.dat", Archive({{"all-values.ipf", extremes}, {"empty.ipf", empty}}));

    // Field by field: the smallest archive, and one whose data lies past its end.
    ByteWriter smallestWriter;
    // The directory's 24 bytes follow its size field, so it ends at 28. They hold one entry: its
    // size 24, data offset 28, data size 12, then nine bytes of name and three NULs. The twelve
    // bytes of data bring the file to 40.
    smallestWriter.U32(24).U32(24).U32(28).U32(12).Text("hello.txt").Fill(3, 0).Text("hello, world");
    const Bytes smallest = smallestWriter.Take();
    Write(root / "archive" / "smallest.dat", smallest);
    Bytes pastTheEnd = smallest;
    // Low byte of the entry's data offset, now 200 in a file of 40 bytes. With only 12 stored
    // bytes the entry is not sniffed, so the directory still loads and only the extraction runs
    // past the end.
    pastTheEnd[8] = 200;
    Write(root / "archive" / "past-the-end.dat", pastTheEnd);

    const char *names[] = {"title.ipf", "bg/sub\\title.ipf", "C:\\data\\title.ipf", "a.b.c", "data.old/readme",
                           "name.", ".cfg", "dir/", "\x83\x5c.ipf", "abc\x83", "\x83:\x5c\x5c.x"};
    int index = 0;
    for (const char *stored : names)
        Write(root / "names" / ("name-" + std::to_string(index++)), Text(stored));
    // 150 + 1 + 108 = 259 bytes, the longest name an entry can hold: 272 bytes less 12 of fields
    // and the NUL.
    Write(root / "names" / "long", Text(std::string(150, 'n') + "." + std::string(108, 'e')));
    return 0;
}
