// Writes the fuzz targets' seed corpus from our own archives and pictures:
// small, valid archives with images and plain entries, a few made field by
// field where the writer would not go, raw IPF entries, stored names, and
// the folders unpack makes of those archives (manifest_bundle.h), some with
// a number of their manifest at an edge.
//   usage: zelpine_fuzz_corpus DIR
//   (writes DIR/archive, DIR/image, DIR/names, DIR/manifest)

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/byte_order.h"
#include "roundtrip/byte_writer.h"
#include "roundtrip/dat_writer.h"
#include "roundtrip/pictures/ipf_encoder.h"
#include "fuzz/manifest_bundle.h"
#include "roundtrip/manifest/manifest.h"
#include "tools/pack/pack_common.h"
#include "tools/pack/unpack.h"

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

namespace {

// Without a terminating zero. A literal passed here ends at its first zero byte, so contents that
// hold zeros are given as Bytes{...} instead.
Bytes Text(const std::string &text) { return Bytes(text.begin(), text.end()); }

// A picture whose pixels come from a rule, with a palette of distinct colours.
IndexedPicture Picture(uint16_t width, uint16_t height, uint8_t (*pixel)(int x, int y))
{
    // The pixels go in row by row, so that of (x, y) lands at y * width + x; a width or height of
    // 0 leaves them empty and never calls the rule.
    IndexedPicture picture;
    picture.width = width;
    picture.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.pixels.push_back(pixel(x, y));
    // The cast wraps the third component at 256: index 40 gives 40, 215, 24 (280 - 256). The first
    // component alone keeps the 256 entries distinct.
    for (int i = 0; i < 256; ++i)
        picture.palette[i] = RgbColour{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7)};
    return picture;
}

// Ends the program with status 1 when BuildDatArchive refuses the entries, so callers use the
// result unchecked.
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
    // Replaces a file of the same name but creates no folder: the caller must have made it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in its failed state and the write then does nothing, so this
    // test catches a missing folder too.
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
        std::exit(1);
    }
}


