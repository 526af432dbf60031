#include "tools/pack/folder_pack.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/byte_order.h"
#include "roundtrip/pictures/bmp_file.h"
#include "roundtrip/byte_writer.h"
#include "roundtrip/dat_writer.h"
#include "roundtrip/pictures/ipf_encoder.h"
#include "tools/pack/folder_files.h"
#include "roundtrip/manifest/manifest.h"
#include "tools/pack/ordered_pipeline.h"
#include "roundtrip/folder/output_files.h"
#include "roundtrip/folder/range_files.h"
#include "tools/pack/pack_common.h"
#include "roundtrip/parallel_for.h"
#include "tools/pack/progress.h"
#include "tools/pack/temporary_output.h"
#include "roundtrip/pictures/pictures.h"
#include "roundtrip/text/utf_strings.h"
#include "roundtrip/pictures/indexed_picture.h"

namespace fs = std::filesystem;

namespace {

// Bytes of files read ahead of the writer, beyond the one it waits for.
constexpr uint64_t kReadAheadBudget = uint64_t{32} << 20;

struct SourceFile {
    std::string storedName;  // in the archive's code page
    fs::path::string_type relative;  // to the folder (FoundFile)
};

// What one file becomes, made on a worker thread.
struct PreparedEntry {
    std::vector<uint8_t> bytes;
    bool picture = false;
    std::string refusal;  // not empty: the file cannot be stored, and why
    std::string warning;  // said whatever the options
    std::string note;     // said unless quiet
};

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
    return width > kLargestPictureSide || height > kLargestPictureSide || -height > kLargestPictureSide;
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

std::string Quoted(const fs::path &path) { return "\"" + ShownPath(path) + "\""; }
std::string Quoted(const fs::path::string_type &path) { return Quoted(fs::path(path)); }

// The name as the archive's code page spells it, as the game reads it.
std::optional<std::string> StoredNameOf(const fs::path::string_type &relative, CodePage codePage)
{
    std::u16string units;
#if defined(_WIN32)
    for (const wchar_t unit : relative)
        units.push_back(unit == L'\\' ? u'/' : static_cast<char16_t>(unit));
#else
    if (!Utf16FromUtf8(relative, &units))
        return std::nullopt;
#endif
    return ExactCodePageOfUtf16(codePage, units);
}

// Tells about what the walk met that is not packed; false when any of it
// stops the run (links not to be followed, links that lead nowhere).
bool ReportWalk(FolderWalk *walk)
{
    // In the order of their names, whatever order the folder lists them in.
    auto byName = [](const PassedOver &a, const PassedOver &b) { return a.relative < b.relative; };
    std::sort(walk->links.begin(), walk->links.end());
    std::sort(walk->broken.begin(), walk->broken.end(), byName);
    std::sort(walk->skipped.begin(), walk->skipped.end(), byName);
    for (const fs::path &link : walk->links)
        Complain("cannot store " + Quoted(link) + ": it is a symbolic link (--follow-links packs what links point to)");
    for (const PassedOver &broken : walk->broken)
        Complain("cannot store " + Quoted(broken.relative) + ": " + broken.why);
    for (const PassedOver &skipped : walk->skipped)
        Complain("skipped " + Quoted(skipped.relative) + ": " + skipped.why);
    return walk->links.empty() && walk->broken.empty();
}

// The folder's regular files with their stored names, sorted bytewise;
// false, having said why, when one cannot be stored under its name.
bool CollectFiles(const fs::path &folder, const fs::path &output, const FolderPackOptions &options,
                  std::vector<SourceFile> *files)
{
    std::error_code error;
    const fs::path skip = fs::exists(output, error) ? output : fs::path();  // an archive from an earlier run
    FolderWalk walk;
    std::string reason;
    const unsigned jobs = options.jobs == 0 ? DefaultJobs() : options.jobs;
    if (!WalkFolder(folder, options.followLinks, skip, jobs, &walk, &reason)) {
        Complain(reason);
        return false;
    }
    bool storable = ReportWalk(&walk);
    // Converted on the threads, straight into the list kept for writing.
    const size_t count = walk.files.size();
    files->resize(count);
    std::vector<uint8_t> spelled(count);
    ParallelFor(count, jobs, [&](size_t k) {
        SourceFile &file = (*files)[k];
        file.relative = std::move(walk.files[k].relative);
        std::optional<std::string> storedName = StoredNameOf(file.relative, options.codePage);
        spelled[k] = storedName.has_value();
        file.storedName = storedName ? std::move(*storedName) : std::string();
    });
    walk.files = std::vector<FoundFile>();
    std::vector<PassedOver> refused;
    for (size_t k = 0; k < count; ++k) {
        const SourceFile &file = (*files)[k];
        if (!spelled[k])
            refused.push_back(PassedOver{file.relative, "its name cannot be spelled in code page " +
                                                            std::to_string(static_cast<int>(options.codePage))});
        else if (file.storedName.size() > kLongestStoredName)
            refused.push_back(PassedOver{file.relative, "its name is " + std::to_string(file.storedName.size()) +
                                                            " bytes long, the archive holds at most " +
                                                            std::to_string(kLongestStoredName)});
    }
    if (!refused.empty()) {
        std::sort(refused.begin(), refused.end(),
                  [](const PassedOver &a, const PassedOver &b) { return a.relative < b.relative; });
        for (const PassedOver &name : refused)
            Complain("cannot store " + Quoted(name.relative) + ": " + name.why);
        return false;
    }
    std::sort(files->begin(), files->end(),
              [](const SourceFile &a, const SourceFile &b) { return a.storedName < b.storedName; });
    return storable;
}

// An IPF image for an 8-bit BMP, the bytes as they are for anything else.
void MakeEntry(const SourceFile &file, std::vector<uint8_t> bytes, uint64_t maxPixels, PreparedEntry *entry)
{
    const std::string shown = Quoted(file.relative);
    IndexedPicture picture;
    std::string reason;
    if (ReadIndexedBmp(bytes, &picture, &reason)) {
        const uint64_t pixels = uint64_t{picture.width} * picture.height;
        if (pixels > maxPixels) {
            entry->refusal = "cannot store " + shown + ": its picture is " + std::to_string(picture.width) + " x " +
                             std::to_string(picture.height) + " pixels, over the limit of " +
                             std::to_string(maxPixels) + " (--max-pixels raises it)";
            return;
        }
        const std::vector<uint8_t> unstorable = UnstorableColoursInUse(picture);
        if (!unstorable.empty())
            entry->warning = "warning: " + shown + " uses palette entries " + DescribeIndices(unstorable) +
                             " with colours other than black; an IPF image stores no colour for 0-15 and "
                             "240-255, so they come back black";
        bytes.clear();
        bytes.shrink_to_fit();  // the file's bytes go before the picture's are made
        entry->bytes = EncodeIpfImage(picture);
        entry->picture = true;
        return;
    }
    if (IsOversizedIndexedBmp(bytes)) {
        entry->refusal = "cannot store " + shown + ": " + reason + "; an IPF image is at most 65535 x 65535";
        return;
    }
    if (EndsWithBmp(file.storedName))
        entry->note = "note: " + shown + " stored as it is: " + reason;
    entry->bytes = std::move(bytes);
}

// Reads one file and makes its entry, holding its bytes only once admitted.
template <typename Admit>
PreparedEntry PrepareEntry(const fs::path &folder, const SourceFile &file, const FolderPackOptions &options,
                           Admit &admit)
{
    PreparedEntry entry;
    RangeFile input;
    std::string error;
    if (!input.Open(folder / file.relative, &error, options.followLinks)) {
        entry.refusal = "cannot read " + Quoted(folder / file.relative) + ": " + error;
        return entry;
    }
    if (input.Size() > kLargestArchive) {
        entry.refusal = "cannot store " + Quoted(file.relative) + ": over 4 GiB";
        return entry;
    }
    if (!admit(input.Size()))
        return entry;  // the run is stopping
    std::vector<uint8_t> bytes(static_cast<size_t>(input.Size()));
    if (!input.Read(0, bytes.size(), bytes.data(), &error)) {
        entry.refusal = "cannot read " + Quoted(folder / file.relative) + ": " + error;
        return entry;
    }
    MakeEntry(file, std::move(bytes), options.maxPixels, &entry);
    return entry;
}

// The directory, written over the zeros that held its place once every
// entry's size is known; in pieces, so that it is never whole in memory.
bool WriteDirectory(const std::vector<SourceFile> &files, const std::vector<uint32_t> &sizes, uint64_t dataStart,
                    uint64_t dataLength, TemporaryOutput *out, std::string *error)
{
    const uint64_t emptyEntryOffset = dataStart + dataLength;
    uint64_t dataOffset = dataStart;
    uint64_t position = 0;
    ByteWriter piece;
    piece.U32(static_cast<uint32_t>(dataStart - 4));
    for (size_t k = 0; k < files.size(); ++k) {
        const std::string &name = files[k].storedName;
        piece.U32(static_cast<uint32_t>(12 + name.size() + 1));
        piece.U32(static_cast<uint32_t>(sizes[k] == 0 ? emptyEntryOffset : dataOffset));
        piece.U32(sizes[k]);
        piece.Text(name).Fill(1, 0);
        dataOffset += sizes[k];
        if (piece.Size() >= (size_t{1} << 20) || k + 1 == files.size()) {
            const std::vector<uint8_t> bytes = piece.Take();
            if (!out->WriteAt(position, bytes.data(), bytes.size(), error))
                return false;
            position += bytes.size();
        }
    }
    return true;
}

bool WriteZeros(uint64_t count, TemporaryOutput *out, std::string *error)
{
    static const uint8_t zeros[1 << 16] = {};
    for (; count > 0;) {
        const size_t chunk = count > sizeof zeros ? sizeof zeros : static_cast<size_t>(count);
        if (!out->Write(zeros, chunk, error))
            return false;
        count -= chunk;
    }
    return true;
}

// One run of the folder mode, once its files are known.
struct PackRun {
    const fs::path &folder;
    const fs::path &output;
    const FolderPackOptions &options;
    const std::vector<SourceFile> &files;
    uint64_t dataStart = 0;
    TemporaryOutput out;
    std::vector<uint32_t> sizes;  // of each entry's bytes, once written
    uint64_t dataLength = 0;
    size_t pictures = 0;
};

// Reads and makes the entries on the threads and writes their bytes in
// order behind the directory's place. The exit status, having said what
// went wrong.
int WriteEntries(PackRun *run)
{
    const std::vector<SourceFile> &files = run->files;
    int status = kExitSuccess;
    ProgressLine progress("packing", files.size(), "files");
    const unsigned jobs = run->options.jobs == 0 ? DefaultJobs() : run->options.jobs;
    auto make = [&](size_t k, auto &admit) { return PrepareEntry(run->folder, files[k], run->options, admit); };
    auto take = [&](size_t k, PreparedEntry entry) {
        if (!entry.warning.empty() || (!entry.note.empty() && !Quiet()) || !entry.refusal.empty())
            progress.Clear();
        if (!entry.refusal.empty()) {
            Complain(entry.refusal);
            status = kExitRefused;
            return false;
        }
        if (!entry.warning.empty())
            Complain(entry.warning);
        if (!entry.note.empty() && !Quiet())
            Complain(entry.note);
        if (run->dataStart + run->dataLength + entry.bytes.size() > kLargestArchive) {
            Complain("the archive would exceed 4 GiB (at " + Quoted(files[k].relative) + ")");
            status = kExitRefused;
            return false;
        }
        std::string error;
        if (!run->out.Write(entry.bytes.data(), entry.bytes.size(), &error)) {
            Complain("cannot write " + Quoted(run->output) + ": " + error);
            status = kExitOutputFailure;
            return false;
        }
        run->sizes[k] = static_cast<uint32_t>(entry.bytes.size());
        run->dataLength += entry.bytes.size();
        run->pictures += entry.picture ? 1 : 0;
        progress.Advance();
        return true;
    };
    auto charge = [](const PreparedEntry &entry) { return uint64_t{entry.bytes.size()}; };
    RunOrdered<PreparedEntry>(files.size(), jobs, kReadAheadBudget, make, take, charge);
    return status;
}

// A folder zelpine-pack unpack wrote goes back through repack, which keeps
// what the folder mode would lose (the entries' order, the stored bytes).
bool IsUnpackedArchive(const fs::path &folder)
{
    std::error_code error;
    return fs::symlink_status(folder / kManifestName, error).type() != fs::file_type::not_found && !error;
}

}  // namespace

