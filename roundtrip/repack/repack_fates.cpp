// Each entry's fate (unchanged, changed, dropped, missing, added) and where
// its bytes will come from. Files are read here only where their fate or
// size cannot wait: pictures (a digest of the file as unpack wrote it, or a
// decode), plain files that share bytes with another entry or lie in the
// directory, and every file in a dry run. The rest are read once, as the
// archive is written.
#include <algorithm>
#include <atomic>

#include "roundtrip/parallel_for.h"
#include "roundtrip/repack/repack_plan.h"
#include "roundtrip/sha256.h"
#include "roundtrip/pictures/pictures.h"
#include "roundtrip/text/utf_strings.h"
#include "roundtrip/dat_writer.h"

namespace {

// Encoded pictures held for the write, at most; beyond it they are encoded
// again when their turn comes.
constexpr uint64_t kHeldBudget = 32u << 20;
// A picture file larger than this is no picture an IPF image holds.
constexpr uint64_t kLargestPictureFile = 1u << 30;
// One buffer of at most this size serves a whole digest, so memory use does not grow with the
// file.
constexpr size_t kDigestSpan = 1u << 20;

// Hashes the range piece by piece: 2.5 MiB is read as 1, 1 and 0.5 MiB. A size of zero reads
// nothing and yields the digest of empty input. The range is not compared with the file's size
// here; callers pass the file's own size or a range that passed KeptRangeInside.
bool DigestOfRange(const FileReader &file, uint64_t offset, uint64_t size, std::string *hex, std::string *error)
{
    Sha256 hash;
    std::vector<uint8_t> span(static_cast<size_t>(std::min<uint64_t>(size, kDigestSpan)));
    for (uint64_t done = 0; done < size;) {
        // The buffer is empty only when size is zero, and then the loop does not run, so each turn
        // moves forward by at least one byte.
        const auto part = static_cast<size_t>(std::min<uint64_t>(span.size(), size - done));
        if (!file.Read(offset + done, part, span.data(), error))
            return false;
        hash.Add(span.data(), part);
        done += part;
    }
    *hex = HexOf(hash.Finish());
    return true;
}

// Checked before anything is read or allocated from the manifest's numbers.
bool KeptRangeInside(const FileReader &kept, const ManifestEntry &entry)
{
    // The offset is tested first so that the subtraction cannot go below zero, and no sum is
    // formed that could wrap. With 100 kept bytes, offset 90 and size 20, the second test is 20 <=
    // 10 and fails.
    return entry.keptOffset <= kept.Size() && entry.size <= kept.Size() - entry.keptOffset;
}

// Both branches record the encoded size, even when the bytes themselves are let go:
// EncodeEntryAgain later holds its result against it.
void HoldOrEncodeLater(std::vector<uint8_t> bytes, std::atomic<uint64_t> *held, PlannedEntry *planned)
{
    planned->size = bytes.size();
    // fetch_add returns the total before this picture, so its size is added once more for the
    // comparison; the atomic lets parallel planners share one budget. The total is never lowered:
    // with 30 MiB counted, a 4 MiB picture brings it to 34 and is encoded again later, and so is
    // every picture after it.
    if (held->fetch_add(bytes.size()) + bytes.size() <= kHeldBudget) {
        planned->Extra().held = std::move(bytes);
        planned->source = Source::Held;
    } else {
        planned->source = Source::EncodeAgain;
    }
}

// Takes the cheapest evidence first: the listed size, then the folder's word, and a digest only
// when readNow asks for it.
void PlanPlainFile(const RepackInput &input, const ManifestEntry &entry, bool readNow, PlannedEntry *planned)
{
    planned->source = Source::Folder;
    planned->size = input.listing.files[planned->fileIndex].size;
    // Another size already proves an edit, so the file need not be opened to settle the fate.
    if (planned->size != entry.size) {
        planned->fate = Fate::Changed;
        return;
    }
    if (input.handedOver != nullptr && input.folder->AsUnpacked(input.paths[planned->manifestIndex])) {
        planned->vouched = true;
        return;
    }
    // The fate stays open here: whether the contents still match is left for when the file is read
    // for the archive.
    if (!readNow) {
        planned->checkAsWritten = true;
        return;
    }
    std::string error;
    std::string digest;
    const std::unique_ptr<FileReader> file = input.folder->Open(input.paths[planned->manifestIndex], &error);
    if (file == nullptr || !DigestOfRange(*file, 0, file->Size(), &digest, &error)) {
        planned->Refuse(entry.file + ": " + error);
        return;
    }
    // The size is taken again from the file just hashed, since it may differ from what the listing
    // saw earlier.
    planned->size = file->Size();
    if (planned->size != entry.size || digest != entry.sha256)
        planned->fate = Fate::Changed;
}

// Settles a picture in up to three steps: the folder's word or the file's digest shows it is as
// unpack wrote it; failing that, TakePicture decodes and compares; only a real change gives newly
// encoded bytes. In the other accepted cases the entry's bytes come from the kept file.
void PlanPicture(const RepackInput &input, const ManifestEntry &entry, bool readNow, std::atomic<uint64_t> *held,
                 PlannedEntry *planned)
{
    const std::u16string &path = input.paths[planned->manifestIndex];
    std::vector<uint8_t> file;
    std::string error;
    // This comes before everything else because both the digest and the buffer below are sized
    // from entry.size.
    if (!KeptRangeInside(*input.kept, entry)) {
        planned->Refuse(entry.file + ": its kept bytes lie beyond the kept file");
        return;
    }
    // A file the folder that handed the manifest over says is unpack's need
    // not be read to tell so; its bytes never go into the archive.
    bool asUnpackWrote = input.handedOver != nullptr && input.folder->AsUnpacked(path);
    if (!asUnpackWrote) {
        if (!ReadFolderFile(*input.folder, path, kLargestPictureFile, &file, &error)) {
            planned->Refuse(entry.file + ": " + error);
            return;
        }
        // An entry without a file digest cannot be recognised this way and goes on to the decode.
        asUnpackWrote = !entry.fileSha256.empty() && Sha256Hex(file.data(), file.size()) == entry.fileSha256;
    }
    // Set ahead of the comparison, so an unchanged verdict needs no further work;
    // HoldOrEncodeLater replaces both values when the picture did change.
    planned->source = Source::Kept;
    planned->size = entry.size;
    // As unpack wrote it: the stored bytes, without a decode.
    if (asUnpackWrote) {
        std::string digest;
        if (input.keptAsUnpacked) {
            planned->vouched = true;
            return;  // the kept bytes are those unpack took from the archive
        }
        // Without readNow the comparison of the kept bytes with the manifest's digest is put off;
        // with it, a mismatch refuses the entry at once.
        if (!readNow) {
            planned->checkAsWritten = true;
        } else if (!DigestOfRange(*input.kept, entry.keptOffset, entry.size, &digest, &error) ||
                   digest != entry.sha256) {
            planned->Refuse(entry.file + ": the kept stored bytes do not match the manifest's digest of the "
                                            "original archive");
        }
        return;
    }
    PictureResult result;
    // The stored bytes are needed whole here, as TakePicture hashes them against the manifest and
    // then compares the edited picture with them.
    std::vector<uint8_t> stored(entry.size);
    if (!input.kept->Read(entry.keptOffset, stored.size(), stored.data(), &error)) {
        planned->Refuse("cannot read " + input.folder->Shown(Utf16OfAscii(kKeptName)) + ": " + error);
        return;
    }
    TakePicture(entry, stored, file, input.maxPixels, &result);
    if (result.refused) {
        planned->Refuse(entry.file + ": " + result.problem);
    } else if (result.fate == Fate::Changed) {
        planned->fate = Fate::Changed;
        // TakePicture fills the detail only for a palette change, so a change of pixels leaves it
        // empty.
        if (!result.detail.empty())
            planned->Extra().detail = std::move(result.detail);
        HoldOrEncodeLater(std::move(result.bytes), held, planned);
    }
}

// Runs on several threads at once: each call writes only its own planned entry, and the held total
// is the one thing they share for writing.
void PlanListedEntry(const RepackInput &input, const std::vector<bool> &readFirst, size_t k,
                     std::atomic<uint64_t> *held, PlannedEntry *planned)
{
    const ManifestEntry &entry = input.manifest.entries[k];
    planned->manifestIndex = static_cast<uint32_t>(k);
    planned->oldOffset = entry.offset;
    planned->oldSize = entry.size;
    planned->picture = entry.written == Written::Picture;
    // This must come before the lookup, because CheckManifestNumbers leaves the path of such an
    // entry empty.
    if (entry.written == Written::Missing) {
        planned->fate = Fate::Missing;
        planned->size = entry.size;
        return;
    }
    planned->fileIndex = FindFolderFile(input.listing, input.paths[k]);
    // ReadInput has already refused a folder whose unpack did not finish, so an absent file here
    // counts as removed.
    if (planned->fileIndex == kNone) {
        planned->fate = Fate::Dropped;
        return;
    }
    // A dry run has no later write in which a postponed comparison could be made, so everything is
    // compared now.
    const bool readNow = readFirst[k] || input.dryRun;
    if (planned->picture)
        PlanPicture(input, entry, readNow, held, planned);
    else
        PlanPlainFile(input, entry, readNow, planned);
}

// The separator the archive's names use most.
char16_t ArchiveSeparator(const Manifest &manifest)
{
    // Names are counted, not characters: a name with three backslashes adds one. A tie, or a
    // manifest without entries, gives the forward slash.
    size_t backslashes = 0;
    size_t slashes = 0;
    for (const ManifestEntry &entry : manifest.entries) {
        // Only the first nameLength bytes count as the name; whatever follows in the field must
        // not sway the count.
        const std::string name = entry.nameField.substr(0, entry.nameLength);
        backslashes += name.find('\\') != std::string::npos;
        slashes += name.find('/') != std::string::npos;
    }
    return backslashes > slashes ? u'\\' : u'/';
}

// Looks at no more than the first eight bytes, so large files of other kinds are not read whole
// during planning. A file that cannot be opened or read counts as no picture, and its error is
// dropped.
bool MayBePicture(const FolderAccess &folder, const std::u16string &path, uint64_t size)
{
    std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(size, 8)));
    std::string ignored;
    PictureFormat format;
    const std::unique_ptr<FileReader> file = folder.Open(path, &ignored);
    return file != nullptr && file->Read(0, head.size(), head.data(), &ignored) && SniffPictureFormat(head, &format);
}

