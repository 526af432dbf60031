#include "tools/pack/repack.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "base/byte_order.h"
#include "tools/archive_tree/archive_tree.h"
#include "tools/authoring/ipf_encoder.h"
#include "tools/pack/manifest.h"
#include "tools/pack/manifest_check.h"
#include "tools/pack/output_files.h"
#include "tools/pack/pack_common.h"
#include "tools/pack/picture_policy.h"
#include "tools/pack/sha256.h"
#include "tools/pictures/pictures.h"
#include "tools/text/file_names.h"
#include "tools/text/utf_strings.h"

namespace {

constexpr uint64_t kLargestArchive = 0xFFFFFFFFu;
constexpr size_t kLongestStoredName = 259;

enum class Fate : uint8_t { Unchanged, Changed, Dropped, Missing };

// One entry of the new archive.
struct Piece {
    std::string nameField;
    std::vector<uint8_t> bytes;  // what it stores (empty for a missing entry)
    Fate fate = Fate::Unchanged;
    bool inFile = true;          // its bytes lie in the original file
    uint32_t oldOffset = 0;
    uint32_t oldSize = 0;
    uint32_t offset = 0;  // in the new archive
    std::string shownName;
    std::string problem;  // why it cannot go in
    bool refused = false;
};

std::u16string U16OfUtf8(const std::string &text)
{
    std::u16string units;
    Utf16FromUtf8(text, &units);
    return units;
}

// A picture file of the folder in place of an image entry's stored bytes.
void TakePicture(const ManifestEntry &entry, const std::vector<uint8_t> &kept, const std::vector<uint8_t> &file,
                 uint64_t maxPixels, Piece *piece)
{
    const std::vector<uint8_t> stored(kept.begin() + static_cast<ptrdiff_t>(entry.keptOffset),
                                      kept.begin() + static_cast<ptrdiff_t>(entry.keptOffset + entry.size));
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
        piece->shownName += " (" + DescribePaletteChange(decision) + ")";
        [[fallthrough]];
    case PictureVerdict::ChangedPixels:
        piece->bytes = EncodeIpfImage(decision.picture);
        piece->fate = Fate::Changed;
        return;
    }
}

// For each in-file entry with bytes, whether it shares a byte with another.
std::vector<bool> FindOverlaps(const std::vector<Piece> &pieces)
{
    std::vector<size_t> order;
    for (size_t k = 0; k < pieces.size(); ++k)
        if (pieces[k].inFile && pieces[k].oldSize != 0 && pieces[k].fate != Fate::Missing)
            order.push_back(k);
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return pieces[a].oldOffset < pieces[b].oldOffset; });
    std::vector<bool> overlaps(pieces.size(), false);
    uint64_t maxEnd = 0;
    size_t holder = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        const Piece &piece = pieces[order[i]];
        if (i != 0 && piece.oldOffset < maxEnd) {
            overlaps[order[i]] = true;
            overlaps[holder] = true;
        }
        const uint64_t end = uint64_t{piece.oldOffset} + piece.oldSize;
        if (i == 0 || end > maxEnd) {
            maxEnd = end;
            holder = order[i];
        }
    }
    return overlaps;
}

void StoreDirectory(const std::vector<Piece> &pieces, std::vector<uint8_t> *out)
{
    uint32_t length = 0;
    for (const Piece &piece : pieces)
        if (piece.fate != Fate::Dropped)
            length += static_cast<uint32_t>(12 + piece.nameField.size());
    StoreU32(out->data(), length);
    uint8_t *at = out->data() + 4;
    for (const Piece &piece : pieces) {
        if (piece.fate == Fate::Dropped)
            continue;
        StoreU32(at, static_cast<uint32_t>(12 + piece.nameField.size()));
        StoreU32(at + 4, piece.offset);
        StoreU32(at + 8, piece.fate == Fate::Missing ? piece.oldSize : static_cast<uint32_t>(piece.bytes.size()));
        std::memcpy(at + 12, piece.nameField.data(), piece.nameField.size());
        at += 12 + piece.nameField.size();
    }
}

