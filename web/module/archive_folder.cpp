/*
 * Presents an unpacked archive as a folder without holding the files that can be made again from
 * it. Fill runs the unpack with this object as its output: the manifest and the kept file are held
 * as bytes, the other files only recorded in archived_ by path and entry, and Remake produces
 * their bytes on request. Files put in later go to held_ and take over their path. The manifest
 * stands as the object own_, whose missing digests are computed when repack or a reader needs
 * them; putting in or removing a manifest drops own_, and from then on no file counts as unpacked.
 */
#include "web/module/archive_folder.h"

#include <algorithm>
#include <set>

#include "roundtrip/manifest/manifest.h"
#include "roundtrip/pictures/image_entry.h"
#include "roundtrip/pictures/picture_digest.h"
#include "roundtrip/pictures/pictures.h"
#include "roundtrip/text/relative_paths.h"
#include "roundtrip/text/utf_strings.h"
#include "web/module/page_folders.h"

namespace {

using Pieces = std::vector<std::vector<uint8_t>>;

// Reads a file held in pieces as one run of bytes. It shares ownership of the pieces, so a reader
// already open goes on giving the old bytes after its file is replaced or removed.
class PiecesReader final : public FileReader {
public:
    explicit PiecesReader(std::shared_ptr<const Pieces> pieces) : pieces_(std::move(pieces))
    {
        for (const std::vector<uint8_t> &piece : *pieces_)
            size_ += piece.size();
    }
    uint64_t Size() const override { return size_; }
    bool Read(uint64_t offset, size_t size, uint8_t *into, std::string *error) const override
    {
        // Compared by subtraction, since offset + size could wrap around. A read of no bytes at
        // the very end passes.
        if (offset > size_ || size > size_ - offset) {
            *error = "beyond the end of the file";
            return false;
        }
        for (const std::vector<uint8_t> &piece : *pieces_) {
            if (size == 0)
                break;
            // Offset counts from the start of the current piece. With two pieces of 10 bytes,
            // reading 5 at 8 takes 2 from the first, then 3 from the start of the second; reading
            // 5 at 12 skips the first and starts at 2 in the second.
            if (offset >= piece.size()) {
                offset -= piece.size();
                continue;
            }
            const size_t taken = std::min<uint64_t>(size, piece.size() - offset);
            std::copy_n(piece.begin() + static_cast<std::ptrdiff_t>(offset), taken, into);
            into += taken;
            size -= taken;
            offset = 0;
        }
        return true;
    }

private:
    std::shared_ptr<const Pieces> pieces_;
    uint64_t size_ = 0;
};

std::shared_ptr<const Pieces> OnePiece(std::vector<uint8_t> bytes)
{
    auto pieces = std::make_shared<Pieces>();
    pieces->push_back(std::move(bytes));
    return pieces;
}

// While the folder fills: a file counted, not kept.
class CountingWriter final : public FileWriter {
public:
    // The pointer leads into the path's record in archived_, so that record must stay in place
    // until Commit sets its size.
    explicit CountingWriter(uint64_t *size) : size_(size) {}
    bool Write(const uint8_t *, size_t size, std::string *) override
    {
        counted_ += size;
        return true;
    }
    bool Commit(std::string *) override
    {
        *size_ = counted_;
        return true;
    }

private:
    uint64_t *size_;
    uint64_t counted_ = 0;
};

}  // namespace

// A file held in memory, gathered in pieces and in place once committed.
class HeldWriter final : public FileWriter {
public:
    HeldWriter(ArchiveFolder *folder, std::u16string path) : folder_(folder), path_(std::move(path)) {}
    bool Write(const uint8_t *data, size_t size, std::string *) override
    {
        AppendToPieces(&pieces_, data, size);
        return true;
    }
    // The folder changes only here: a writer dropped without Commit leaves any earlier file of
    // that path as it was. The pieces are moved out, so the writer is spent.
    bool Commit(std::string *) override
    {
        folder_->archived_.erase(path_);
        folder_->held_[path_] = std::make_shared<const Pieces>(std::move(pieces_));
        return true;
    }

private:
    ArchiveFolder *folder_;
    std::u16string path_;
    Pieces pieces_;
};

ArchiveFolder::ArchiveFolder(const StoredEntries &stored, std::string folderName)
    : stored_(stored), folderName_(std::move(folderName))
{
}

