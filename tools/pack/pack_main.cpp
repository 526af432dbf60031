// zelpine-pack FOLDER OUT.dat: every regular file of the folder, recursively,
// into one archive. 8-bit BMP files become IPF images (the plug-in hands
// them back as bitmaps named NAME.BMP); every other file is stored as it is.
// Entries are sorted by stored name, so the same folder always gives the
// same archive.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "base/byte_order.h"
#include "tools/authoring/bmp_file.h"
#include "tools/authoring/dat_writer.h"
#include "tools/authoring/ipf_encoder.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;
constexpr int kExitOutputFailure = 4;
constexpr uint64_t kLargestArchive = 0xFFFFFFFFu;
constexpr uint32_t kLargestSide = 65535;

const char kUsage[] =
    "usage: zelpine-pack FOLDER OUT.dat\n"
    "\n"
    "Stores every regular file under FOLDER (names relative to it, with '/'\n"
    "between folders, sorted) in a .dat archive. An uncompressed 8-bit BMP is\n"
    "stored as an IPF image, which the plug-in lists as NAME.BMP and delivers as\n"
    "a bitmap; palette entries 0-15 and 240-255 come back black. Every other\n"
    "file is stored byte for byte. No two entries start at the same position:\n"
    "empty files all point at the end of the data, where no entry starts.\n"
    "\n"
    "Refused: a stored name over 259 bytes, an archive over 4 GiB, an 8-bit\n"
    "BMP over 65535 pixels in either direction, an empty folder.\n"
    "\n"
    "exit status: 0 packed, 1 refused or a file cannot be read, 2 wrong command\n"
    "line, 4 the archive cannot be written\n";

struct SourceFile {
    std::string storedName;
    fs::path path;
};

void Complain(const std::string &message)
{
    std::fprintf(stderr, "zelpine-pack: %s\n", message.c_str());
}

// An uncompressed 8-bit BMP whose size IPF cannot hold, told apart from the
// BMP files that are simply of another kind (those are stored as they are).
bool IsOversizedIndexedBmp(const std::vector<uint8_t> &file)
{
    if (file.size() < 14 + 20 || file[0] != 'B' || file[1] != 'M')
        return false;
    const uint32_t headerSize = LoadU32(file.data() + 14);
    const uint32_t planesAndBits = LoadU32(file.data() + 26);
    if (headerSize < 40 || (planesAndBits >> 16) != 8 || LoadU32(file.data() + 30) != 0)
        return false;
    const int64_t width = static_cast<int32_t>(LoadU32(file.data() + 18));
    const int64_t height = static_cast<int32_t>(LoadU32(file.data() + 22));
    return width > kLargestSide || height > kLargestSide || -height > kLargestSide;
}

bool EndsWithBmp(const std::string &name)
{
    if (name.size() < 4)
        return false;
    std::string extension = name.substr(name.size() - 4);
    for (char &c : extension)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return extension == ".bmp";
}

bool ReadWholeFile(const fs::path &path, std::vector<uint8_t> *bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The folder's regular files with their stored names, sorted bytewise.
bool CollectFiles(const fs::path &folder, const fs::path &output, std::vector<SourceFile> *files)
{
    std::error_code error;
    const fs::path outputPath = fs::weakly_canonical(output, error);
    fs::recursive_directory_iterator walk(folder, error);
    if (error) {
        Complain("cannot read the folder \"" + folder.string() + "\": " + error.message());
        return false;
    }
    for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
        if (error) {
            Complain("cannot read the folder \"" + folder.string() + "\": " + error.message());
            return false;
        }
        const fs::directory_entry &entry = *walk;
        std::error_code ignored;
        if (entry.is_directory(ignored))
            continue;
        if (!entry.is_regular_file(ignored)) {
            Complain("skipped \"" + entry.path().string() + "\": not a regular file");
            continue;
        }
        if (!outputPath.empty() && fs::weakly_canonical(entry.path(), ignored) == outputPath)
            continue;  // the archive being written, from an earlier run
        const std::string storedName = entry.path().lexically_relative(folder).generic_string();
        files->push_back(SourceFile{storedName, entry.path()});
    }
    std::sort(files->begin(), files->end(), [](const SourceFile &a, const SourceFile &b) {
        return a.storedName < b.storedName;
    });
    return true;
}

