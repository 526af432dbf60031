/*
 * Packs a folder into one archive. PackFolder has CollectFiles list and sort the files with their
 * stored names, then MakeEntry turns each into archive bytes, either an encoded picture or the
 * file unchanged. The archive is built whole in memory and written in one last step, so a folder
 * that is refused leaves the output path untouched. Each helper prints its own complaint, and the
 * caller only passes on the exit status.
 */
#include "tools/pack/folder_pack.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "base/byte_order.h"
#include "tools/authoring/bmp_file.h"
#include "tools/authoring/dat_writer.h"
#include "tools/authoring/ipf_encoder.h"
#include "tools/pack/output_files.h"
#include "tools/pack/pack_common.h"
#include "tools/pictures/pictures.h"
#include "tools/text/utf_strings.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kLargestArchive = 0xFFFFFFFFu;
constexpr uint32_t kLargestSide = 65535;

struct SourceFile {
    std::string storedName;  // in the archive's code page
    fs::path path;
    std::string shownName;  // UTF-8, for messages
};

// An uncompressed 8-bit BMP whose size IPF cannot hold, told apart from the
// BMP files that are simply of another kind (those are stored as they are).
bool IsOversizedIndexedBmp(const std::vector<uint8_t> &file)
{
    // The last field read below is the four bytes at offset 30, so 34 bytes are just enough.
    if (file.size() < 14 + 20 || file[0] != 'B' || file[1] != 'M')
        return false;
    const uint32_t headerSize = LoadU32(file.data() + 14);
    // One load covers two 16-bit fields, the planes in the low half and the bits per pixel in the
    // high half: 1 plane of 8 bits reads as 0x00080001.
    const uint32_t planesAndBits = LoadU32(file.data() + 26);
    if (headerSize < 40 || (planesAndBits >> 16) != 8 || LoadU32(file.data() + 30) != 0)
        return false;
    // The sides are signed, and a negative height means rows stored from the top down. Widening to
    // 64 bits lets the height be negated even at the lowest 32-bit value: -70000 becomes 70000 and
    // is over the limit.
    const int64_t width = static_cast<int32_t>(LoadU32(file.data() + 18));
    const int64_t height = static_cast<int32_t>(LoadU32(file.data() + 22));
    return width > kLargestSide || height > kLargestSide || -height > kLargestSide;
}

// Compares the last four bytes, folding only ASCII capitals, so the result does not depend on the
// locale.
bool EndsWithBmp(const std::string &name)
{
    if (name.size() < 4)
        return false;
    std::string extension = name.substr(name.size() - 4);
    for (char &c : extension)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return extension == ".bmp";
}