// Every byte where it was: the same size, the same directory, each entry's
// bytes at its offset, the gaps from the kept bytes.
std::vector<uint8_t> BuildInPlace(const Manifest &manifest, const std::vector<uint8_t> &kept,
                                  std::vector<Piece> *pieces)
{
    std::vector<uint8_t> out(static_cast<size_t>(manifest.fileSize));
    for (const ManifestGap &gap : manifest.gaps)
        if (gap.size != 0)
            std::memcpy(out.data() + gap.offset, kept.data() + gap.keptOffset, gap.size);
    for (Piece &piece : *pieces) {
        piece.offset = piece.oldOffset;
        if (piece.fate != Fate::Missing && !piece.bytes.empty())
            std::memcpy(out.data() + piece.offset, piece.bytes.data(), piece.bytes.size());
    }
    StoreDirectory(*pieces, &out);
    return out;
}

// The data laid out again in the original order of the data: untouched
// entries that shared bytes still share them, each changed entry on its
// own, the gaps between; new entries last; entries of no bytes at the end.
bool BuildRelaidOut(const Manifest &manifest, const std::vector<uint8_t> &kept, std::vector<Piece> *pieces,
                    std::vector<uint8_t> *archive, std::string *error)
{
    uint64_t directoryLength = 0;
    for (const Piece &piece : *pieces)
        if (piece.fate != Fate::Dropped)
            directoryLength += 12 + piece.nameField.size();
    const uint64_t dataStart = 4 + directoryLength;

    // Items in the original order: clusters of untouched entries, changed
    // entries, gaps.
    struct Item {
        uint64_t oldStart;
        int kind;  // 0 a cluster, 1 a changed entry, 2 a gap, 3 a new entry
        std::vector<size_t> members;
        uint64_t oldEnd;
        size_t gap;
    };
    std::vector<Item> items;
    std::vector<size_t> untouched;
    const size_t originalCount = manifest.entries.size();
    for (size_t k = 0; k < pieces->size(); ++k) {
        const Piece &piece = (*pieces)[k];
        if (piece.fate == Fate::Dropped || piece.fate == Fate::Missing || piece.bytes.empty())
            continue;
        if (k >= originalCount)
            items.push_back(Item{~uint64_t{0}, 3, {k}, 0, 0});
        else if (piece.fate == Fate::Changed)
            items.push_back(Item{piece.oldOffset, 1, {k}, 0, 0});
        else
            untouched.push_back(k);
    }
    std::sort(untouched.begin(), untouched.end(), [&](size_t a, size_t b) {
        return (*pieces)[a].oldOffset < (*pieces)[b].oldOffset;
    });
    for (const size_t k : untouched) {
        const Piece &piece = (*pieces)[k];
        const uint64_t end = uint64_t{piece.oldOffset} + piece.oldSize;
        if (!items.empty() && items.back().kind == 0 && piece.oldOffset < items.back().oldEnd) {
            items.back().members.push_back(k);
            items.back().oldEnd = std::max(items.back().oldEnd, end);
        } else {
            items.push_back(Item{piece.oldOffset, 0, {k}, end, 0});
        }
    }
    for (size_t g = 0; g < manifest.gaps.size(); ++g)
        items.push_back(Item{manifest.gaps[g].offset, 2, {}, 0, g});
    std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) { return a.oldStart < b.oldStart; });

    uint64_t dataLength = 0;
    for (const Item &item : items) {
        if (item.kind == 0)
            dataLength += item.oldEnd - item.oldStart;
        else if (item.kind == 2)
            dataLength += manifest.gaps[item.gap].size;
        else
            dataLength += (*pieces)[item.members[0]].bytes.size();
    }
    const uint64_t total = dataStart + (dataLength == 0 ? 1 : dataLength);
    if (total > kLargestArchive) {
        *error = "the archive would exceed 4 GiB";
        return false;
    }
    archive->assign(static_cast<size_t>(total), 0);
    uint64_t at = dataStart;
    for (const Item &item : items) {
        if (item.kind == 0) {
            for (const size_t k : item.members) {
                Piece &piece = (*pieces)[k];
                piece.offset = static_cast<uint32_t>(at + (piece.oldOffset - item.oldStart));
                std::memcpy(archive->data() + piece.offset, piece.bytes.data(), piece.bytes.size());
            }
            at += item.oldEnd - item.oldStart;
        } else if (item.kind == 2) {
            const ManifestGap &gap = manifest.gaps[item.gap];
            if (gap.size != 0)
                std::memcpy(archive->data() + at, kept.data() + gap.keptOffset, gap.size);
            at += gap.size;
        } else {
            Piece &piece = (*pieces)[item.members[0]];
            piece.offset = static_cast<uint32_t>(at);
            std::memcpy(archive->data() + at, piece.bytes.data(), piece.bytes.size());
            at += piece.bytes.size();
        }
    }
    // No entry with bytes starts at the end of the data, so entries of no
    // bytes there hide none (the module finds an entry by where it starts).
    for (Piece &piece : *pieces) {
        if (piece.fate == Fate::Missing)
            piece.offset = piece.oldOffset;
        else if (piece.bytes.empty())
            piece.offset = static_cast<uint32_t>(dataStart + dataLength);
    }
    StoreDirectory(*pieces, archive);
    return true;
}