// A file that cannot be opened reads as "", so a folder without a kept file still gets its (empty)
// second part in the bundle.
std::string ReadText(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The folder unpack makes of the archive, as one bundle; "" when unpack
// refuses the archive.
std::string UnpackedBundle(const fs::path &archive)
{
    // mkdtemp replaces the six X in place, so it needs a writable string, and the path may be
    // taken from it only after the call.
    std::string pattern = (fs::temp_directory_path() / "zelpine-corpus-XXXXXX").string();
    if (mkdtemp(&pattern[0]) == nullptr) {
        std::fprintf(stderr, "cannot make a scratch folder\n");
        std::exit(1);
    }
    const fs::path scratch = pattern;
    UnpackOptions options;
    options.jobs = 1;
    const int status = Unpack(archive, scratch / "out", options);
    std::string bundle;
    // An incomplete unpack still leaves a folder worth a seed. With any other status the bundle
    // stays empty, and the scratch folder is removed all the same.
    if (status == kExitSuccess || status == kExitIncomplete) {
        std::vector<BundleFile> files;
        // Folders are walked through but not listed. The manifest and the kept file are left out
        // here because JoinBundle puts them first; listed again, they would be in the bundle
        // twice.
        for (const fs::directory_entry &entry : fs::recursive_directory_iterator(scratch / "out")) {
            const std::string path = entry.path().lexically_relative(scratch / "out").generic_string();
            if (entry.is_regular_file() && path != kManifestName && path != kKeptName)
                files.push_back(BundleFile{path, ReadText(entry.path())});
        }
        // The directory iterator promises no order; sorting gives the same folder the same bundle
        // on each run.
        std::sort(files.begin(), files.end(), [](const BundleFile &a, const BundleFile &b) { return a.path < b.path; });
        bundle = JoinBundle(ReadText(scratch / "out" / kManifestName), ReadText(scratch / "out" / kKeptName), files);
    }
    fs::remove_all(scratch);
    return bundle;
}

// The bundle with the number after the occurrence-th "key": (counted from 0)
// replaced by value; "" when there is no such number.
std::string WithNumber(const std::string &bundle, const std::string &key, int occurrence, const std::string &value)
{
    // Quotes and colon are part of the search, so a name or value that merely contains the word
    // does not count as an occurrence.
    const std::string quoted = "\"" + key + "\":";
    size_t at = 0;
    // The ++at steps past the last match, or find would return it again: for occurrence 2 two
    // matches are passed over and the third ends the loop.
    for (int seen = 0;; ++seen, ++at) {
        at = bundle.find(quoted, at);
        // Only the manifest, the part before the first mark, is searched; a match in the kept file
        // or a later file counts as none.
        if (at == std::string::npos || at > bundle.find(kBundleMark))
            return "";
        if (seen == occurrence)
            break;
    }
    size_t start = at + quoted.size();
    while (start < bundle.size() && bundle[start] == ' ')
        ++start;
    // Only digits are taken, so a string or a negative number leaves end at start and gives "".
    size_t end = start;
    while (end < bundle.size() && std::isdigit(static_cast<unsigned char>(bundle[end])))
        ++end;
    if (end == start)
        return "";
    // The value goes in as raw text of any length, and the spaces before the number stay: "size":
    // 120 with value 0 becomes "size": 0.
    return bundle.substr(0, start) + value + bundle.substr(end);
}

// The number after the occurrence-th "key": of the bundle's manifest.
uint64_t NumberOf(const std::string &bundle, const std::string &key, int occurrence)
{
    // The text before the '@' is unchanged, so its index is also that of the first digit in the
    // bundle itself. This needs a manifest with no '@' before the number. A missing number gives
    // 0.
    const std::string marked = WithNumber(bundle, key, occurrence, "@");
    const size_t at = marked.find('@');
    return at == std::string::npos ? 0 : std::strtoull(bundle.c_str() + at, nullptr, 10);
}

// Bundles of the archives' folders, and of one folder with its numbers at
// their edges: 0, 2^32 - 1, 2^32, 2^40, one past what holds.
void WriteManifestCorpus(const fs::path &root)
{
    SetQuiet(true);
    fs::create_directories(root / "manifest");
    // Reads back what main wrote to the archive folder, which must therefore be complete by now.
    std::vector<fs::path> archives(fs::directory_iterator(root / "archive"), fs::directory_iterator());
    std::sort(archives.begin(), archives.end());
    for (const fs::path &archive : archives) {
        const std::string bundle = UnpackedBundle(archive);
        if (!bundle.empty())
            Write(root / "manifest" / archive.stem(), Bytes(bundle.begin(), bundle.end()));
    }
    // Should this be "", NumberOf gives 0 and WithNumber "" throughout, and no edge file is
    // written.
    const std::string images = UnpackedBundle(root / "archive" / "images.dat");
    const std::string past = std::to_string(NumberOf(images, "fileSize", 0) + 1);
    const std::string sizePast = std::to_string(NumberOf(images, "size", 1) + 1);
    const std::string keptPast = std::to_string(NumberOf(images, "size", 0) + 1);
    // The values are pasted as text, so they may exceed 32 bits. Besides the edges named above,
    // 4294967040 is 2^32 - 256 and 1099511627777 is 2^40 + 1.
    const struct {
        const char *key;
        int occurrence;  // of "size": the kept file's first, then the entries'
        std::vector<std::string> values;
    } edges[] = {
        {"fileSize", 0, {"0", "4294967295", "4294967296", "1099511627776", past}},
        {"directoryEnd", 0, {"0", "4294967295", "4294967296"}},
        {"offset", 0, {"0", "4294967040", "4294967295", "4294967296"}},
        {"offset", 2, {"0", "4294967295"}},
        {"size", 1, {"0", "4294967295", "4294967296", sizePast}},
        {"size", 0, {"0", "1099511627776", "1099511627777", keptPast}},
        {"keptOffset", 0, {"1", "4294967296", "1099511627776", "1099511627777"}},
        {"keptOffset", 1, {"0", "4294967295"}},
    };
    for (const auto &edge : edges) {
        for (const std::string &value : edge.values) {
            const std::string edited = WithNumber(images, edge.key, edge.occurrence, value);
            // Key, occurrence and value keep the names apart, as in "images-size1-0", and apart
            // from the unedited "images".
            const std::string name = "images-" + std::string(edge.key) + std::to_string(edge.occurrence) + "-" + value;
            if (!edited.empty())
                Write(root / "manifest" / name, Bytes(edited.begin(), edited.end()));
        }
    }
}

}  // namespace