int PackFolder(const fs::path &folder, const fs::path &output, const FolderPackOptions &options)
{
    UsePackConsole();
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        Complain(Quoted(folder) + " is not a folder" + (error ? ": " + error.message() : std::string()));
        return kExitRefused;
    }
    if (IsUnpackedArchive(folder)) {
        Complain(Quoted(folder) + " holds " + kManifestName + ": it is an unpacked archive, which \"zelpine-pack "
                 "repack " + ShownPath(folder) + " " + ShownPath(output) + "\" puts back together");
        return kExitRefused;
    }
    std::vector<SourceFile> files;
    if (!CollectFiles(folder, output, options, &files))
        return kExitRefused;
    if (files.empty()) {
        Complain(Quoted(folder) + " holds no files; an archive needs at least one entry");
        return kExitRefused;
    }
    uint64_t directoryLength = 0;
    for (const SourceFile &file : files)
        directoryLength += 12 + file.storedName.size() + 1;
    const uint64_t dataStart = 4 + directoryLength;
    if (dataStart + 1 > kLargestArchive) {
        Complain("the archive would exceed 4 GiB (its directory alone)");
        return kExitRefused;
    }

    PackRun run{folder, output, options, files, dataStart, {}, std::vector<uint32_t>(files.size()), 0, 0};
    std::string reason;
    if (!run.out.Open(output, &reason) || !WriteZeros(dataStart, &run.out, &reason)) {
        Complain("cannot write " + Quoted(output) + ": " + reason);
        return kExitOutputFailure;
    }
    const int status = WriteEntries(&run);
    if (status != kExitSuccess)
        return status;
    // A reader needs the file to go on behind the directory: the data area
    // is never empty.
    const uint64_t archiveSize = dataStart + (run.dataLength == 0 ? 1 : run.dataLength);
    if ((run.dataLength == 0 && !WriteZeros(1, &run.out, &reason)) ||
        !WriteDirectory(files, run.sizes, dataStart, run.dataLength, &run.out, &reason) || !run.out.Commit(&reason)) {
        Complain("cannot write " + Quoted(output) + ": " + reason);
        return kExitOutputFailure;
    }
    if (!Quiet())
        std::printf("packed %s files (%s as IPF images) into %s, %s bytes\n", std::to_string(files.size()).c_str(),
                    std::to_string(run.pictures).c_str(), ShownPath(output).c_str(),
                    std::to_string(archiveSize).c_str());
    return kExitSuccess;
}
