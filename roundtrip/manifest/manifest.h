// The manifest an unpack leaves in its folder (zelpine-manifest.json), and
// the file beside it (zelpine-kept.bin) with the bytes no file of the
// folder holds as stored: image entries' stored bytes and whatever of the
// archive lies in no entry. Together with the folder's files they hold
// every byte of the archive, so repack can rebuild it exactly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/code_pages.h"

constexpr char kManifestName[] = "zelpine-manifest.json";
constexpr char kKeptName[] = "zelpine-kept.bin";
constexpr char kManifestFormat[] = "zelpine-pack manifest 1";

enum class Written : uint8_t {
    Bytes,    // the stored bytes as they are
    Picture,  // an image entry as a PNG or BMP picture
    Missing,  // nothing: the stored bytes do not lie in the archive file
};

struct ManifestEntry {
    std::string nameField;  // the whole raw name field
    uint32_t nameLength = 0;
    std::string file;       // UTF-8, '/' between folders, relative to the folder
    bool image = false;     // the module's kind
    Written written = Written::Bytes;
    uint32_t offset = 0;
    uint32_t size = 0;
    std::string sha256;         // of the stored bytes ("" when missing)
    std::string pictureSha256;  // Picture: of the decoded picture (PictureDigest)
    uint64_t keptOffset = 0;    // Picture: where the stored bytes are in the kept file
    // Picture: the digest of the picture file as unpack wrote it ("" when
    // not recorded), so that a file nobody touched is known without decoding it.
    std::string fileSha256;
    std::string note;           // why the file's name or form is not the stored one's
};

struct ManifestGap {
    uint32_t offset = 0;
    uint32_t size = 0;
    uint64_t keptOffset = 0;
};

struct Manifest {
    // The unpack that wrote it did not finish: some listed files were never
    // written, so a file the folder lacks was not removed by the user.
    bool unfinished = false;
    // How many entries the archive has; for an unfinished unpack's stub,
    // which lists none of them.
    uint64_t entryCount = 0;
    std::string archiveName;  // for messages
    CodePage codePage = CodePage::Japanese;
    bool bmpPictures = false;
    uint64_t fileSize = 0;
    uint32_t directoryEnd = 0;
    std::string archiveSha256;
    std::string directorySha256;  // of the file's first directoryEnd bytes
    uint64_t keptSize = 0;
    std::string keptSha256;
    std::vector<ManifestEntry> entries;  // in directory order
    std::vector<ManifestGap> gaps;       // in file order
};

// The bytes of [directoryEnd, fileSize) that no entry lying inside the file
// covers, as gaps (keptOffset 0), in file order.
std::vector<ManifestGap> FindGaps(const Manifest &manifest);
// The same from the entries' stored bytes alone, for a caller that has no
// manifest entries to hand (unpack, before it writes them).
struct StoredRange {
    uint32_t offset = 0;
    uint32_t size = 0;
};
std::vector<ManifestGap> FindGapsAmong(std::vector<StoredRange> ranges, uint64_t directoryEnd, uint64_t fileSize);

std::string ManifestToJson(const Manifest &manifest);

// ManifestToJson a piece at a time, for a manifest too big to hold whole:
// the members before the entries (manifest.entries is not read), each
// entry's line (last: the final one), then the gaps and the end.
std::string ManifestHeadJson(const Manifest &manifest);
std::string ManifestEntryJson(CodePage page, const ManifestEntry &entry, bool last);
// The same line appended to out.
void AppendManifestEntryJson(CodePage page, const ManifestEntry &entry, bool last, std::string *out);
std::string ManifestTailJson(const Manifest &manifest);

// The manifest an unpack writes before its first file: it says only that
// the unpack has not finished and how many entries it is writing. The
// finished unpack replaces it with the whole manifest.
std::string UnfinishedManifestJson(uint64_t entryCount);

// False with a message naming what is wrong (where it is: "entry 3: ...").
// An unfinished unpack's stub reads as a manifest with unfinished set,
// entryCount and no entries. The entries are checked on up to jobs
// threads (0: as many as suit the machine).
bool ManifestFromJson(const std::string &text, Manifest *manifest, std::string *error, unsigned jobs = 0);
