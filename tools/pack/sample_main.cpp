// zelpine-sample DIR: writes the project's own sample folder, every byte of
// it made here: a few text files, one binary file, a 24-bit BMP (which the
// packer stores as it is) and 8-bit pictures drawn by code.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "roundtrip/pictures/bmp_file.h"
#include "roundtrip/byte_writer.h"
#include "roundtrip/pictures/indexed_picture.h"
#include "tools/version.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

IndexedPicture BlankPicture(uint16_t width, uint16_t height)
{
    IndexedPicture picture;
    picture.width = width;
    picture.height = height;
    picture.pixels.assign(size_t{width} * height, 0);
    return picture;
}

uint8_t &Pixel(IndexedPicture *picture, int x, int y)
{
    return picture->pixels[static_cast<size_t>(y) * picture->width + static_cast<size_t>(x)];
}

// A ramp through the hues, so that neighbouring indices look alike. Integer
// arithmetic only: both builds must draw the very same bytes.
uint8_t Triangle(int phase)
{
    const int t = ((phase % 256) + 256) % 256;
    return static_cast<uint8_t>(t < 128 ? 2 * t : 2 * (255 - t));
}

void RainbowPalette(IndexedPicture *picture)
{
    for (int i = 0; i < 256; ++i)
        picture->palette[i] = RgbColour{Triangle(i), Triangle(i + 85), Triangle(i + 170)};
}

void GreyPalette(IndexedPicture *picture)
{
    for (int i = 0; i < 256; ++i) {
        const uint8_t level = static_cast<uint8_t>(i);
        picture->palette[i] = RgbColour{level, level, level};
    }
}

// Indices 16 to 239 from left to right, rows shifted a little each.
IndexedPicture Gradient()
{
    IndexedPicture picture = BlankPicture(224, 64);
    RainbowPalette(&picture);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            Pixel(&picture, x, y) = static_cast<uint8_t>(16 + (x + y / 8) % 224);
    return picture;
}

IndexedPicture Checkerboard()
{
    IndexedPicture picture = BlankPicture(64, 48);
    GreyPalette(&picture);
    picture.palette[200] = RgbColour{200, 40, 40};
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            Pixel(&picture, x, y) = ((x / 8 + y / 8) % 2 == 0) ? 32 : 200;
    return picture;
}

int IntegerSquareRoot(int value)
{
    int root = 0;
    while ((root + 1) * (root + 1) <= value)
        ++root;
    return root;
}

// Rings around two centres; 97 wide, so every row carries 3 bytes of padding.
IndexedPicture Circles()
{
    IndexedPicture picture = BlankPicture(97, 61);
    RainbowPalette(&picture);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const int first = (x - 30) * (x - 30) + (y - 30) * (y - 30);
            const int second = (x - 70) * (x - 70) + (y - 25) * (y - 25);
            const int ring = IntegerSquareRoot(first < second ? first : second) / 3;
            Pixel(&picture, x, y) = static_cast<uint8_t>(16 + (ring * 13) % 224);
        }
    }
    return picture;
}

// Rows of short dark bars on a light ground, like lines of printed text.
IndexedPicture Stripes()
{
    IndexedPicture picture = BlankPicture(150, 40);
    GreyPalette(&picture);
    uint32_t noise = 12345;
    for (int y = 0; y < picture.height; ++y) {
        const bool textRow = y % 8 >= 2 && y % 8 <= 5;
        int x = 2;
        while (x < picture.width) {
            noise = noise * 1103515245u + 12345u;
            const int word = 3 + static_cast<int>((noise >> 16) % 9);
            for (int i = x; i < x + word && i < picture.width; ++i)
                Pixel(&picture, i, y) = textRow ? 40 : 220;
            for (int i = x + word; i < x + word + 3 && i < picture.width; ++i)
                Pixel(&picture, i, y) = 220;
            x += word + 3;
        }
        for (int i = 0; i < 2; ++i)
            Pixel(&picture, i, y) = 220;
    }
    return picture;
}

// Every value of 0 to 15 and 240 to 255, which the IPF palette cannot carry,
// in bands between middle values that it can.
IndexedPicture Edges()
{
    IndexedPicture picture = BlankPicture(35, 22);
    RainbowPalette(&picture);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            uint8_t value;
            if (y < 8)
                value = static_cast<uint8_t>((x + y) % 16);
            else if (y < 14)
                value = static_cast<uint8_t>(100 + x);
            else
                value = static_cast<uint8_t>(240 + (x * 3 + y) % 16);
            Pixel(&picture, x, y) = value;
        }
    }
    return picture;
}

