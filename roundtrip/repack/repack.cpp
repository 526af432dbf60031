#include "roundtrip/repack/repack.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <thread>

#include "roundtrip/pictures/ipf_encoder.h"
#include "roundtrip/manifest/manifest.h"
#include "roundtrip/manifest/manifest_check.h"
#include "roundtrip/exit_statuses.h"
#include "roundtrip/parallel_for.h"
#include "roundtrip/run_console.h"
#include "roundtrip/pictures/picture_policy.h"
#include "roundtrip/repack/repack_plan.h"
#include "roundtrip/sha256.h"
#include "roundtrip/pictures/pictures.h"
#include "roundtrip/text/file_names.h"
#include "roundtrip/text/utf_strings.h"

namespace {

std::u16string U16OfUtf8(const std::string &text)
{
    std::u16string units;
    Utf16FromUtf8(text, &units);
    return units;
}

}  // namespace

void TakePicture(const ManifestEntry &entry, const std::vector<uint8_t> &stored, const std::vector<uint8_t> &file,
                 uint64_t maxPixels, PictureResult *piece)
{
    if (Sha256Hex(stored.data(), stored.size()) != entry.sha256) {
        piece->problem = "the kept stored bytes do not match the manifest's digest of the original archive";
        piece->refused = true;
        return;
    }
    PictureDecision decision = DecideEditedPictureFile(file, stored, entry.pictureSha256, maxPixels);
    switch (decision.verdict) {
    case PictureVerdict::Refused:
        piece->problem = decision.message;
        piece->refused = true;
        return;
    case PictureVerdict::Unchanged:
        piece->bytes = stored;  // however the editor saved it, the picture is the same
        return;
    case PictureVerdict::ChangedPalette:
        piece->detail = DescribePaletteChange(decision);
        [[fallthrough]];
    case PictureVerdict::ChangedPixels:
        piece->bytes = EncodeIpfImage(decision.picture);
        piece->fate = Fate::Changed;
        return;
    }
}

void TurnAddedPictureIntoIpf(uint64_t maxPixels, PictureResult *piece)
{
    // An indexed picture becomes an IPF image, as in the folder mode.
    NewFileDecision decision = DecideNewFile(piece->bytes, maxPixels);
    if (decision.verdict == NewFileVerdict::Refused) {
        piece->problem = piece->shownName + ": " + decision.message;
        piece->refused = true;
        return;
    }
    if (decision.verdict == NewFileVerdict::Picture)
        piece->bytes = EncodeIpfImage(decision.picture);
}

