// The edit session's folder: the one unpack writes, without holding it. A
// file nobody changed is made again from the archive when it is read (its
// stored bytes, or its picture encoded again, which gives the same bytes);
// what no file of the archive gives again (the manifest, the kept file) and
// every file put in are held in memory. So a session over a large archive
// costs its manifest and the edits, not the archive's size.
//
// The manifest is held as unpack handed it over, not as text, and without
// its digests: a file nobody changed is known
// to be what unpack wrote, and the kept file too while nobody replaced it,
// so repack, handed that manifest, takes them as they are without a
// digest. The entries whose file was put in are hashed when a rebuild
// needs them (every picture's stored bytes once the kept file is
// replaced), and everything only if the manifest itself is read as a file.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "roundtrip/folder_access.h"
#include "roundtrip/manifest/manifest.h"
#include "roundtrip/sha256.h"
#include "roundtrip/stored_entries.h"
#include "roundtrip/unpack/unpack.h"

class ArchiveFolder final : public FolderAccess {
public:
    // stored outlives the folder.
    ArchiveFolder(const StoredEntries &stored, std::string folderName);

    // Unpacks the archive into the folder, as UnpackArchive into a real one;
    // the exit status, having said what went wrong.
    int Fill(const std::string &archiveName, const UnpackOptions &options);

    std::string Shown(const std::u16string &relative) const override;
    bool List(FolderListing *listing, std::string *error) const override;
    std::unique_ptr<FileReader> Open(const std::u16string &relative, std::string *error) const override;
    bool MakeFolder(const std::u16string &relative, std::string *error) override;
    bool WriteFile(const std::u16string &relative, const uint8_t *data, size_t size, std::string *error) override;
    std::unique_ptr<FileWriter> StartFile(const std::u16string &relative, std::string *error) override;
    // A file nobody changed, which Open makes again as unpack wrote it; the
    // kept file while nobody replaced it.
    bool AsUnpacked(const std::u16string &relative) const override;

    // The manifest to hand repack, its digests taken for every entry whose
    // file was put in; null when the folder's manifest is no longer the
    // one unpack handed over (put in or removed), which repack then reads
    // as a file. Valid until the folder next changes.
    const Manifest *ManifestForRepack();

    bool Holds(const std::u16string &relative) const;
    void Put(const std::u16string &relative, std::vector<uint8_t> bytes);
    // Takes a file out, its bytes into *removed when given. False when
    // there is none, or its bytes cannot be made again (*error says why).
    bool Remove(const std::u16string &relative, std::vector<uint8_t> *removed, std::string *error);
    // Every file's path, sorted.
    std::vector<std::u16string> Paths() const;

private:
    // A file of the archive as unpack wrote it. A picture's file is encoded
    // only when it is read, so its size is known only from then on (or once
    // a listing must tell it): a rebuild of pictures nobody changed needs
    // neither. mutable: learnt when the file is made; the session runs on
    // one thread.
    struct ArchivedFile {
        mutable uint64_t size = 0;
        uint32_t entry = kNoEntry;  // kNoEntry while the unpack is writing
        bool picture = false;
        mutable bool sized = true;
    };
    static constexpr uint32_t kNoEntry = 0xFFFFFFFFu;
    // A file held in memory, in the pieces it was written in: a long one
    // (the manifest of many entries) is never copied whole as it grows.
    using Pieces = std::vector<std::vector<uint8_t>>;

    bool Recording(const std::u16string &relative) const;
    bool Remake(const ArchivedFile &file, std::vector<uint8_t> *bytes, std::string *error) const;
    // The stored bytes' digest of each entry given, and the decoded
    // picture's of each picture given, where the manifest leaves them out.
    template <typename Wanted, typename PictureWanted>
    bool TakeDigests(Wanted wanted, PictureWanted pictureWanted, std::string *error) const;
    // The manifest as unpack would have written it, every digest taken.
    bool ManifestText(std::vector<uint8_t> *text, std::string *error) const;
    // Before the kept file is replaced or taken out: its digest, which the
    // manifest then needs.
    void LetGoOfKept();
    std::string KeptDigest() const;

    const StoredEntries &stored_;
    std::string folderName_;
    UnpackOptions options_;
    bool filling_ = false;
    std::map<std::u16string, ArchivedFile> archived_;
    std::map<std::u16string, std::shared_ptr<const Pieces>> held_;  // the kept file, what was put in
    // The manifest as unpack handed it over, while it is the folder's (else
    // one put in is in held_). mutable: the digests it leaves out are taken
    // when it is read.
    mutable std::unique_ptr<Manifest> own_;
    bool keptAsUnpacked_ = false;  // held_'s kept file is the one unpack wrote

    friend class HeldWriter;
};
