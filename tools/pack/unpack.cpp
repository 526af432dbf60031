#include "tools/pack/unpack.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "tools/archive_tree/archive_tree.h"
#include "tools/pack/manifest.h"
#include "tools/pack/output_files.h"
#include "tools/pack/pack_common.h"
#include "tools/pack/sha256.h"
#include "tools/pictures/pictures.h"
#include "tools/text/utf_strings.h"

namespace {

// The archive is read this much at a time for its digest.
constexpr uint32_t kDigestSpan = 4 << 20;

struct EntryWork {
    bool decodes = false;  // an image entry whose picture decodes
    std::string reason;    // why an image entry is kept as stored
    std::string storedSha;
    std::string pictureSha;
    std::string fileSha;  // of the picture file as written
    std::string failure;  // why its file could not be written
};

std::u16string U16(const char *ascii)
{
    std::u16string text;
    for (; *ascii != 0; ++ascii)
        text += static_cast<char16_t>(*ascii);
    return text;
}

bool FolderIsEmpty(const fs::path &folder)
{
    std::error_code error;
    return fs::directory_iterator(folder, error) == fs::directory_iterator() && !error;
}

std::string DigestOfArchive(const ArchiveTree &tree, bool *read)
{
    Sha256 hash;
    std::vector<uint8_t> span(kDigestSpan);
    *read = true;
    for (uint64_t at = 0; at < tree.fileSize; at += kDigestSpan) {
        const auto size = static_cast<uint32_t>(std::min<uint64_t>(kDigestSpan, tree.fileSize - at));
        if (!tree.ReadBytes(at, size, span.data())) {
            *read = false;
            return "";
        }
        hash.Add(span.data(), size);
    }
    return HexOf(hash.Finish());
}

}  // namespace