// One pixel wide: a row is the pixel and three bytes of padding.
IndexedPicture Column()
{
    IndexedPicture picture = BlankPicture(1, 50);
    RainbowPalette(&picture);
    for (int y = 0; y < picture.height; ++y)
        Pixel(&picture, 0, y) = static_cast<uint8_t>(16 + y * 4);
    return picture;
}

// A 4 x 2 24-bit BMP: a picture the packer does not convert.
Bytes TrueColourBmp()
{
    const uint32_t rowBytes = 12;
    ByteWriter file;
    file.Text("BM").U32(14 + 40 + 2 * rowBytes).U32(0).U32(14 + 40);
    file.U32(40).U32(4).U32(2).U16(1).U16(24).U32(0).U32(2 * rowBytes);
    file.U32(2835).U32(2835).U32(0).U32(0);
    for (int i = 0; i < 8; ++i)
        file.Raw({static_cast<uint8_t>(i * 30), static_cast<uint8_t>(255 - i * 30), 128});
    return file.Take();
}

Bytes TextBytes(const std::string &text) { return Bytes(text.begin(), text.end()); }

const char kReadme[] =
    "ZelPine sample archive\n"
    "======================\n"
    "\n"
    "Everything in this archive was made by the zelpine-sample program: these\n"
    "notes, a table of numbers, a file of all 256 byte values and a few pictures\n"
    "drawn by code. The packer stores the 8-bit BMP files as IPF images; the\n"
    "plug-in lists them as NAME.BMP and hands them back as ordinary bitmaps.\n";

std::string NumberTable()
{
    std::string table = "n,square,cube\n";
    for (int n = 1; n <= 20; ++n)
        table += std::to_string(n) + "," + std::to_string(n * n) + "," + std::to_string(n * n * n) + "\n";
    return table;
}

bool WriteFile(const fs::path &path, const Bytes &bytes)
{
    std::error_code made;
    fs::create_directories(path.parent_path(), made);
    if (made) {
        std::fprintf(stderr, "zelpine-sample: cannot create %s: %s\n", path.parent_path().string().c_str(),
                     made.message().c_str());
        return false;
    }
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        // The stream keeps no reason of its own; the system's is in errno.
        std::fprintf(stderr, "zelpine-sample: cannot write %s: %s\n", path.string().c_str(),
                     std::strerror(errno != 0 ? errno : EIO));
        return false;
    }
    return true;
}

// Whether what went to the standard output got there; says so when not.
bool OutputWritten()
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return true;
    std::fprintf(stderr, "zelpine-sample: cannot write to the standard output: %s\n",
                 std::strerror(errno != 0 ? errno : EIO));
    return false;
}

int Run(int argc, char **argv)
{
#if defined(_WIN32)
    // The same bytes as on Linux: no CR before each LF.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::printf("zelpine-sample %s\n", ZELPINE_TOOLS_VERSION);
        return OutputWritten() ? 0 : 1;
    }
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: zelpine-sample DIR\n"
                             "Writes the sample folder that zelpine-pack turns into an archive.\n");
        return 2;
    }
    const fs::path folder = argv[1];
    Bytes allBytes;
    for (int i = 0; i < 256; ++i)
        allBytes.push_back(static_cast<uint8_t>(i));

    const std::vector<std::pair<std::string, Bytes>> files = {
        {"readme.txt", TextBytes(kReadme)},
        {"notes/numbers.csv", TextBytes(NumberTable())},
        {"notes/empty.txt", Bytes()},
        {"data/all-bytes.bin", allBytes},
        {"data/true-colour.bmp", TrueColourBmp()},
        {"pictures/gradient.bmp", WriteIndexedBmp(Gradient())},
        {"pictures/checkerboard.bmp", WriteIndexedBmp(Checkerboard())},
        {"pictures/circles.bmp", WriteIndexedBmp(Circles())},
        {"pictures/stripes.bmp", WriteIndexedBmp(Stripes())},
        {"pictures/edges.bmp", WriteIndexedBmp(Edges())},
        {"pictures/column.bmp", WriteIndexedBmp(Column())},
    };
    for (const auto &file : files) {
        if (!WriteFile(folder / fs::path(file.first), file.second))
            return 1;
    }
    std::printf("wrote %d files to %s\n", static_cast<int>(files.size()), folder.string().c_str());
    return OutputWritten() ? 0 : 1;
}

}  // namespace

// Every status but 0 comes with a message: an exception (running out of
// memory) is one too, not std::terminate.
int main(int argc, char **argv)
{
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc &) {
        std::fputs("zelpine-sample: out of memory\n", stderr);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "zelpine-sample: stopped: %s\n", error.what());
    }
    return 1;
}
