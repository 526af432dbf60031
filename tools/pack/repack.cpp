#include "tools/pack/repack.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <thread>

#include "tools/archive_tree/archive_tree.h"
#include "tools/authoring/ipf_encoder.h"
#include "tools/pack/manifest.h"
#include "tools/pack/output_files.h"
#include "tools/pack/pack_common.h"
#include "tools/pack/repack_plan.h"
#include "tools/pack/sha256.h"
#include "tools/pictures/pictures.h"
#include "tools/text/file_names.h"
#include "tools/text/utf_strings.h"

namespace {

std::u16string U16OfUtf8(const std::string &text)
{
    std::u16string units;
    Utf16FromUtf8(text, &units);
    return units;
}

std::u16string Folded(std::u16string text)
{
    for (char16_t &unit : text)
        unit = UpcaseUnit(unit);
    return text;
}

}  // namespace

void TakePicture(const ManifestEntry &entry, const std::vector<uint8_t> &stored, const std::vector<uint8_t> &file,
                 PictureResult *piece)
{
    if (Sha256Hex(stored.data(), stored.size()) != entry.sha256) {
        piece->problem = "the kept stored bytes do not match the manifest's digest of the original archive";
        piece->refused = true;
        return;
    }
    DecodedPicture decoded;
    IndexedPicture original;
    IndexedPicture picture;
    std::string error;
    if (!DecodePictureFile(file, &decoded, &error)) {
        piece->problem = error;
        piece->refused = true;
        return;
    }
    if (!decoded.indexed && !DecodeImageEntry(stored, &original, &error)) {
        piece->problem = "the original picture cannot be decoded: " + error;
        piece->refused = true;
        return;
    }
    if (!IndexPicture(decoded, original, &picture, &error)) {
        piece->problem = error;
        piece->refused = true;
        return;
    }
    if (PictureDigest(picture) == entry.pictureSha256) {
        piece->bytes = stored;  // however the editor saved it, the picture is the same
        return;
    }
    const std::vector<uint8_t> unstorable = UnstorableColoursInUse(picture);
    if (!unstorable.empty()) {
        piece->problem = "its pixels use palette entries " + DescribeIndices(unstorable) +
                         " with colours other than black, which an IPF image cannot store (only entries 16-239 "
                         "keep their colours)";
        piece->refused = true;
        return;
    }
    piece->bytes = EncodeIpfImage(picture);
    piece->fate = Fate::Changed;
}

void TurnAddedPictureIntoIpf(PictureResult *piece)
{
    std::string reason;
    // An indexed picture becomes an IPF image, as in the folder mode.
    DecodedPicture decoded;
    IndexedPicture picture;
    PictureFormat format;
    if (SniffPictureFormat(piece->bytes, &format) && DecodePictureFile(piece->bytes, &decoded, &reason) &&
        decoded.indexed && IndexPicture(decoded, IndexedPicture{}, &picture, &reason)) {
        const std::vector<uint8_t> unstorable = UnstorableColoursInUse(picture);
        if (!unstorable.empty()) {
            piece->problem = piece->shownName + ": its pixels use palette entries " + DescribeIndices(unstorable) +
                            " with colours other than black, which an IPF image cannot store";
            piece->refused = true;
            return;
        }
        piece->bytes = EncodeIpfImage(picture);
    }
}