// While Fill runs, the manifest and the kept file are the two that no entry can give back, so
// their bytes are held; any other file is only noted.
bool ArchiveFolder::Recording(const std::u16string &relative) const
{
    return filling_ && relative != Utf16OfAscii(kManifestName) && relative != Utf16OfAscii(kKeptName);
}

// Runs the unpack for its records rather than its files, then ties each path to the index of its
// entry. The status is the unpack's own, and a run that stopped early still leaves the files it
// reported in the folder.
int ArchiveFolder::Fill(const std::string &archiveName, const UnpackOptions &options)
{
    options_ = options;
    std::vector<UnpackedEntry> unpacked;
    auto handed = std::make_unique<Manifest>();
    options_.unpacked = &unpacked;
    options_.manifest = handed.get();
    // Work put off until someone asks: TakeDigests and ManifestText fill in the digests, Remake
    // makes the files.
    options_.digestsLeftOut = true;
    options_.plainFilesLeftOut = true;
    options_.pictureFilesLeftOut = true;
    filling_ = true;
    const int status = UnpackArchive(stored_, this, archiveName, options_);
    filling_ = false;
    // Handed over only by a run that got to its end (an archive is never an
    // empty file); else the unfinished manifest it wrote first stays.
    if (handed->fileSize == stored_.fileSize && handed->fileSize != 0) {
        // From here own_ stands for the manifest, and Open writes its text afresh; the bytes held
        // under that name would only be out of date.
        held_.erase(Utf16OfAscii(kManifestName));
        own_ = std::move(handed);
        keptAsUnpacked_ = held_.count(Utf16OfAscii(kKeptName)) != 0;
    }
    // Which entry each file came from; a file no entry claims is no file
    // of the folder.
    for (size_t k = 0; k < unpacked.size() && k < stored_.entries.size(); ++k) {
        std::u16string path;
        if (unpacked[k].written == Written::Missing || !Utf16FromUtf8(unpacked[k].file, &path))
            continue;
        if (UnpackLeavesOut(stored_.entries[k], options_)) {
            // Its file is its stored bytes, which unpack left to this folder.
            archived_[path] = ArchivedFile{stored_.entries[k].storedSize, static_cast<uint32_t>(k), false};
            continue;
        }
        // The size stays 0 and marked unknown until Remake has encoded the picture once.
        if (unpacked[k].written == Written::Picture && UnpackLeavesPicturesOut(options_)) {
            // Decoded, its file left to this folder to encode when read.
            archived_[path] = ArchivedFile{0, static_cast<uint32_t>(k), true, false};
            continue;
        }
        // A file the unpack did write was recorded by WriteFile or StartFile before its entry was
        // known, so the entry is added now.
        const auto found = archived_.find(path);
        if (found != archived_.end()) {
            found->second.entry = static_cast<uint32_t>(k);
            found->second.picture = unpacked[k].written == Written::Picture;
        }
    }
    // Both point at locals of this call, while options_ lives on: Remake and TakeDigests still
    // read maxPixels from it, and Remake its bmp choice.
    options_.unpacked = nullptr;
    options_.manifest = nullptr;
    for (auto file = archived_.begin(); file != archived_.end();)
        file = file->second.entry == kNoEntry ? archived_.erase(file) : std::next(file);
    return status;
}

// Makes a file's bytes from its entry: the stored bytes themselves, or for a picture those bytes
// decoded and encoded under the options Fill was given. The record must name a real entry, which
// holds for all that Fill leaves in archived_.
bool ArchiveFolder::Remake(const ArchivedFile &file, std::vector<uint8_t> *bytes, std::string *error) const
{
    const TreeEntry &entry = stored_.entries[file.entry];
    std::vector<uint8_t> stored;
    if (!ReadStoredBytes(stored_, entry, &stored)) {
        *error = "the archive cannot be read where its entry lies";
        return false;
    }
    if (!file.picture) {
        *bytes = std::move(stored);
        return true;
    }
    IndexedPicture picture;
    std::string reason;
    if (!DecodeImageEntry(stored, &picture, &reason, options_.maxPixels)) {
        *error = "its picture does not decode again: " + reason;
        return false;
    }
    if (!EncodePictureFile(options_.bmp ? PictureFormat::Bmp : PictureFormat::Png, picture, bytes, error))
        return false;
    // Noted in the record even through a const reference, so that List need not encode the picture
    // again to learn its size.
    file.size = bytes->size();
    file.sized = true;
    return true;
}