// A file of the folder, read whole.
struct FoundFile {
    std::u16string path;  // relative, '/' between folders
    std::vector<uint8_t> bytes;
    std::string sha256;
    std::string problem;  // why it cannot be read
    bool claimed = false;  // by an entry of the manifest
};

// Every regular file of the folder but the manifest's own, sorted by path
// and read on jobs threads. Links are skipped, never followed.
bool ReadFolderFiles(const fs::path &folder, unsigned jobs, std::vector<FoundFile> *files, std::string *error)
{
    std::error_code code;
    fs::recursive_directory_iterator walk(folder, code);
    for (const fs::recursive_directory_iterator end; !code && walk != end; walk.increment(code)) {
        const fs::directory_entry &entry = *walk;
        std::error_code ignored;
        if (entry.is_symlink(ignored)) {
            Complain("skipped " + ShownPath(entry.path()) + ": a symbolic link");
            continue;
        }
        if (entry.is_directory(ignored) || !entry.is_regular_file(ignored))
            continue;
        const fs::path relative = entry.path().lexically_relative(folder);
#if defined(_WIN32)
        std::wstring wide = relative.generic_wstring();
        std::u16string path(wide.begin(), wide.end());
#else
        std::u16string path;
        if (!Utf16FromUtf8(relative.generic_string(), &path)) {
            *error = ShownPath(entry.path()) + ": its name is not UTF-8, so it cannot be converted to the archive's "
                                               "code page";
            return false;
        }
#endif
        const std::u16string name = relative.filename().u16string();
        if (path == u"zelpine-manifest.json" || path == u"zelpine-kept.bin" || name.rfind(u".%zp-", 0) == 0)
            continue;
        files->push_back(FoundFile{path, {}, {}, {}, false});
    }
    if (code) {
        *error = "cannot read the folder " + ShownPath(folder) + ": " + code.message();
        return false;
    }
    std::sort(files->begin(), files->end(), [](const FoundFile &a, const FoundFile &b) { return a.path < b.path; });
    ParallelFor(files->size(), jobs, [&](size_t i) {
        FoundFile &file = (*files)[i];
        bool missing = false;
        if (ReadFileInside(folder, file.path, &file.bytes, &missing, &file.problem))
            file.sha256 = Sha256Hex(file.bytes.data(), file.bytes.size());
        else
            file.problem = Utf8FromUtf16(file.path) + ": " + file.problem;
    });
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

}  // namespace