// Makes the entry for one file: an IPF image for an 8-bit BMP, the bytes as
// they are for anything else. False, having said why, for what cannot be
// stored.
bool MakeEntry(const SourceFile &file, DatEntry *entry, bool *isPicture)
{
    if (file.storedName.size() > kLongestStoredName) {
        Complain("cannot store \"" + file.storedName + "\": its name is " +
                 std::to_string(file.storedName.size()) + " bytes long, the archive holds at most " +
                 std::to_string(kLongestStoredName));
        return false;
    }
    std::error_code error;
    const uintmax_t size = fs::file_size(file.path, error);
    if (!error && size > kLargestArchive) {
        Complain("cannot store \"" + file.storedName + "\": over 4 GiB");
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(file.path, &bytes)) {
        Complain("cannot read \"" + file.path.string() + "\"");
        return false;
    }
    entry->storedName = file.storedName;
    *isPicture = false;
    IndexedPicture picture;
    std::string reason;
    if (ReadIndexedBmp(bytes, &picture, &reason)) {
        entry->bytes = EncodeIpfImage(picture);
        *isPicture = true;
        return true;
    }
    if (IsOversizedIndexedBmp(bytes)) {
        Complain("cannot store \"" + file.storedName + "\": " + reason +
                 "; an IPF image is at most 65535 x 65535");
        return false;
    }
    if (EndsWithBmp(file.storedName))
        Complain("note: \"" + file.storedName + "\" stored as it is: " + reason);
    entry->bytes = std::move(bytes);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
#if defined(_WIN32)
    // The same bytes as on Linux: no CR before each LF.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(kUsage, stdout);
        return kExitSuccess;
    }
    if (argc != 3) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    std::string folderName = argv[1];
    while (folderName.size() > 1 && (folderName.back() == '/' || folderName.back() == '\\'))
        folderName.pop_back();
    const fs::path folder = folderName;
    const std::string outputName = argv[2];
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        Complain("\"" + folder.string() + "\" is not a folder");
        return kExitRefused;
    }

    std::vector<SourceFile> files;
    if (!CollectFiles(folder, fs::path(outputName), &files))
        return kExitRefused;
    if (files.empty()) {
        Complain("\"" + folder.string() + "\" holds no files; an archive needs at least one entry");
        return kExitRefused;
    }

    std::vector<DatEntry> entries;
    uint64_t archiveSize = 4;
    size_t pictures = 0;
    for (const SourceFile &file : files) {
        DatEntry entry;
        bool isPicture = false;
        if (!MakeEntry(file, &entry, &isPicture))
            return kExitRefused;
        archiveSize += 12 + entry.storedName.size() + 1 + entry.bytes.size();
        if (archiveSize > kLargestArchive) {
            Complain("the archive would exceed 4 GiB (at \"" + file.storedName + "\")");
            return kExitRefused;
        }
        pictures += isPicture ? 1 : 0;
        entries.push_back(std::move(entry));
    }

    std::vector<uint8_t> archive;
    std::string reason;
    if (!BuildDatArchive(entries, &archive, &reason)) {
        Complain(reason);
        return kExitRefused;
    }
    FILE *out = std::fopen(outputName.c_str(), "wb");
    if (out == nullptr) {
        Complain("cannot create \"" + outputName + "\"");
        return kExitOutputFailure;
    }
    const bool written = std::fwrite(archive.data(), 1, archive.size(), out) == archive.size();
    if (std::fclose(out) != 0 || !written) {
        Complain("cannot write \"" + outputName + "\"");
        return kExitOutputFailure;
    }
    std::printf("packed %s files (%s as IPF images) into %s, %s bytes\n",
                std::to_string(entries.size()).c_str(), std::to_string(pictures).c_str(),
                outputName.c_str(), std::to_string(archive.size()).c_str());
    return kExitSuccess;
}