// The name is settled before the contents are looked at, so a file whose name cannot be stored is
// refused without being opened.
void PlanAddedFile(const RepackInput &input, char16_t separator, std::atomic<uint64_t> *held, PlannedEntry *planned)
{
    const FolderFile &file = input.listing.files[planned->fileIndex];
    const std::string shown = Utf8FromUtf16(file.path);
    std::u16string name = file.path;
    // Listed paths use forward slashes; in an archive that favours backslashes, ui/new.bmp is
    // stored as ui\new.bmp.
    std::replace(name.begin(), name.end(), u'/', separator);
    const std::optional<std::string> stored = ExactCodePageOfUtf16(input.manifest.codePage, name);
    if (!stored) {
        planned->Refuse(shown + ": its name cannot be spelled in code page " +
                           std::to_string(static_cast<int>(input.manifest.codePage)) + ", the archive's");
        return;
    }
    if (stored->size() > kLongestStoredName) {
        planned->Refuse(shown + ": its name is " + std::to_string(stored->size()) +
                           " bytes in the archive's code page; at most " +
                           std::to_string(kLongestStoredName) + " fit");
        return;
    }
    // The closing zero byte comes on top of the length tested above, so the field is one byte
    // longer than the name.
    planned->Extra().addedNameField = *stored + std::string(1, '\0');
    // These values stand for any file that is not turned into an IPF image; the picture branch at
    // the end overrides them.
    planned->source = Source::Folder;
    planned->size = file.size;
    if (!MayBePicture(*input.folder, file.path, file.size))
        return;
    PictureResult result;
    result.shownName = shown;
    std::string error;
    if (!ReadFolderFile(*input.folder, file.path, kLargestPictureFile, &result.bytes, &error)) {
        planned->Refuse(shown + ": " + error);
        return;
    }
    TurnAddedPictureIntoIpf(input.maxPixels, &result);
    // TurnAddedPictureIntoIpf does not report whether it encoded anything, so the bytes are
    // sniffed again. If they still show a picture format they were left alone, and the file goes
    // in as it is from the folder.
    PictureFormat format;
    if (result.refused) {
        planned->Refuse(result.problem);
    } else if (!SniffPictureFormat(result.bytes, &format)) {  // an IPF image now
        planned->picture = true;
        HoldOrEncodeLater(std::move(result.bytes), held, planned);
    }
}

}  // namespace