int Unpack(const fs::path &archive, const fs::path &folder, const UnpackOptions &options)
{
    const std::string archiveShown = ShownPath(archive);
    const std::string folderShown = ShownPath(folder);
    ArchiveTree tree;
    std::string error;
    if (!OpenArchiveTree(archive, &tree, &error)) {
        Complain(archiveShown + ": " + error);
        return kExitRefused;
    }
    std::error_code code;
    if (fs::exists(folder, code)) {
        if (!fs::is_directory(folder, code)) {
            Complain(folderShown + ": not a folder");
            return kExitRefused;
        }
        if (!options.force && !FolderIsEmpty(folder)) {
            Complain(folderShown + ": the folder is not empty (--force writes into it, replacing files of the same "
                                   "names)");
            return kExitRefused;
        }
    } else if (!fs::create_directories(folder, code)) {
        Complain("cannot make the folder " + folderShown + ": " + code.message());
        return kExitOutputFailure;
    }
    const unsigned jobs = options.jobs != 0 ? options.jobs : DefaultJobs();
    const size_t count = tree.entries.size();
    std::vector<EntryWork> work(count);

    // Which pictures decode decides their files' names, so it comes first.
    ParallelFor(count, jobs, [&](size_t k) {
        const TreeEntry &entry = tree.entries[k];
        if (entry.kind != EntryKind::Image || !entry.inFile)
            return;
        std::vector<uint8_t> stored;
        IndexedPicture picture;
        if (!ReadStoredBytes(tree, entry, &stored)) {
            work[k].reason = "its stored bytes cannot be read";
            return;
        }
        work[k].storedSha = Sha256Hex(stored.data(), stored.size());
        if (!DecodeImageEntry(stored, &picture, &work[k].reason, options.maxPixels))
            return;
        if (picture.width == 0 || picture.height == 0) {
            work[k].reason = "its picture has no pixels, which no picture file holds";
            return;
        }
        work[k].decodes = true;
        work[k].pictureSha = PictureDigest(picture);
    });
    const std::u16string pictureExtension = options.bmp ? u".bmp" : u".png";
    std::vector<std::u16string> extensions(count);
    for (size_t k = 0; k < count; ++k)
        if (work[k].decodes)
            extensions[k] = pictureExtension;
    const std::vector<MappedName> names =
        MapEntryNames(tree.entries, options.codePage, {U16(kManifestName), U16(kKeptName)}, extensions);

    // Folders first, in directory order, each once.
    std::set<std::u16string> made;
    for (size_t k = 0; k < count; ++k) {
        const size_t slash = names[k].path.rfind(u'/');
        if (!tree.entries[k].inFile || slash == std::u16string::npos)
            continue;
        const std::u16string parent = names[k].path.substr(0, slash);
        if (!made.insert(parent).second)
            continue;
        if (!MakeFolderInside(folder, parent, &error)) {
            Complain("cannot make the folder " + ShownPath(PathInFolder(folder, parent)) + ": " + error);
            return kExitOutputFailure;
        }
    }

    bool archiveRead = true;
    std::string archiveSha;
    std::thread digest([&] { archiveSha = DigestOfArchive(tree, &archiveRead); });
    const PictureFormat format = options.bmp ? PictureFormat::Bmp : PictureFormat::Png;
    ParallelFor(count, jobs, [&](size_t k) {
        const TreeEntry &entry = tree.entries[k];
        if (!entry.inFile)
            return;
        EntryWork &done = work[k];
        std::vector<uint8_t> stored;
        if (!ReadStoredBytes(tree, entry, &stored)) {
            done.failure = "cannot read its stored bytes";
            return;
        }
        std::vector<uint8_t> file;
        const std::vector<uint8_t> *bytes = &stored;
        if (done.decodes) {
            IndexedPicture picture;
            std::string reason;
            if (!DecodeImageEntry(stored, &picture, &reason, options.maxPixels) ||
                !EncodePictureFile(format, picture, &file, &reason)) {
                done.failure = reason;
                return;
            }
            bytes = &file;
            done.fileSha = Sha256Hex(file.data(), file.size());
        } else if (done.storedSha.empty()) {
            done.storedSha = Sha256Hex(stored.data(), stored.size());
        }
        std::string reason;
        if (!WriteFileAtomically(PathInFolder(folder, names[k].path), bytes->data(), bytes->size(), &reason))
            done.failure = "cannot write " + ShownPath(PathInFolder(folder, names[k].path)) + ": " + reason;
    });
    digest.join();
    if (!archiveRead) {
        Complain(archiveShown + ": cannot be read whole");
        return kExitRefused;
    }

    // The kept bytes: each picture's stored bytes once, then the gaps.
    Manifest manifest;
    manifest.archiveName = ShownPath(archive.filename());
    manifest.codePage = options.codePage;
    manifest.bmpPictures = options.bmp;
    manifest.fileSize = tree.fileSize;
    manifest.directoryEnd = tree.directoryEnd;
    manifest.archiveSha256 = archiveSha;
    std::vector<uint8_t> directory(tree.directoryEnd);
    if (!tree.ReadBytes(0, tree.directoryEnd, directory.data())) {
        Complain(archiveShown + ": cannot be read whole");
        return kExitRefused;
    }
    manifest.directorySha256 = Sha256Hex(directory.data(), directory.size());
    std::vector<uint8_t> kept;
    std::map<std::pair<uint32_t, uint32_t>, uint64_t> keptAt;
    int status = kExitSuccess;
    size_t pictures = 0;
    size_t asStored = 0;
    for (size_t k = 0; k < count; ++k) {
        const TreeEntry &entry = tree.entries[k];
        ManifestEntry item;
        item.nameField = entry.nameField;
        item.nameLength = entry.nameLength;
        item.file = Utf8FromUtf16(names[k].path);
        item.image = entry.kind == EntryKind::Image;
        item.offset = entry.position;
        item.size = entry.storedSize;
        item.sha256 = work[k].storedSha;
        item.note = names[k].note;
        const std::string shownName = StoredNameForMessages(options.codePage, entry.StoredName());
        if (!entry.inFile) {
            item.written = Written::Missing;
            Complain(archiveShown + ": entry " + std::to_string(k + 1) + " (" + shownName +
                     "): its stored bytes lie outside the file; not unpacked");
            status = std::max(status, kExitIncomplete);
        } else if (!work[k].failure.empty()) {
            Complain(shownName + ": " + work[k].failure);
            status = kExitOutputFailure;
        } else if (work[k].decodes) {
            item.written = Written::Picture;
            item.pictureSha256 = work[k].pictureSha;
            item.fileSha256 = work[k].fileSha;
            const auto key = std::make_pair(entry.position, entry.storedSize);
            const auto known = keptAt.find(key);
            if (known != keptAt.end()) {
                item.keptOffset = known->second;
            } else {
                item.keptOffset = kept.size();
                keptAt.emplace(key, kept.size());
                kept.resize(kept.size() + entry.storedSize);
                if (!tree.ReadBytes(entry.position, entry.storedSize, kept.data() + item.keptOffset)) {
                    Complain(archiveShown + ": cannot be read whole");
                    return kExitRefused;
                }
            }
            ++pictures;
        } else if (item.image) {
            item.note += (item.note.empty() ? "" : "; ") + ("kept as stored: " + work[k].reason);
            if (!Quiet())
                std::printf("note: %s kept as its stored bytes: %s\n", shownName.c_str(), work[k].reason.c_str());
            ++asStored;
        }
        if (!names[k].note.empty() && !Quiet())
            std::printf("%s -> %s (%s)\n", shownName.c_str(), item.file.c_str(), names[k].note.c_str());
        manifest.entries.push_back(std::move(item));
    }
    manifest.gaps = FindGaps(manifest);
    for (ManifestGap &gap : manifest.gaps) {
        gap.keptOffset = kept.size();
        kept.resize(kept.size() + gap.size);
        if (!tree.ReadBytes(gap.offset, gap.size, kept.data() + gap.keptOffset)) {
            Complain(archiveShown + ": cannot be read whole");
            return kExitRefused;
        }
    }
    manifest.keptSize = kept.size();
    manifest.keptSha256 = Sha256Hex(kept.data(), kept.size());
    const std::string json = ManifestToJson(manifest);
    // The manifest last: a folder with a manifest is a whole unpack.
    if (!WriteFileAtomically(folder / kKeptName, kept.data(), kept.size(), &error) ||
        !WriteFileAtomically(folder / kManifestName, reinterpret_cast<const uint8_t *>(json.data()), json.size(),
                             &error)) {
        Complain("cannot write the manifest in " + folderShown + ": " + error);
        return kExitOutputFailure;
    }
    if (!Quiet())
        std::printf("unpacked %zu of %zu entries (%zu pictures as %s, %zu image entries as stored) into %s\n",
                    count - static_cast<size_t>(std::count_if(manifest.entries.begin(), manifest.entries.end(),
                                                              [](const ManifestEntry &e) {
                                                                  return e.written == Written::Missing;
                                                              })),
                    count, pictures, options.bmp ? "BMP" : "PNG", asStored, folderShown.c_str());
    return status;
}
