// Where each entry goes in the new archive, and the archive as pieces in
// the order they are written:
// - in place, when nothing moves: no entry added or dropped, no size
//   changed, no changed entry sharing bytes or lying in the directory, the
//   directory of its old size;
// - otherwise laid out again in the original order of the data: unedited
//   entries that shared bytes keep their layout among themselves (a cluster),
//   and so do unedited entries of no bytes that started where a cluster's
//   bytes are, so that what the module finds at each position (the first
//   entry starting there) is what it found; each changed entry stands alone;
//   the gaps between; added entries last; other entries of no bytes at the
//   end of the data, where no entry starts.
#include <algorithm>
#include <cstring>

#include "base/byte_order.h"
#include "roundtrip/repack/repack_plan.h"
#include "roundtrip/sha256.h"
#include "roundtrip/dat_writer.h"

namespace {

// Bytes read or copied at a time for one piece.
constexpr uint64_t kPieceSpan = 4u << 20;

// Bytes of the new archive from one source, at start.
struct Range {
    uint64_t start;
    uint64_t size;
    PieceKind kind;      // Entry or Kept
    size_t entry;        // Entry
    uint64_t keptOffset; // Kept
};

Piece PieceOf(PieceKind kind, size_t entry, uint64_t from, uint64_t size)
{
    Piece piece;
    piece.kind = kind;
    piece.entry = static_cast<uint32_t>(entry);
    piece.from = from;
    piece.size = size;
    return piece;
}

bool Listed(const PlannedEntry &entry) { return entry.fate != Fate::Dropped; }

bool HasBytes(const PlannedEntry &entry)
{
    return entry.fate != Fate::Dropped && entry.fate != Fate::Missing && entry.size != 0;
}

const std::string &NameField(const RepackInput &input, const PlannedEntry &entry)
{
    return entry.manifestIndex == kNone ? entry.extra->addedNameField : input.manifest.entries[entry.manifestIndex].nameField;
}

uint64_t DirectoryEnd(const RepackInput &input, const std::vector<PlannedEntry> &entries)
{
    uint64_t end = 4;
    for (const PlannedEntry &entry : entries)
        if (Listed(entry))
            end += 12 + NameField(input, entry).size();
    return end;
}

std::vector<uint8_t> StoreDirectory(const RepackInput &input, const std::vector<PlannedEntry> &entries)
{
    std::vector<uint8_t> out(static_cast<size_t>(DirectoryEnd(input, entries)));
    StoreU32(out.data(), static_cast<uint32_t>(out.size() - 4));
    uint8_t *at = out.data() + 4;
    for (const PlannedEntry &entry : entries) {
        if (!Listed(entry))
            continue;
        const std::string &name = NameField(input, entry);
        StoreU32(at, static_cast<uint32_t>(12 + name.size()));
        StoreU32(at + 4, entry.offset);
        StoreU32(at + 8, static_cast<uint32_t>(entry.fate == Fate::Missing ? entry.oldSize : entry.size));
        std::memcpy(at + 12, name.data(), name.size());
        at += 12 + name.size();
    }
    return out;
}

void AddPiece(const std::vector<PlannedEntry> &entries, Piece piece, std::vector<Piece> *pieces)
{
    const bool inMemory = piece.kind == PieceKind::Entry && (entries[piece.entry].source == Source::Held ||
                                                             entries[piece.entry].source == Source::EncodeAgain);
    const bool checked = piece.kind == PieceKind::Entry && entries[piece.entry].checkAsWritten;
    if (inMemory) {
        pieces->push_back(piece);
        return;
    }
    for (uint64_t done = 0; done < piece.size; done += kPieceSpan) {
        Piece part = piece;
        part.from = piece.from + done;
        part.size = std::min(kPieceSpan, piece.size - done);
        part.digestStarts = checked && done == 0;
        part.digestEnds = checked && done + part.size == piece.size;
        pieces->push_back(part);
    }
}

// Pieces for [from, to): each byte from the first range (by start) that
// holds it; bytes no range holds are zeros.
void Cover(std::vector<Range> ranges, uint64_t from, uint64_t to, const std::vector<PlannedEntry> &entries,
           std::vector<Piece> *pieces)
{
    std::stable_sort(ranges.begin(), ranges.end(), [](const Range &a, const Range &b) { return a.start < b.start; });
    uint64_t at = from;
    for (const Range &range : ranges) {
        const uint64_t end = range.start + range.size;
        if (end <= at)
            continue;
        if (range.start > at) {
            pieces->push_back(PieceOf(PieceKind::Zeros, kNone, 0, range.start - at));
            at = range.start;
        }
        const uint64_t skip = at - range.start;
        const uint64_t source = range.kind == PieceKind::Kept ? range.keptOffset + skip : skip;
        AddPiece(entries, PieceOf(range.kind, range.entry, source, end - at), pieces);
        at = end;
    }
    if (at < to)
        pieces->push_back(PieceOf(PieceKind::Zeros, kNone, 0, to - at));
}

bool FitsInPlace(const RepackInput &input, const std::vector<PlannedEntry> &entries,
                 const std::vector<bool> &readFirst)
{
    const Manifest &manifest = input.manifest;
    if (entries.size() != manifest.entries.size() || DirectoryEnd(input, entries) != manifest.directoryEnd)
        return false;
    for (size_t k = 0; k < entries.size(); ++k) {
        const PlannedEntry &entry = entries[k];
        if (entry.fate == Fate::Dropped)
            return false;
        if (entry.fate == Fate::Changed &&
            (entry.size != entry.oldSize || readFirst[k] || uint64_t{entry.oldOffset} + entry.oldSize > manifest.fileSize))
            return false;
    }
    return true;
}

// Every byte where it was: the directory, each entry at its offset, the
// gaps from the kept bytes.
void LayOutInPlace(const RepackInput &input, std::vector<PlannedEntry> *entries, ArchivePlan *plan)
{
    const Manifest &manifest = input.manifest;
    std::vector<Range> ranges;
    for (size_t k = 0; k < entries->size(); ++k) {
        PlannedEntry &entry = (*entries)[k];
        entry.offset = entry.oldOffset;
        if (HasBytes(entry))
            ranges.push_back(Range{entry.offset, entry.size, PieceKind::Entry, k, 0});
    }
    for (const ManifestGap &gap : manifest.gaps)
        ranges.push_back(Range{gap.offset, gap.size, PieceKind::Kept, kNone, gap.keptOffset});
    plan->inPlace = true;
    plan->size = manifest.fileSize;
    plan->directory = StoreDirectory(input, *entries);
    plan->pieces.push_back(PieceOf(PieceKind::Directory, kNone, 0, plan->directory.size()));
    Cover(std::move(ranges), manifest.directoryEnd, manifest.fileSize, *entries, &plan->pieces);
    // Untouched, this is the original only if the directory is; repack
    // checks it once it knows.
    plan->matchesOriginal = Sha256Hex(plan->directory.data(), plan->directory.size()) == manifest.directorySha256;
}

// Unpack records as gaps exactly what no entry covers; other gaps mean an
// edited manifest, which could lay out bytes the archive never had.
bool GapsAreUncoveredBytes(const Manifest &manifest)
{
    const std::vector<ManifestGap> gaps = FindGaps(manifest);
    bool same = gaps.size() == manifest.gaps.size();
    for (size_t g = 0; same && g < gaps.size(); ++g)
        same = gaps[g].offset == manifest.gaps[g].offset && gaps[g].size == manifest.gaps[g].size;
    return same;
}

struct Cluster {
    uint64_t oldStart;
    uint64_t oldEnd;
    std::vector<size_t> members;  // with bytes, by old offset; then those of none
    uint64_t start = 0;           // in the new archive
};

// Unedited entries with bytes that overlap, chained; each unedited entry of
// no bytes joins the cluster whose bytes hold its position. The others of no
// bytes are returned.
std::vector<size_t> FormClusters(const std::vector<PlannedEntry> &entries, std::vector<Cluster> *clusters)
{
    std::vector<size_t> unedited;
    std::vector<size_t> empty;
    for (size_t k = 0; k < entries.size(); ++k) {
        const PlannedEntry &entry = entries[k];
        if (entry.fate == Fate::Dropped || entry.fate == Fate::Missing)
            continue;
        if (entry.size == 0)
            empty.push_back(k);
        else if (entry.fate == Fate::Unchanged)
            unedited.push_back(k);
    }
    std::stable_sort(unedited.begin(), unedited.end(),
                     [&](size_t a, size_t b) { return entries[a].oldOffset < entries[b].oldOffset; });
    for (const size_t k : unedited) {
        const uint64_t start = entries[k].oldOffset;
        const uint64_t end = start + entries[k].size;
        if (!clusters->empty() && start < clusters->back().oldEnd) {
            clusters->back().members.push_back(k);
            clusters->back().oldEnd = std::max(clusters->back().oldEnd, end);
        } else {
            clusters->push_back(Cluster{start, end, {k}});
        }
    }
    std::vector<size_t> atTheEnd;
    for (const size_t k : empty) {
        const uint64_t position = entries[k].oldOffset;
        const auto after = std::upper_bound(clusters->begin(), clusters->end(), position,
                                            [](uint64_t p, const Cluster &c) { return p < c.oldStart; });
        if (entries[k].fate == Fate::Unchanged && after != clusters->begin() && position < std::prev(after)->oldEnd)
            std::prev(after)->members.push_back(k);
        else
            atTheEnd.push_back(k);
    }
    return atTheEnd;
}

enum class ItemKind : uint8_t { Cluster, Alone, Gap };

struct Item {
    uint64_t oldStart;
    ItemKind kind;
    size_t index;  // cluster, entry or gap
};

std::vector<Item> OrderItems(const RepackInput &input, const std::vector<PlannedEntry> &entries,
                             const std::vector<Cluster> &clusters)
{
    std::vector<Item> items;
    for (size_t k = 0; k < entries.size(); ++k) {
        const PlannedEntry &entry = entries[k];
        if (HasBytes(entry) && entry.fate != Fate::Unchanged)
            items.push_back(Item{entry.fate == Fate::Added ? ~uint64_t{0} : entry.oldOffset, ItemKind::Alone, k});
    }
    for (size_t c = 0; c < clusters.size(); ++c)
        items.push_back(Item{clusters[c].oldStart, ItemKind::Cluster, c});
    for (size_t g = 0; g < input.manifest.gaps.size(); ++g)
        items.push_back(Item{input.manifest.gaps[g].offset, ItemKind::Gap, g});
    std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) { return a.oldStart < b.oldStart; });
    return items;
}