// Marks entries that overlap another entry or begin before directoryEnd, in one sweep by offset.
// Empty entries occupy no bytes and are left out. The result is indexed as the manifest is, not in
// sorted order.
std::vector<bool> EntriesReadFirst(const Manifest &manifest)
{
    std::vector<size_t> order;
    for (size_t k = 0; k < manifest.entries.size(); ++k) {
        const ManifestEntry &entry = manifest.entries[k];
        if (entry.written != Written::Missing && entry.size != 0)
            order.push_back(k);
    }
    const auto &entries = manifest.entries;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return entries[a].offset < entries[b].offset; });
    std::vector<bool> first(entries.size(), false);
    uint64_t maxEnd = 0;
    size_t holder = 0;
    // The sweep remembers the entry reaching furthest, not just the previous one. With A at 100 to
    // 200, B at 150 to 160 and C at 180 to 220, B leaves A as holder, so C is still found to
    // overlap A. An entry starting exactly at maxEnd shares nothing.
    for (size_t i = 0; i < order.size(); ++i) {
        const ManifestEntry &entry = entries[order[i]];
        if (i != 0 && entry.offset < maxEnd)
            first[order[i]] = first[holder] = true;
        if (entry.offset < manifest.directoryEnd)
            first[order[i]] = true;
        // The offset is widened before the addition, so the end is computed in 64 bits.
        const uint64_t end = uint64_t{entry.offset} + entry.size;
        if (i == 0 || end > maxEnd) {
            maxEnd = end;
            holder = order[i];
        }
    }
    return first;
}