// Returns 2 for a wrong call; the helpers exit with 1 when a seed cannot be made or written.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    for (const char *target : {"archive", "image", "names"})
        fs::create_directories(root / target);

    // Six distinct values, 0x20 to 0x25, so a swapped row or column would show.
    const Bytes tiny = EncodeIpfImage(Picture(3, 2, [](int x, int y) { return static_cast<uint8_t>(0x20 + x + 3 * y); }));
    const Bytes odd = EncodeIpfImage(Picture(7, 5, [](int x, int y) { return static_cast<uint8_t>((x * y) % 7 + 16); }));
    // Each row repeats 200, 40, 40 and, being 16 wide, ends on 200 as the next one begins.
    const Bytes stripes = EncodeIpfImage(Picture(16, 12, [](int x, int) { return static_cast<uint8_t>(x % 3 ? 40 : 200); }));
    // Each of the 256 pixel values exactly once.
    const Bytes extremes = EncodeIpfImage(Picture(16, 16, [](int x, int y) { return static_cast<uint8_t>(x + 16 * y); }));
    const Bytes flat = EncodeIpfImage(Picture(9, 9, [](int, int) { return uint8_t{5}; }));
    const Bytes empty = EncodeIpfImage(Picture(0, 4, [](int, int) { return uint8_t{0}; }));

    // Raw IPF entries for the image target.
    const struct {
        const char *name;
        // A reference: the pictures above must outlive this table.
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
    // In code page 932 the bytes 83 5C are one character, whose second byte equals the backslash;
    // it must not be taken for a folder separator. The two titles differ in case and folder.
    Write(root / "archive" / "names.dat",
          Archive({{"a.b.c", Text("1")},
                   {"data.old/readme", Text("2")},
                   {"name.", Text("3")},
                   {".cfg", Text("4")},
                   {"dir/", Text("5")},
                   {"\x83\x5c.ipf", Text("6")},
                   {"bg/sub\\Title.TXT", Text("7")},
                   {"other/title.txt", Text("8")}}));
    Write(root / "archive" / "sizes.dat",
          Archive({{"zero", Bytes{}},
                   {"one", Bytes{1}},
                   {"fifty-six", Bytes(56, 'x')},
                   {"fifty-seven", Bytes(57, 'y')},
                   {"riff-only.ipf", Bytes(tiny.begin(), tiny.begin() + 99)},
                   {"hundred", Bytes(100, 'z')}}));
    // The palette tag in place but no bitmap chunk, and a lower-case first tag.
    Bytes noBitmap = stripes;
    // The number at byte 60 is the length of what follows it, so the next chunk's tag starts at 64
    // plus that number: with 1024 there, byte 1088 is changed.
    noBitmap[64 + LoadU32(noBitmap.data() + 60)] = 'B';
    Bytes lowerCase = stripes;
    lowerCase[0] = 'r';
    Write(root / "archive" / "almost-images.dat",
          Archive({{"no-bitmap.ipf", noBitmap}, {"lower-case.ipf", lowerCase}, {"flat.ipf", flat}}));
    Write(root / "archive" / "colours.dat", Archive({{"all-values.ipf", extremes}, {"empty.ipf", empty}}));

    // Field by field: the smallest archive, and one whose data lies past its end.
    ByteWriter smallestWriter;
    // The first 24 is the directory's length after its own 4 bytes, so it ends at 28. Four numbers
    // (16 bytes) and the name filled up to 12 bytes reach just that, and the third number points
    // there, to the 12 bytes of text.
    smallestWriter.U32(24).U32(24).U32(28).U32(12).Text("hello.txt").Fill(3, 0).Text("hello, world");
    const Bytes smallest = smallestWriter.Take();
    Write(root / "archive" / "smallest.dat", smallest);
    Bytes pastTheEnd = smallest;
    // Changes the third number from 28 to 200, while the archive has only 40 bytes.
    pastTheEnd[8] = 200;
    Write(root / "archive" / "past-the-end.dat", pastTheEnd);

    // The last two break a code page 932 pair: one ends after the lead byte 83, the other follows
    // it with ':', which cannot be a second byte.
    const char *names[] = {"title.ipf", "bg/sub\\title.ipf", "C:\\data\\title.ipf", "a.b.c", "data.old/readme",
                           "name.", ".cfg", "dir/", "\x83\x5c.ipf", "abc\x83", "\x83:\x5c\x5c.x"};
    // Files are numbered by position, so a name inserted in the middle renames the seeds after it.
    int index = 0;
    for (const char *stored : names)
        Write(root / "names" / ("name-" + std::to_string(index++)), Text(stored));
    // 259 bytes in all, 108 of them after the dot.
    Write(root / "names" / "long", Text(std::string(150, 'n') + "." + std::string(108, 'e')));
    // Comes last because it unpacks the archives written above.
    WriteManifestCorpus(root);
    return 0;
}