// Fills in the digests that are still empty for the entries the two tests choose, reading an
// entry's stored bytes once for both. It needs own_. After a failure the digests already taken
// stay, and a later call does not repeat them.
template <typename Wanted, typename PictureWanted>
bool ArchiveFolder::TakeDigests(Wanted wanted, PictureWanted pictureWanted, std::string *error) const
{
    for (size_t k = 0; k < own_->entries.size() && k < stored_.entries.size(); ++k) {
        ManifestEntry &entry = own_->entries[k];
        // Such an entry has no stored bytes in the archive to digest.
        if (entry.written == Written::Missing)
            continue;
        const bool stored = entry.sha256.empty() && wanted(entry);
        const bool picture = entry.written == Written::Picture && entry.pictureSha256.empty() && pictureWanted(entry);
        if (!stored && !picture)
            continue;
        std::vector<uint8_t> bytes;
        if (!ReadStoredBytes(stored_, stored_.entries[k], &bytes)) {
            *error = "the archive cannot be read where entry " + std::to_string(k + 1) + " lies";
            return false;
        }
        if (stored)
            entry.sha256 = Sha256Hex(bytes.data(), bytes.size());
        IndexedPicture decoded;
        std::string reason;
        if (picture && !DecodeImageEntry(bytes, &decoded, &reason, options_.maxPixels)) {
            *error = entry.file + ": its picture does not decode again: " + reason;
            return false;
        }
        if (picture)
            entry.pictureSha256 = PictureDigest(decoded);
    }
    return true;
}

// Null sends repack to the manifest's text instead, as when a manifest was put in by hand. The
// pointer is good only until the manifest is put in or removed.
const Manifest *ArchiveFolder::ManifestForRepack()
{
    if (own_ == nullptr)
        return nullptr;
    // The digests of the entries whose file was put in, which repack
    // compares the file with; the entries of untouched files need none.
    std::set<std::string> put;
    for (const auto &file : held_)
        put.insert(Utf8FromUtf16(file.first));
    // Once the kept file is replaced, repack checks every picture's kept
    // bytes against the stored bytes' digest. A picture file put in is
    // compared with the decoded picture's.
    const auto wanted = [&](const ManifestEntry &entry) {
        // With only a.png put in, a.png's entry alone gets both digests. Once the kept file is
        // replaced too, every picture entry gets its stored bytes' digest, but still only a.png a
        // picture digest.
        return put.count(entry.file) != 0 || (!keptAsUnpacked_ && entry.written == Written::Picture);
    };
    const auto pictureWanted = [&](const ManifestEntry &entry) { return put.count(entry.file) != 0; };
    std::string error;
    if ((!put.empty() || !keptAsUnpacked_) && !TakeDigests(wanted, pictureWanted, &error)) {
        // Without them repack would take the file as changed: let it read
        // the manifest, which then fails as the archive does.
        return nullptr;
    }
    return own_.get();
}

// Completes own_ and writes it as JSON, so own_ must be there. What is computed stays in own_, and
// a second call has little left but the writing. The text is touched only on success.
bool ArchiveFolder::ManifestText(std::vector<uint8_t> *text, std::string *error) const
{
    const auto every = [](const ManifestEntry &) { return true; };
    if (!TakeDigests(every, every, error))
        return false;
    // Each picture file as unpack wrote it, made again.
    for (size_t k = 0; k < own_->entries.size() && k < stored_.entries.size(); ++k) {
        ManifestEntry &entry = own_->entries[k];
        if (entry.written != Written::Picture || !entry.fileSha256.empty())
            continue;
        std::vector<uint8_t> bytes;
        // The record is a temporary one, so the size learnt here does not reach archived_.
        if (!Remake(ArchivedFile{0, static_cast<uint32_t>(k), true}, &bytes, error))
            return false;
        entry.fileSha256 = Sha256Hex(bytes.data(), bytes.size());
    }
    // Once the kept file has been replaced or removed, LetGoOfKept has already saved this digest,
    // and the bytes held now would give another.
    if (keptAsUnpacked_ && own_->keptSha256.empty())
        own_->keptSha256 = KeptDigest();
    if (own_->archiveSha256.empty()) {
        constexpr uint32_t kSpan = 1u << 20;
        Sha256 hash;
        std::vector<uint8_t> span;
        for (uint64_t at = 0; at < stored_.fileSize; at += kSpan) {
            // An archive of 2.5 MiB is read as 1, 1 and 0.5 MiB. The minimum is taken in 64 bits
            // before narrowing, so a large file size is not cut off.
            span.resize(static_cast<size_t>(std::min<uint64_t>(kSpan, stored_.fileSize - at)));
            if (!stored_.ReadBytes(at, static_cast<uint32_t>(span.size()), span.data())) {
                *error = "the archive cannot be read at byte " + std::to_string(at);
                return false;
            }
            hash.Add(span.data(), span.size());
        }
        own_->archiveSha256 = HexOf(hash.Finish());
    }
    const std::string json = ManifestToJson(*own_);
    text->assign(json.begin(), json.end());
    return true;
}