namespace {

bool CheckManifestNumbers(const fs::path &folder, const Manifest &manifest, uint64_t keptSize,
                          std::vector<std::u16string> *paths)
{
    // The numbers must describe a file: every kept range inside the kept
    // bytes, every gap inside the archive, each file listed once.
    paths->assign(manifest.entries.size(), std::u16string());
    std::vector<std::u16string> folded;
    for (size_t k = 0; k < manifest.entries.size(); ++k) {
        const ManifestEntry &entry = manifest.entries[k];
        std::string problem;
        if (entry.written == Written::Picture && entry.keptOffset + entry.size > keptSize)
            problem = "its kept bytes lie beyond the kept file";
        if (entry.written != Written::Missing) {
            (*paths)[k] = U16OfUtf8(entry.file);
            if (!IsPlainRelativePath((*paths)[k]))
                problem = "its \"file\" is not a path inside the folder";
            folded.push_back(Folded((*paths)[k]));
        }
        if (!problem.empty()) {
            Complain(ShownPath(folder / kManifestName) + ": entry " + std::to_string(k + 1) + " of the manifest: " +
                     problem);
            return false;
        }
    }
    std::sort(folded.begin(), folded.end());
    if (std::adjacent_find(folded.begin(), folded.end()) != folded.end()) {
        Complain(ShownPath(folder / kManifestName) + ": a \"file\" is listed twice (letter case ignored): " +
                 Utf8FromUtf16(*std::adjacent_find(folded.begin(), folded.end())));
        return false;
    }
    for (const ManifestGap &gap : manifest.gaps) {
        if (gap.keptOffset + gap.size > keptSize || uint64_t{gap.offset} + gap.size > manifest.fileSize ||
            gap.offset < manifest.directoryEnd) {
            Complain(ShownPath(folder / kManifestName) + ": a gap lies outside the archive or the kept bytes");
            return false;
        }
    }
    return true;
}

// A thread that is joined however its owner's scope is left.
class JoinedThread {
public:
    template <typename Work>
    explicit JoinedThread(Work work) : thread_(std::move(work))
    {
    }
    ~JoinedThread() { Join(); }
    JoinedThread(const JoinedThread &) = delete;
    JoinedThread &operator=(const JoinedThread &) = delete;
    void Join()
    {
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::thread thread_;
};

// The text straight into the string the parser takes: one copy, not two.
bool ReadManifestText(const fs::path &path, std::string *text, std::string *error)
{
    RangeFile file;
    if (!file.Open(path, error))
        return false;
    if (file.Size() > std::numeric_limits<size_t>::max() / 2) {
        *error = "too large";
        return false;
    }
    text->resize(static_cast<size_t>(file.Size()));
    return file.Read(0, text->size(), reinterpret_cast<uint8_t *>(&(*text)[0]), error);
}

bool ReadManifest(const fs::path &folder, Manifest *manifest)
{
    std::string text;
    std::string error;
    if (!ReadManifestText(folder / kManifestName, &text, &error)) {
        Complain(ShownPath(folder) + ": no readable " + kManifestName + " (" + error +
                 "); repack takes a folder that unpack made");
        return false;
    }
    if (!ManifestFromJson(text, manifest, &error)) {
        Complain(ShownPath(folder / kManifestName) + ": " + error);
        return false;
    }
    return true;
}

// An unpack that did not finish left files unwritten: a file the folder
// lacks was never there, so nothing may be dropped.
bool RefuseUnfinished(const RepackInput &input)
{
    const Manifest &manifest = input.manifest;
    if (!manifest.unfinished)
        return false;
    uint64_t missing = 0;
    uint64_t total = manifest.entryCount;
    if (manifest.entries.empty()) {
        missing = total > input.listing.files.size() ? total - input.listing.files.size() : 0;
    } else {
        total = std::max<uint64_t>(total, manifest.entries.size());
        for (const ManifestEntry &entry : manifest.entries)
            missing += entry.written != Written::Missing &&
                       FindFolderFile(input.listing, U16OfUtf8(entry.file)) == kNone;
    }
    Complain("the unpack into " + ShownPath(input.folder) + " did not finish: " + std::to_string(missing) + " of " +
             std::to_string(total) + (total == 1 ? " entry " : " entries ") + (missing == 1 ? "is" : "are") +
             " missing; unpack the archive again (into an empty folder, or with --force)");
    return true;
}

// Nothing in the folder is skipped: a link or a special file is refused.
bool RefuseNotFiles(const RepackInput &input)
{
    const std::vector<std::string> &found = input.listing.notFiles;
    for (size_t i = 0; i < found.size() && i < 10; ++i)
        Complain(ShownPath(input.folder / found[i]) + ": a symbolic link or special file, not a plain file; repack "
                 "reads only plain files and folders (put the file itself in its place, or remove it)");
    if (found.size() > 10)
        Complain("and " + std::to_string(found.size() - 10) + " more such");
    return !found.empty();
}

bool OpenKept(RepackInput *input)
{
    const fs::path path = input->folder / kKeptName;
    std::string error;
    if (!input->kept.Open(path, &error) || input->kept.Size() != input->manifest.keptSize) {
        Complain(ShownPath(path) + ": missing or not what the manifest says" + (error.empty() ? "" : " (" + error + ")"));
        return false;
    }
    return true;
}

bool KeptMatches(const RepackInput &input)
{
    constexpr size_t kSpan = 1u << 20;
    Sha256 hash;
    std::vector<uint8_t> span(kSpan);
    std::string error;
    for (uint64_t at = 0; at < input.kept.Size(); at += kSpan) {
        const auto size = static_cast<size_t>(std::min<uint64_t>(kSpan, input.kept.Size() - at));
        if (!input.kept.Read(at, size, span.data(), &error))
            return false;
        hash.Add(span.data(), size);
    }
    return HexOf(hash.Finish()) == input.manifest.keptSha256;
}

bool RefuseProblems(const std::vector<PlannedEntry> &entries)
{
    bool refused = false;
    for (const PlannedEntry &entry : entries) {
        if (entry.Refused()) {
            Complain(entry.extra->problem);
            refused = true;
        }
    }
    return refused;
}

// Reads the manifest and lists the folder at once; false once it has said why not.
bool ReadInput(RepackInput *input)
{
    std::string walkError;
    bool walked = false;
    JoinedThread walker([&] { walked = ListFolder(input->folder, &input->listing, &walkError); });
    const bool read = ReadManifest(input->folder, &input->manifest);
    walker.Join();
    if (!read)
        return false;
    if (!walked) {
        Complain(walkError);
        return false;
    }
    if (RefuseUnfinished(*input) || RefuseNotFiles(*input) || !OpenKept(input))
        return false;
    return CheckManifestNumbers(input->folder, input->manifest, input->kept.Size(), &input->paths);
}

// The archive through a temporary file, named only when whole and right.
int WriteOut(const RepackInput &input, std::vector<PlannedEntry> *entries, const ArchivePlan &plan,
             const fs::path &output)
{
    OutputFile out;
    std::string error;
    if (!out.Create(output, &error)) {
        Complain("cannot write " + ShownPath(output) + ": " + error);
        return kExitOutputFailure;
    }
    bool outputFailed = false;
    if (!WriteArchive(input, entries, plan, &out, &error, &outputFailed)) {
        Complain(outputFailed ? "cannot write " + ShownPath(output) + ": " + error : error);
        return outputFailed ? kExitOutputFailure : kExitRefused;
    }
    const bool untouched = std::none_of(entries->begin(), entries->end(), [](const PlannedEntry &entry) {
        return entry.fate == Fate::Changed;
    });
    if (plan.inPlace && untouched && !plan.matchesOriginal) {
        Complain(ShownPath(input.folder / kManifestName) + ": the files match the manifest, but the archive they make "
                 "does not match the original archive's digest (was the manifest edited?)");
        return kExitRefused;
    }
    if (!out.Commit(&error)) {
        Complain("cannot write " + ShownPath(output) + ": " + error);
        return kExitOutputFailure;
    }
    return kExitSuccess;
}

}  // namespace

int Repack(const fs::path &folder, const fs::path &output, const RepackOptions &options)
{
    RepackInput input;
    input.folder = folder;
    input.jobs = options.jobs != 0 ? options.jobs : DefaultJobs();
    input.dryRun = options.dryRun;
    if (!ReadInput(&input))
        return kExitRefused;
    bool keptMatches = false;
    JoinedThread keptCheck([&] { keptMatches = KeptMatches(input); });
    std::vector<PlannedEntry> entries = PlanEntries(&input);
    keptCheck.Join();
    if (!keptMatches) {
        Complain(ShownPath(folder / kKeptName) + ": missing or not what the manifest says");
        return kExitRefused;
    }
    if (RefuseProblems(entries))
        return kExitRefused;
    ArchivePlan plan;
    std::string error;
    if (!LayOut(input, &entries, &plan, &error)) {
        Complain(error);
        return kExitRefused;
    }
    if (!options.dryRun) {
        const int status = WriteOut(input, &entries, plan, output);
        if (status != kExitSuccess)
            return status;
    }
    Report(input, entries, plan, output);
    return kExitSuccess;
}