// A binary search, so listing.files must be sorted by path in the plain order of UTF-16 units. The
// match is exact, including case, and kNone means the folder has no such file.
uint32_t FindFolderFile(const FolderListing &listing, const std::u16string &path)
{
    const auto at = std::lower_bound(listing.files.begin(), listing.files.end(), path,
                                     [](const FolderFile &file, const std::u16string &key) { return file.path < key; });
    return at != listing.files.end() && at->path == path ? static_cast<uint32_t>(at - listing.files.begin()) : kNone;
}

bool ReadFolderFile(const FolderAccess &folder, const std::u16string &relative, uint64_t limit,
                    std::vector<uint8_t> *bytes, std::string *error)
{
    const std::unique_ptr<FileReader> file = folder.Open(relative, error);
    if (file == nullptr)
        return false;
    // The limit is applied before the buffer is sized, so an oversized file costs no memory.
    if (file->Size() > limit) {
        *error = "over " + std::to_string(limit >> 20) + " MiB, too big for a picture";
        return false;
    }
    bytes->resize(static_cast<size_t>(file->Size()));
    return file->Read(0, bytes->size(), bytes->data(), error);
}

// The result holds the manifest's entries first, at their manifest indices, then the added files.
// Listed entries must be planned first, since only their file indices tell which files are left
// over.
std::vector<PlannedEntry> PlanEntries(RepackInput *input)
{
    const size_t listed = input->manifest.entries.size();
    std::vector<PlannedEntry> entries(listed);
    const std::vector<bool> readFirst = EntriesReadFirst(input->manifest);
    std::atomic<uint64_t> held{0};
    ParallelFor(listed, input->jobs,
                [&](size_t k) { PlanListedEntry(*input, readFirst, k, &held, &entries[k]); });
    // Claims are made here on one thread, after the parallel pass, which only reads the listing.
    // Missing and dropped entries have no file and claim nothing.
    for (const PlannedEntry &entry : entries)
        if (entry.fileIndex != kNone)
            input->listing.files[entry.fileIndex].claimed = true;
    // Files the manifest does not list become entries at the end, in path order.
    for (size_t i = 0; i < input->listing.files.size(); ++i) {
        if (input->listing.files[i].claimed)
            continue;
        PlannedEntry added;
        added.fate = Fate::Added;
        added.fileIndex = static_cast<uint32_t>(i);
        entries.push_back(std::move(added));
    }
    const char16_t separator = ArchiveSeparator(input->manifest);
    // The vector has reached its final size by now; growing it during this pass would invalidate
    // the pointers handed to the workers. The held total carries over, so both passes draw on one
    // budget.
    ParallelFor(entries.size() - listed, input->jobs,
                [&](size_t a) { PlanAddedFile(*input, separator, &held, &entries[listed + a]); });
    return entries;
}

// Repeats the planning route for an entry marked EncodeAgain, reading the folder file afresh and,
// for a listed entry, its stored bytes too.
bool EncodeEntryAgain(const RepackInput &input, const PlannedEntry &planned, std::vector<uint8_t> *bytes,
                      std::string *error)
{
    const FolderFile &file = input.listing.files[planned.fileIndex];
    PictureResult result;
    if (!ReadFolderFile(*input.folder, file.path, kLargestPictureFile, &result.bytes, error))
        return false;
    // Added files have no manifest index, and so no stored picture to compare with.
    if (planned.manifestIndex == kNone) {
        TurnAddedPictureIntoIpf(input.maxPixels, &result);
    } else {
        const ManifestEntry &entry = input.manifest.entries[planned.manifestIndex];
        if (!KeptRangeInside(*input.kept, entry))
            return false;
        std::vector<uint8_t> stored(entry.size);
        if (!input.kept->Read(entry.keptOffset, stored.size(), stored.data(), error))
            return false;
        // TakePicture writes its output into result.bytes, so the file's contents are moved out
        // first; the clear gives the moved-from vector a known empty state.
        const std::vector<uint8_t> picture = std::move(result.bytes);
        result.bytes.clear();
        TakePicture(entry, stored, picture, input.maxPixels, &result);
    }
    // The size was fixed during planning, so a result of another length cannot take the planned
    // place.
    if (result.refused || result.bytes.size() != planned.size) {
        *error = "the file changed while repack read it";
        return false;
    }
    *bytes = std::move(result.bytes);
    return true;
}