// The folder's regular files with their stored names, sorted bytewise;
// false, having said why, when a name cannot be spelled in the code page.
bool CollectFiles(const fs::path &folder, const fs::path &output, CodePage codePage, std::vector<SourceFile> *files)
{
    std::error_code error;
    // The output need not exist yet, which weakly_canonical allows. If it fails it gives an empty
    // path, and the comparison in the loop is then left out.
    const fs::path outputPath = fs::weakly_canonical(output, error);
    fs::recursive_directory_iterator walk(folder, error);
    if (error) {
        Complain("cannot read the folder \"" + ShownPath(folder) + "\": " + error.message());
        return false;
    }
    // A name that cannot be spelled does not end the walk, so one run reports them all before the
    // folder is refused.
    bool spelled = true;
    for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
        if (error) {
            Complain("cannot read the folder \"" + ShownPath(folder) + "\": " + error.message());
            return false;
        }
        const fs::directory_entry &entry = *walk;
        std::error_code ignored;
        // Folders live on only in the names of their files, so an empty one leaves no trace in the
        // archive. A link to a folder is passed over here too, and the walk does not follow links
        // by default.
        if (entry.is_directory(ignored))
            continue;
        if (!entry.is_regular_file(ignored)) {
            Complain("skipped \"" + ShownPath(entry.path()) + "\": not a regular file");
            continue;
        }
        // Both paths are made canonical because the same file can be spelled in different ways, as
        // when packing "." into "sub/../out.dat".
        if (!outputPath.empty() && fs::weakly_canonical(entry.path(), ignored) == outputPath)
            continue;  // the archive being written, from an earlier run
        // The name as the archive's code page spells it, as the game reads it.
        const fs::path relative = entry.path().lexically_relative(folder);
        std::u16string units;
#if defined(_WIN32)
        // On Windows a wchar_t is already a UTF-16 unit, so the units are copied without
        // conversion.
        const std::wstring wide = relative.generic_wstring();
        units.assign(wide.begin(), wide.end());
        const bool wellFormed = true;
#else
        // Elsewhere a file name is bytes that need not be UTF-8; one that is not is refused below
        // like a name the code page lacks.
        const bool wellFormed = Utf16FromUtf8(relative.generic_string(), &units);
#endif
        const std::optional<std::string> storedName =
            wellFormed ? ExactCodePageOfUtf16(codePage, units) : std::optional<std::string>();
        if (!storedName) {
            Complain("cannot store \"" + ShownPath(relative) + "\": its name cannot be spelled in code page " +
                     std::to_string(static_cast<int>(codePage)));
            spelled = false;
            continue;
        }
        files->push_back(SourceFile{*storedName, entry.path(), ShownPath(relative)});
    }
    if (!spelled)
        return false;
    // The directory walk promises no order, so without sorting the same folder could give
    // different archives. Bytes are compared, not letters: "B" comes before "a".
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
        Complain("cannot store \"" + file.shownName + "\": its name is " +
                 std::to_string(file.storedName.size()) + " bytes long, the archive holds at most " +
                 std::to_string(kLongestStoredName));
        return false;
    }
    std::error_code error;
    const uintmax_t size = fs::file_size(file.path, error);
    // Asked before reading, so that a huge file is not loaded only to be refused. If the size
    // cannot be had, the read that follows reports the trouble.
    if (!error && size > kLargestArchive) {
        Complain("cannot store \"" + file.shownName + "\": over 4 GiB");
        return false;
    }
    std::vector<uint8_t> bytes;
    std::string readError;
    if (!ReadWholeFile(file.path, &bytes, &readError)) {
        Complain("cannot read \"" + ShownPath(file.path) + "\": " + readError);
        return false;
    }
    entry->storedName = file.storedName;
    *isPicture = false;
    IndexedPicture picture;
    std::string reason;
    if (ReadIndexedBmp(bytes, &picture, &reason)) {
        // Only a warning: the picture is packed all the same, though these colours are lost.
        const std::vector<uint8_t> unstorable = UnstorableColoursInUse(picture);
        if (!unstorable.empty())
            Complain("warning: \"" + file.shownName + "\" uses palette entries " + DescribeIndices(unstorable) +
                     " with colours other than black; an IPF image stores no colour for 0-15 and 240-255, so "
                     "they come back black");
        entry->bytes = EncodeIpfImage(picture);
        *isPicture = true;
        return true;
    }
    // Reached only when the file could not be read as an indexed picture. An oversized one is
    // refused, since storing it unchanged would quietly break the rule that 8-bit BMP files become
    // images.
    if (IsOversizedIndexedBmp(bytes)) {
        Complain("cannot store \"" + file.shownName + "\": " + reason +
                 "; an IPF image is at most 65535 x 65535");
        return false;
    }
    // Only a file named as a BMP gets this note, as for other files being stored unchanged is the
    // expected course.
    if (EndsWithBmp(file.storedName))
        Complain("note: \"" + file.shownName + "\" stored as it is: " + reason);
    entry->bytes = std::move(bytes);
    return true;
}

}  // namespace

int PackFolder(const fs::path &folder, const fs::path &output, CodePage codePage)
{
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        Complain("\"" + ShownPath(folder) + "\" is not a folder");
        return kExitRefused;
    }

    std::vector<SourceFile> files;
    if (!CollectFiles(folder, output, codePage, &files))
        return kExitRefused;
    if (files.empty()) {
        Complain("\"" + ShownPath(folder) + "\" holds no files; an archive needs at least one entry");
        return kExitRefused;
    }
    std::vector<DatEntry> entries;
    // The running size starts at 4, and each entry adds 12, its name, one byte more and its data:
    // a single file with a 5-byte name and 100 bytes comes to 4 + 12 + 5 + 1 + 100 = 122.
    uint64_t archiveSize = 4;
    size_t pictures = 0;
    for (const SourceFile &file : files) {
        DatEntry entry;
        bool isPicture = false;
        if (!MakeEntry(file, &entry, &isPicture))
            return kExitRefused;
        archiveSize += 12 + entry.storedName.size() + 1 + entry.bytes.size();
        // Tested after each file with a 64-bit sum, so it cannot wrap, and packing stops before
        // the next file is read.
        if (archiveSize > kLargestArchive) {
            Complain("the archive would exceed 4 GiB (at \"" + file.shownName + "\")");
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
    std::string writeError;
    // The only failure with a status of its own: everything earlier is a refusal of the input,
    // this one is trouble with the output.
    if (!WriteFileAtomically(output, archive.data(), archive.size(), &writeError)) {
        Complain("cannot write \"" + ShownPath(output) + "\": " + writeError);
        return kExitOutputFailure;
    }
    std::printf("packed %s files (%s as IPF images) into %s, %s bytes\n",
                std::to_string(entries.size()).c_str(), std::to_string(pictures).c_str(),
                ShownPath(output).c_str(), std::to_string(archive.size()).c_str());
    return kExitSuccess;
}