// The kept file must be held, or at() throws; callers make sure by testing keptAsUnpacked_. Adding
// piece by piece gives the digest of the joined bytes.
std::string ArchiveFolder::KeptDigest() const
{
    Sha256 hash;
    for (const std::vector<uint8_t> &piece : *held_.at(Utf16OfAscii(kKeptName)))
        hash.Add(piece.data(), piece.size());
    return HexOf(hash.Finish());
}

// Must run before the held bytes change: the manifest goes on stating the digest of the kept file
// as unpacked, which cannot be computed once those bytes are gone.
void ArchiveFolder::LetGoOfKept()
{
    if (own_ != nullptr && keptAsUnpacked_ && own_->keptSha256.empty())
        own_->keptSha256 = KeptDigest();
    keptAsUnpacked_ = false;
}

std::string ArchiveFolder::Shown(const std::u16string &relative) const { return ShownInFolder(folderName_, relative); }

bool ArchiveFolder::List(FolderListing *listing, std::string *failure) const
{
    // The round trip's own files are no files of the folder's, as a real folder lists it.
    std::vector<FolderFile> files;
    for (const auto &file : held_)
        if (file.first != Utf16OfAscii(kManifestName) && file.first != Utf16OfAscii(kKeptName))
            files.push_back(FolderFile{file.first, PiecesReader(file.second).Size(), false});
    for (const auto &file : archived_) {
        // A picture not yet made is listed without its size only while
        // AsUnpacked says it is unpack's: repack then takes neither its size
        // nor its bytes. Else its size is learnt here.
        std::vector<uint8_t> bytes;
        std::string error;
        // While own_ stands, AsUnpacked is true for each file in archived_, so pictures are
        // encoded here only after the manifest was replaced or removed. The bytes are dropped and
        // the size is kept for the next List.
        if (!file.second.sized && !AsUnpacked(file.first) && !Remake(file.second, &bytes, &error)) {
            *failure = Shown(file.first) + ": " + error;
            return false;
        }
        files.push_back(FolderFile{file.first, file.second.size, false});
    }
    // The two maps were read one after the other, so their paths are put into one order, by UTF-16
    // code unit. The listing is changed only from here on, after everything that can fail.
    std::sort(files.begin(), files.end(), [](const FolderFile &a, const FolderFile &b) { return a.path < b.path; });
    listing->files = std::move(files);
    listing->notFiles.clear();
    return true;
}

std::unique_ptr<FileReader> ArchiveFolder::Open(const std::u16string &relative, std::string *error) const
{
    // The manifest comes first because own_ has no record in either map. Without own_, the name is
    // looked up like any other and gives the text that was held or put in.
    if (own_ != nullptr && relative == Utf16OfAscii(kManifestName)) {
        std::vector<uint8_t> text;
        if (!ManifestText(&text, error))
            return nullptr;
        return std::make_unique<PiecesReader>(OnePiece(std::move(text)));
    }
    const auto found = archived_.find(relative);
    if (found == archived_.end()) {
        const auto held = held_.find(relative);
        if (held == held_.end()) {
            *error = "No such file or directory";
            return nullptr;
        }
        return std::make_unique<PiecesReader>(held->second);
    }
    // Made anew at each opening; the bytes belong to the reader alone.
    std::vector<uint8_t> bytes;
    if (!Remake(found->second, &bytes, error))
        return nullptr;
    return std::make_unique<PiecesReader>(OnePiece(std::move(bytes)));
}

