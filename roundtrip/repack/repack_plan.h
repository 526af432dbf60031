// What repack works on between its steps: the folder as listed, each entry
// of the new archive with its fate and where its bytes come from, and the
// archive as a run of pieces written in order. Only small records per entry
// are held; file bytes are read when their turn comes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "roundtrip/manifest/manifest.h"
#include "roundtrip/folder_access.h"
#include "roundtrip/pictures/indexed_picture.h"

constexpr uint32_t kNone = 0xFFFFFFFFu;

enum class Fate : uint8_t { Unchanged, Changed, Dropped, Missing, Added };

// Where an entry's bytes come from when the archive is written.
enum class Source : uint8_t {
    None,         // no bytes, or none in the file (a missing entry)
    Folder,       // the file of the folder as it is
    Kept,         // the stored bytes in the kept file
    Held,         // encoded already, in memory
    EncodeAgain,  // encoded when its turn comes (too much to hold them all)
};

// What few entries have: a name of an added file, encoded bytes, a refusal.
struct EntryExtra {
    std::string addedNameField;  // an added file's name field
    std::vector<uint8_t> held;   // Held: the encoded bytes
    std::string problem;         // why it cannot go in
    std::string detail;          // said after the entry's name in the report
};

// One entry of the new archive: the manifest's entries in their order, then
// the added files. Small, as there is one for each entry.
struct PlannedEntry {
    uint64_t size = 0;                // what it stores in the new archive
    uint32_t manifestIndex = kNone;   // kNone for an added file
    uint32_t fileIndex = kNone;       // into the listing
    uint32_t oldOffset = 0;
    uint32_t oldSize = 0;
    uint32_t offset = 0;  // where, in the new archive
    Fate fate = Fate::Unchanged;
    Source source = Source::None;
    bool picture = false;
    // Its digest is taken as it is written: a plain file's tells whether it
    // changed, a picture's kept bytes must match the original's.
    bool checkAsWritten = false;
    // Unchanged, by the word of the folder that handed the manifest over
    // (AsUnpacked): its bytes are the original archive's at oldOffset.
    bool vouched = false;
    std::unique_ptr<EntryExtra> extra;

    EntryExtra &Extra()
    {
        if (!extra)
            extra = std::make_unique<EntryExtra>();
        return *extra;
    }
    void Refuse(std::string why) { Extra().problem = std::move(why); }
    bool Refused() const { return extra && !extra->problem.empty(); }
};

// What every step reads.
struct RepackInput {
    const FolderAccess *folder = nullptr;
    Manifest manifest;
    std::vector<std::u16string> paths;  // each manifest entry's file
    FolderListing listing;
    std::unique_ptr<FileReader> kept;
    unsigned jobs = 1;
    bool dryRun = false;
    uint64_t maxPixels = kDefaultMaxPixels;  // larger pictures are refused
    bool oneThread = false;                  // no thread started: everything on the calling one
    const Manifest *handedOver = nullptr;    // the folder's own manifest, not read from it
    bool keptAsUnpacked = false;             // with it: the kept file is the one unpack wrote
};

enum class PieceKind : uint8_t { Directory, Entry, Kept, Zeros };

// A run of the archive's bytes, in the order they are written.
struct Piece {
    uint64_t from = 0;  // within the entry's bytes, the kept file or the directory
    uint64_t size = 0;
    uint32_t entry = kNone;  // Entry
    PieceKind kind = PieceKind::Zeros;
    bool digestStarts = false;  // the first piece of an entry checked as written
    bool digestEnds = false;    // its last
};

struct ArchivePlan {
    bool inPlace = false;
    // In place: the directory and the gaps are the original's, so with no
    // entry changed the archive is the original.
    bool matchesOriginal = false;
    uint64_t size = 0;
    std::vector<uint8_t> directory;
    std::vector<Piece> pieces;
};

// The listed file of that path, or kNone (repack_fates.cpp).
uint32_t FindFolderFile(const FolderListing &listing, const std::u16string &path);
// The entries' fates and sources (repack_fates.cpp).
// For each entry, whether it shares a byte with another or lies in the
// directory: its fate decides the layout, so it is read before the rest.
std::vector<bool> EntriesReadFirst(const Manifest &manifest);
std::vector<PlannedEntry> PlanEntries(RepackInput *input);
// In place or laid out again (repack_layout.cpp). False with a message.
bool LayOut(const RepackInput &input, std::vector<PlannedEntry> *entries, ArchivePlan *plan, std::string *error);
// Writes the pieces in order to out; plain files' fates are settled here.
// False with a message; *outputFailed when writing (not reading) failed.
bool WriteArchive(const RepackInput &input, std::vector<PlannedEntry> *entries, const ArchivePlan &plan,
                  FileWriter *out, std::string *error, bool *outputFailed);
// What was done or would be (repack_report.cpp).
void Report(const RepackInput &input, const std::vector<PlannedEntry> &entries, const ArchivePlan &plan,
            const std::string &outputShown);

// What a picture file of the folder makes of an entry (repack.cpp).
struct PictureResult {
    std::vector<uint8_t> bytes;  // what it stores
    Fate fate = Fate::Unchanged;
    std::string shownName;  // an added file's path, for messages
    std::string problem;    // why it cannot go in
    std::string detail;     // what changed, where the report says more than "changed"
    bool refused = false;
};
// A picture file of the folder in place of an image entry's stored bytes.
void TakePicture(const ManifestEntry &entry, const std::vector<uint8_t> &stored, const std::vector<uint8_t> &file,
                 uint64_t maxPixels, PictureResult *piece);
// An added file that is an indexed picture becomes an IPF image.
void TurnAddedPictureIntoIpf(uint64_t maxPixels, PictureResult *piece);
// A picture entry's bytes made again when its turn comes (repack_fates.cpp).
bool EncodeEntryAgain(const RepackInput &input, const PlannedEntry &planned, std::vector<uint8_t> *bytes,
                      std::string *error);
// Reads a whole file of the folder, no larger than limit. False with a message.
bool ReadFolderFile(const FolderAccess &folder, const std::u16string &relative, uint64_t limit,
                    std::vector<uint8_t> *bytes, std::string *error);