bool LayOutAgain(const RepackInput &input, std::vector<PlannedEntry> *entries, ArchivePlan *plan, std::string *error)
{
    std::vector<Cluster> clusters;
    const std::vector<size_t> atTheEnd = FormClusters(*entries, &clusters);
    const std::vector<Item> items = OrderItems(input, *entries, clusters);
    const uint64_t dataStart = DirectoryEnd(input, *entries);
    uint64_t at = dataStart;
    std::vector<Range> ranges;
    for (const Item &item : items) {
        if (item.kind == ItemKind::Cluster) {
            Cluster &cluster = clusters[item.index];
            for (const size_t k : cluster.members) {
                PlannedEntry &entry = (*entries)[k];
                entry.offset = static_cast<uint32_t>(at + (entry.oldOffset - cluster.oldStart));
                if (entry.size != 0)
                    ranges.push_back(Range{entry.offset, entry.size, PieceKind::Entry, k, 0});
            }
            at += cluster.oldEnd - cluster.oldStart;
        } else if (item.kind == ItemKind::Gap) {
            const ManifestGap &gap = input.manifest.gaps[item.index];
            ranges.push_back(Range{at, gap.size, PieceKind::Kept, kNone, gap.keptOffset});
            at += gap.size;
        } else {
            PlannedEntry &entry = (*entries)[item.index];
            entry.offset = static_cast<uint32_t>(at);
            ranges.push_back(Range{at, entry.size, PieceKind::Entry, item.index, 0});
            at += entry.size;
        }
        if (at > kLargestArchive)
            break;
    }
    // One byte of data when there is none, as the folder mode writes it.
    plan->size = at == dataStart ? at + 1 : at;
    if (plan->size > kLargestArchive) {
        *error = "the archive would exceed 4 GiB";
        return false;
    }
    for (const size_t k : atTheEnd)
        (*entries)[k].offset = static_cast<uint32_t>(at);
    for (PlannedEntry &entry : *entries)
        if (entry.fate == Fate::Missing)
            entry.offset = entry.oldOffset;
    plan->directory = StoreDirectory(input, *entries);
    plan->pieces.push_back(PieceOf(PieceKind::Directory, kNone, 0, plan->directory.size()));
    Cover(std::move(ranges), dataStart, plan->size, *entries, &plan->pieces);
    return true;
}

}  // namespace

bool LayOut(const RepackInput &input, std::vector<PlannedEntry> *entries, ArchivePlan *plan, std::string *error)
{
    if (!GapsAreUncoveredBytes(input.manifest)) {
        *error = "the manifest's gaps are not the bytes its entries leave uncovered, so it does not describe the "
                 "original archive (was the manifest edited?)";
        return false;
    }
    if (DirectoryEnd(input, *entries) > kLargestArchive) {
        *error = "the archive would exceed 4 GiB";
        return false;
    }
    const std::vector<bool> readFirst = EntriesReadFirst(input.manifest);
    if (FitsInPlace(input, *entries, readFirst)) {
        LayOutInPlace(input, entries, plan);
        return true;
    }
    return LayOutAgain(input, entries, plan, error);
}