// Folders are only the paths of the files in them.
bool ArchiveFolder::MakeFolder(const std::u16string &relative, std::string *error)
{
    if (IsPlainRelativePath(relative))
        return true;
    *error = "not a path inside the folder";
    return false;
}

bool ArchiveFolder::WriteFile(const std::u16string &relative, const uint8_t *data, size_t size, std::string *error)
{
    if (!IsPlainRelativePath(relative)) {
        *error = "not a path inside the folder";
        return false;
    }
    if (Recording(relative)) {
        // Only the size is taken from the caller's bytes. A record still at kNoEntry when Fill
        // ends is erased.
        archived_[relative] = ArchivedFile{size, kNoEntry, false};
        return true;
    }
    Put(relative, std::vector<uint8_t>(data, data + size));
    return true;
}

std::unique_ptr<FileWriter> ArchiveFolder::StartFile(const std::u16string &relative, std::string *error)
{
    if (!IsPlainRelativePath(relative)) {
        *error = "not a path inside the folder";
        return nullptr;
    }
    // The assignment yields the record inside archived_, not the temporary, so the writer's
    // pointer stays valid after this line.
    if (Recording(relative))
        return std::make_unique<CountingWriter>(&(archived_[relative] = ArchivedFile{}).size);
    return std::make_unique<HeldWriter>(this, relative);
}

// Tells whether a file is still what the unpack made, judged by where it is kept and not by its
// bytes. The kept file lies in held_ from the start and so needs its own flag.
bool ArchiveFolder::AsUnpacked(const std::u16string &relative) const
{
    if (relative == Utf16OfAscii(kKeptName))
        return own_ != nullptr && keptAsUnpacked_;
    return own_ != nullptr && archived_.count(relative) != 0;
}

bool ArchiveFolder::Holds(const std::u16string &relative) const
{
    return archived_.count(relative) != 0 || held_.count(relative) != 0 ||
           (own_ != nullptr && relative == Utf16OfAscii(kManifestName));
}

void ArchiveFolder::Put(const std::u16string &relative, std::vector<uint8_t> bytes)
{
    if (relative == Utf16OfAscii(kManifestName))
        own_.reset();
    // Before the assignment below, since the digest is taken from the bytes about to be replaced.
    if (relative == Utf16OfAscii(kKeptName))
        LetGoOfKept();
    archived_.erase(relative);
    held_[relative] = OnePiece(std::move(bytes));
}

// Gives the former bytes when removed is not null, and makes them before erasing anything, so a
// file that cannot be made again stays in the folder. With a null removed, nothing is decoded or
// encoded.
bool ArchiveFolder::Remove(const std::u16string &relative, std::vector<uint8_t> *removed, std::string *error)
{
    if (own_ != nullptr && relative == Utf16OfAscii(kManifestName)) {
        if (removed != nullptr && !ManifestText(removed, error))
            return false;
        own_.reset();
        return true;
    }
    const auto found = archived_.find(relative);
    if (found == archived_.end()) {
        const auto held = held_.find(relative);
        if (held == held_.end()) {
            *error = "no such file in the folder";
            return false;
        }
        if (relative == Utf16OfAscii(kKeptName))
            LetGoOfKept();
        if (removed != nullptr) {
            const PiecesReader reader(held->second);
            removed->resize(reader.Size());
            reader.Read(0, removed->size(), removed->data(), error);
        }
        held_.erase(held);
        return true;
    }
    if (removed != nullptr && !Remake(found->second, removed, error))
        return false;
    archived_.erase(found);
    return true;
}

std::vector<std::u16string> ArchiveFolder::Paths() const
{
    // As List has them, without making a picture to learn its size.
    std::vector<std::u16string> paths;
    for (const auto &file : held_)
        if (file.first != Utf16OfAscii(kManifestName) && file.first != Utf16OfAscii(kKeptName))
            paths.push_back(file.first);
    for (const auto &file : archived_)
        paths.push_back(file.first);
    std::sort(paths.begin(), paths.end());
    return paths;
}