namespace {

// Every number of the manifest against the others and the kept file before
// anything is sized or read from them: the folder may come from someone else.
bool CheckManifestNumbers(const FolderAccess &folder, const Manifest &manifest, uint64_t keptSize,
                          std::vector<std::u16string> *paths)
{
    std::string error;
    if (!CheckManifest(manifest, keptSize, &error)) {
        Complain(folder.Shown(Utf16OfAscii(kManifestName)) + ": " + error);
        return false;
    }
    paths->assign(manifest.entries.size(), std::u16string());
    for (size_t k = 0; k < manifest.entries.size(); ++k)
        if (manifest.entries[k].written != Written::Missing)
            (*paths)[k] = U16OfUtf8(manifest.entries[k].file);
    return true;
}

// A thread that is joined however its owner's scope is left; or, when
// not separate, the work done at once on this thread.
class JoinedThread {
public:
    template <typename Work>
    JoinedThread(Work work, bool separate)
    {
        if (separate)
            thread_ = std::thread(std::move(work));
        else
            work();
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
bool ReadManifestText(const FolderAccess &folder, std::string *text, std::string *error)
{
    const std::unique_ptr<FileReader> file = folder.Open(Utf16OfAscii(kManifestName), error);
    if (file == nullptr)
        return false;
    if (file->Size() > std::numeric_limits<size_t>::max() / 2) {
        *error = "too large";
        return false;
    }
    text->resize(static_cast<size_t>(file->Size()));
    return file->Read(0, text->size(), reinterpret_cast<uint8_t *>(&(*text)[0]), error);
}

bool ReadManifest(const FolderAccess &folder, unsigned jobs, Manifest *manifest)
{
    std::string text;
    std::string error;
    if (!ReadManifestText(folder, &text, &error)) {
        Complain(folder.Shown(u"") + ": no readable " + kManifestName + " (" + error +
                 "); repack takes a folder that unpack made");
        return false;
    }
    if (!ManifestFromJson(text, manifest, &error, jobs)) {
        Complain(folder.Shown(Utf16OfAscii(kManifestName)) + ": " + error);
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
    Complain("the unpack into " + input.folder->Shown(u"") + " did not finish: " + std::to_string(missing) + " of " +
             std::to_string(total) + (total == 1 ? " entry " : " entries ") + (missing == 1 ? "is" : "are") +
             " missing; unpack the archive again (into an empty folder, or with --force)");
    return true;
}

// Nothing in the folder is skipped: a link or a special file is refused.
bool RefuseNotFiles(const RepackInput &input)
{
    const std::vector<std::string> &found = input.listing.notFiles;
    for (size_t i = 0; i < found.size() && i < 10; ++i)
        Complain(input.folder->Shown(U16OfUtf8(found[i])) + ": a symbolic link or special file, not a plain file; repack "
                 "reads only plain files and folders (put the file itself in its place, or remove it)");
    if (found.size() > 10)
        Complain("and " + std::to_string(found.size() - 10) + " more such");
    return !found.empty();
}

bool OpenKept(RepackInput *input)
{
    std::string error;
    input->kept = input->folder->Open(Utf16OfAscii(kKeptName), &error);
    if (input->kept == nullptr || input->kept->Size() != input->manifest.keptSize) {
        Complain(input->folder->Shown(Utf16OfAscii(kKeptName)) + ": missing or not what the manifest says" + (error.empty() ? "" : " (" + error + ")"));
        return false;
    }
    return true;
}

bool KeptMatches(const RepackInput &input)
{
    if (input.keptAsUnpacked)
        return true;
    constexpr size_t kSpan = 1u << 20;
    Sha256 hash;
    std::vector<uint8_t> span(static_cast<size_t>(std::min<uint64_t>(kSpan, input.kept->Size())));
    std::string error;
    for (uint64_t at = 0; at < input.kept->Size(); at += kSpan) {
        const auto size = static_cast<size_t>(std::min<uint64_t>(kSpan, input.kept->Size() - at));
        if (!input.kept->Read(at, size, span.data(), &error))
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
    JoinedThread walker([&] { walked = input->folder->List(&input->listing, &walkError); }, !input->oneThread);
    bool read = true;
    if (input->handedOver != nullptr)
        input->manifest = *input->handedOver;
    else
        read = ReadManifest(*input->folder, input->oneThread ? 1 : 0, &input->manifest);
    walker.Join();
    if (!read)
        return false;
    if (!walked) {
        Complain(walkError);
        return false;
    }
    if (RefuseUnfinished(*input) || RefuseNotFiles(*input) || !OpenKept(input))
        return false;
    input->keptAsUnpacked = input->handedOver != nullptr && input->folder->AsUnpacked(Utf16OfAscii(kKeptName));
    return CheckManifestNumbers(*input->folder, input->manifest, input->kept->Size(), &input->paths);
}

// The archive through a temporary file, named only when whole and right.
// The kept file's whole check, which runs beside the planning and the
// writing: joined where its answer is needed, its refusal told before any
// other (a kept file not the one unpack wrote explains whatever else fails).
class KeptCheck {
public:
    explicit KeptCheck(const RepackInput &input)
        : thread_([this, &input] { matches_ = KeptMatches(input); }, !input.oneThread), input_(input)
    {
    }
    // True, having said so, when the kept file is not what the manifest says.
    bool Refuses()
    {
        thread_.Join();
        if (!matches_ && !told_)
            Complain(input_.folder->Shown(Utf16OfAscii(kKeptName)) + ": missing or not what the manifest says");
        told_ = true;
        return !matches_;
    }

private:
    bool matches_ = false;
    bool told_ = false;
    JoinedThread thread_;
    const RepackInput &input_;
};

int WriteOut(const RepackInput &input, std::vector<PlannedEntry> *entries, const ArchivePlan &plan,
             const OutputMaker &makeOutput, const std::string &outputShown, KeptCheck *keptCheck)
{
    std::string error;
    const std::unique_ptr<FileWriter> out = makeOutput(&error);
    if (out == nullptr) {
        if (keptCheck->Refuses())
            return kExitRefused;
        Complain("cannot write " + outputShown + ": " + error);
        return kExitOutputFailure;
    }
    bool outputFailed = false;
    if (!WriteArchive(input, entries, plan, out.get(), &error, &outputFailed)) {
        if (keptCheck->Refuses())
            return kExitRefused;
        Complain(outputFailed ? "cannot write " + outputShown + ": " + error : error);
        return outputFailed ? kExitOutputFailure : kExitRefused;
    }
    // Not committed unless the kept file is the one unpack wrote: the
    // output goes with its temporary file.
    if (keptCheck->Refuses())
        return kExitRefused;
    const bool untouched = std::none_of(entries->begin(), entries->end(), [](const PlannedEntry &entry) {
        return entry.fate == Fate::Changed;
    });
    if (plan.inPlace && untouched && !plan.matchesOriginal) {
        Complain(input.folder->Shown(Utf16OfAscii(kManifestName)) + ": the files match the manifest, but the archive they make "
                 "does not match the original archive's digest (was the manifest edited?)");
        return kExitRefused;
    }
    if (!out->Commit(&error)) {
        Complain("cannot write " + outputShown + ": " + error);
        return kExitOutputFailure;
    }
    return kExitSuccess;
}

}  // namespace

int RepackFolder(const FolderAccess &folder, const OutputMaker &makeOutput, const std::string &outputShown,
                 const RepackOptions &options)
{
    RepackInput input;
    input.folder = &folder;
    input.jobs = options.jobs != 0 ? options.jobs : DefaultJobs();
    input.dryRun = options.dryRun;
    input.maxPixels = options.maxPixels;
    input.oneThread = options.oneThread;
    input.handedOver = options.manifest;
    if (!ReadInput(&input))
        return kExitRefused;
    // The whole kept file is read for its digest while the entries are
    // planned and the archive written: with pictures it is most of what
    // repack reads, and it is only needed before the archive is committed.
    KeptCheck keptCheck(input);
    std::vector<PlannedEntry> entries = PlanEntries(&input);
    const bool problems = std::any_of(entries.begin(), entries.end(),
                                      [](const PlannedEntry &entry) { return entry.Refused(); });
    if ((problems || options.dryRun) && keptCheck.Refuses())
        return kExitRefused;
    if (RefuseProblems(entries))
        return kExitRefused;
    ArchivePlan plan;
    std::string error;
    if (!LayOut(input, &entries, &plan, &error)) {
        if (keptCheck.Refuses())
            return kExitRefused;
        Complain(error);
        return kExitRefused;
    }
    if (!options.dryRun) {
        const int status = WriteOut(input, &entries, plan, makeOutput, outputShown, &keptCheck);
        if (status != kExitSuccess)
            return status;
    }
    Report(input, entries, plan, outputShown);
    return kExitSuccess;
}