int Repack(const fs::path &folder, const fs::path &output, const RepackOptions &options)
{
    const std::string folderShown = ShownPath(folder);
    const unsigned jobs = options.jobs != 0 ? options.jobs : DefaultJobs();
    // The folder's files are read while the manifest is.
    std::vector<FoundFile> found;
    std::string walkError;
    bool walked = false;
    JoinedThread reader([&] { walked = ReadFolderFiles(folder, jobs, &found, &walkError); });

    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadWholeFile(folder / kManifestName, &bytes, &error)) {
        Complain(folderShown + ": no readable " + kManifestName + " (" + error +
                 "); repack takes a folder that unpack made");
        return kExitRefused;
    }
    Manifest manifest;
    if (!ManifestFromJson(std::string(bytes.begin(), bytes.end()), &manifest, &error)) {
        Complain(ShownPath(folder / kManifestName) + ": " + error);
        return kExitRefused;
    }
    std::vector<uint8_t> kept;
    if (!ReadWholeFile(folder / kKeptName, &kept, &error) || kept.size() != manifest.keptSize ||
        Sha256Hex(kept.data(), kept.size()) != manifest.keptSha256) {
        Complain(ShownPath(folder / kKeptName) + ": missing or not what the manifest says" +
                 (error.empty() ? "" : " (" + error + ")"));
        return kExitRefused;
    }
    // The numbers must hold together before anything is sized or copied
    // from them: the folder may come from someone else.
    if (!CheckManifest(manifest, kept.size(), &error)) {
        Complain(ShownPath(folder / kManifestName) + ": " + error);
        return kExitRefused;
    }
    std::vector<std::u16string> paths(manifest.entries.size());
    for (size_t k = 0; k < manifest.entries.size(); ++k)
        if (manifest.entries[k].written != Written::Missing)
            paths[k] = U16OfUtf8(manifest.entries[k].file);
    reader.Join();
    if (!walked) {
        Complain(walkError);
        return kExitRefused;
    }
    std::unordered_map<std::u16string, size_t> foundAt;
    for (size_t i = 0; i < found.size(); ++i)
        foundAt.emplace(found[i].path, i);

    std::vector<Piece> pieces(manifest.entries.size());
    ParallelFor(pieces.size(), jobs, [&](size_t k) {
        const ManifestEntry &entry = manifest.entries[k];
        Piece &piece = pieces[k];
        piece.nameField = entry.nameField;
        piece.oldOffset = entry.offset;
        piece.oldSize = entry.size;
        piece.shownName = StoredNameForMessages(manifest.codePage, entry.nameField.substr(0, entry.nameLength));
        piece.inFile = uint64_t{entry.offset} + entry.size <= manifest.fileSize;
        if (entry.written == Written::Missing) {
            piece.fate = Fate::Missing;
            return;
        }
        const auto at = foundAt.find(paths[k]);
        if (at == foundAt.end()) {
            piece.fate = Fate::Dropped;
            return;
        }
        FoundFile &file = found[at->second];
        file.claimed = true;
        if (!file.problem.empty()) {
            piece.problem = file.problem;
            piece.refused = true;
            return;
        }
        if (entry.written == Written::Picture) {
            TakePicture(entry, kept, file.bytes, options.maxPixels, &piece);
            if (!piece.problem.empty())
                piece.problem = entry.file + ": " + piece.problem;
            file.bytes = std::vector<uint8_t>();
            return;
        }
        if (file.bytes.size() != entry.size || file.sha256 != entry.sha256)
            piece.fate = Fate::Changed;
        piece.bytes = std::move(file.bytes);
    });

    // New files become entries at the end, their names in the archive's code page.
    std::vector<FoundFile *> added;
    for (FoundFile &file : found)
        if (!file.claimed)
            added.push_back(&file);
    size_t backslashes = 0;
    size_t slashes = 0;
    for (const ManifestEntry &entry : manifest.entries) {
        const std::string name = entry.nameField.substr(0, entry.nameLength);
        backslashes += name.find('\\') != std::string::npos;
        slashes += name.find('/') != std::string::npos;
    }
    const char16_t separator = backslashes > slashes ? u'\\' : u'/';
    const size_t originalCount = pieces.size();
    pieces.resize(originalCount + added.size());
    ParallelFor(added.size(), jobs, [&](size_t a) {
        Piece &piece = pieces[originalCount + a];
        FoundFile &file = *added[a];
        piece.fate = Fate::Changed;
        std::u16string name = file.path;
        std::replace(name.begin(), name.end(), u'/', separator);
        piece.shownName = Utf8FromUtf16(file.path);
        if (!file.problem.empty()) {
            piece.problem = file.problem;
            piece.refused = true;
            return;
        }
        const std::optional<std::string> stored = ExactCodePageOfUtf16(manifest.codePage, name);
        if (!stored) {
            piece.problem = piece.shownName + ": its name cannot be spelled in code page " +
                            std::to_string(static_cast<int>(manifest.codePage)) + ", the archive's";
            piece.refused = true;
            return;
        }
        if (stored->size() > kLongestStoredName) {
            piece.problem = piece.shownName + ": its name is " + std::to_string(stored->size()) +
                            " bytes in the archive's code page; at most 259 fit";
            piece.refused = true;
            return;
        }
        piece.nameField = *stored + std::string(1, '\0');
        piece.bytes = std::move(file.bytes);
        // An indexed picture becomes an IPF image, as in the folder mode.
        NewFileDecision decision = DecideNewFile(piece.bytes, options.maxPixels);
        if (decision.verdict == NewFileVerdict::Refused) {
            piece.problem = piece.shownName + ": " + decision.message;
            piece.refused = true;
            return;
        }
        if (decision.verdict == NewFileVerdict::Picture)
            piece.bytes = EncodeIpfImage(decision.picture);
    });
    bool refused = false;
    for (const Piece &piece : pieces) {
        if (piece.refused) {
            Complain(piece.problem);
            refused = true;
        }
    }
    if (refused)
        return kExitRefused;

    // Every byte back in its place when nothing moves: no entry added or
    // dropped, no size changed, no changed entry sharing bytes or lying in
    // the directory.
    const std::vector<bool> overlaps = FindOverlaps(pieces);
    uint64_t directoryEnd = 4;
    bool inPlace = added.empty();
    size_t changed = 0;
    size_t dropped = 0;
    for (size_t k = 0; k < pieces.size(); ++k) {
        const Piece &piece = pieces[k];
        if (piece.fate != Fate::Dropped)
            directoryEnd += 12 + piece.nameField.size();
        if (k >= originalCount)
            continue;
        if (piece.fate == Fate::Dropped) {
            inPlace = false;
            ++dropped;
        }
        if (piece.fate == Fate::Changed) {
            ++changed;
            if (piece.bytes.size() != piece.oldSize || overlaps[k] || piece.oldOffset < manifest.directoryEnd ||
                !piece.inFile)
                inPlace = false;
        }
    }
    inPlace = inPlace && directoryEnd == manifest.directoryEnd;
    std::vector<uint8_t> archive;
    if (inPlace) {
        archive = BuildInPlace(manifest, kept, &pieces);
        // Each entry and the kept bytes are as they were; so is the whole
        // archive when its directory is and the gaps are all that no entry covers.
        const std::vector<ManifestGap> gaps = FindGaps(manifest);
        bool sameGaps = gaps.size() == manifest.gaps.size();
        for (size_t g = 0; sameGaps && g < gaps.size(); ++g)
            sameGaps = gaps[g].offset == manifest.gaps[g].offset && gaps[g].size == manifest.gaps[g].size;
        if (changed == 0 && (!sameGaps || Sha256Hex(archive.data(), manifest.directoryEnd) != manifest.directorySha256)) {
            Complain(ShownPath(folder / kManifestName) + ": the files match the manifest, but the archive they make "
                                                          "does not match the original archive's digest (was the "
                                                          "manifest edited?)");
            return kExitRefused;
        }
    } else if (!BuildRelaidOut(manifest, kept, &pieces, &archive, &error)) {
        Complain(error);
        return kExitRefused;
    }
    if (!WriteFileAtomically(output, archive.data(), archive.size(), &error)) {
        Complain("cannot write " + ShownPath(output) + ": " + error);
        return kExitOutputFailure;
    }
    if (!Quiet()) {
        for (size_t k = 0; k < pieces.size(); ++k) {
            const Piece &piece = pieces[k];
            const char *what = k >= originalCount            ? "added"
                               : piece.fate == Fate::Changed ? "changed"
                               : piece.fate == Fate::Dropped ? "dropped"
                               : piece.fate == Fate::Missing ? "kept outside the file"
                                                             : nullptr;
            if (what != nullptr)
                std::printf("%s: %s\n", what, piece.shownName.c_str());
        }
        std::printf("repacked %zu entries (%zu changed, %zu added, %zu dropped) into %s, %zu bytes, %s\n",
                    pieces.size() - dropped, changed, added.size(), dropped, ShownPath(output).c_str(), archive.size(),
                    inPlace ? (changed == 0 ? "the same bytes as the original" : "every entry where it was")
                            : "the data laid out again in its original order");
    }
    return kExitSuccess;
}
