/*
 * Tests a manifest's numbers and paths against each other and against the real size of the kept
 * file, stopping at the first contradiction. CheckManifest runs the steps in a fixed order, from
 * the overall sizes through entries, file names and gaps to the coverage of the kept file. Later
 * steps do arithmetic that is only sound once the earlier ones have passed. Each step returns
 * false through Fail, which stores a message built from the label and range helpers.
 */
#include "roundtrip/manifest/manifest_check.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "roundtrip/text/relative_paths.h"
#include "roundtrip/text/file_names.h"
#include "roundtrip/text/utf_strings.h"
#include "roundtrip/dat_writer.h"

namespace {


// Counts from 1 in messages, while k is the index from 0.
std::string EntryLabel(size_t k) { return "entry " + std::to_string(k + 1) + " of the manifest: "; }
std::string GapLabel(size_t g) { return "gap " + std::to_string(g + 1) + " of the manifest: "; }

std::string Field(const char *key, uint64_t value) { return std::string("\"") + key + "\" " + std::to_string(value); }

// "\"offset\" 10 + \"size\" 4": a range as the manifest spells it.
std::string Range(const char *startKey, uint64_t start, uint64_t size)
{
    return Field(startKey, start) + " + " + Field("size", size);
}

// Whether [start, start + size) lies in [0, limit), however large the
// numbers (a caller's kept offset may be anything a uint64_t holds).
bool RangeFits(uint64_t start, uint64_t size, uint64_t limit) { return start <= limit && size <= limit - start; }

// Returns false in every case, so a check can store its message and leave in a single return
// statement.
bool Fail(std::string *error, std::string message)
{
    *error = std::move(message);
    return false;
}

// The archive's size and its directory: the directory the entries make ends
// at directoryEnd, and the data goes on behind it, as in any archive the
// module opens.
bool CheckShape(const Manifest &manifest, uint64_t keptFileSize, std::string *error)
{
    // Everything behind this may rely on the file size fitting 32 bits; FindGaps narrows its
    // offsets and sizes to that width.
    if (manifest.fileSize > kLargestArchive)
        return Fail(error, "the manifest's " + Field("fileSize", manifest.fileSize) + " is beyond 4 GiB - 1");
    if (manifest.keptSize != keptFileSize)
        return Fail(error, "the manifest's \"kept\" " + Field("size", manifest.keptSize) + " is not the " +
                               std::to_string(keptFileSize) + " bytes of " + kKeptName);
    // Four bytes, then twelve and the raw name field for each entry: name fields of 10 and 14
    // bytes give 4 + 22 + 26 = 52. The sum is kept in 64 bits, so an oversized directory compares
    // unequal instead of wrapping to a matching value.
    uint64_t directoryEnd = 4;
    for (const ManifestEntry &entry : manifest.entries)
        directoryEnd += 12 + entry.nameField.size();
    if (manifest.directoryEnd != directoryEnd)
        return Fail(error, "the manifest's " + Field("directoryEnd", manifest.directoryEnd) + " is not where the " +
                               "directory of its " + std::to_string(manifest.entries.size()) + " entries ends (" +
                               std::to_string(directoryEnd) + ")");
    // Equality is refused too: at least one byte of data has to follow the directory.
    if (manifest.directoryEnd >= manifest.fileSize)
        return Fail(error, "the manifest's " + Field("directoryEnd", manifest.directoryEnd) +
                               " leaves no data before " + Field("fileSize", manifest.fileSize));
    return true;
}

// Where each entry's bytes are: in the archive file unless missing, and a
// picture's stored bytes in the kept file.
bool CheckEntryRanges(const Manifest &manifest, uint64_t keptFileSize, std::string *error)
{
    for (size_t k = 0; k < manifest.entries.size(); ++k) {
        const ManifestEntry &entry = manifest.entries[k];
        // Widened before adding. In 32 bits, 4294967040 + 512 would wrap to 256 and seem to lie
        // inside the file.
        const uint64_t end = uint64_t{entry.offset} + entry.size;
        const std::string range = Range("offset", entry.offset, entry.size);
        // The two tests mirror each other: an entry is missing exactly when its end passes
        // fileSize. An end equal to fileSize still counts as inside, and an empty entry is judged
        // by its offset alone.
        if (entry.written == Written::Missing && end <= manifest.fileSize)
            return Fail(error, EntryLabel(k) + "written \"missing\", but " + range + " lies inside " +
                                   Field("fileSize", manifest.fileSize));
        if (entry.written != Written::Missing && end > manifest.fileSize)
            return Fail(error, EntryLabel(k) + range + " lies beyond " + Field("fileSize", manifest.fileSize));
        // Only pictures are tested, as other entries have no bytes in the kept file. With 100 kept
        // bytes, offset 90 and size 20 fail because just 10 bytes remain after the offset.
        if (entry.written == Written::Picture && !RangeFits(entry.keptOffset, entry.size, keptFileSize))
            return Fail(error, EntryLabel(k) + Range("keptOffset", entry.keptOffset, entry.size) +
                                   " lies beyond the " + std::to_string(keptFileSize) + " bytes of " + kKeptName);
    }
    return true;
}

// Each file of the folder a plain path inside it, claimed by one entry.
bool CheckFiles(const Manifest &manifest, std::string *error)
{
    // The folded path with its entry's index, so that a clash can be reported by entry number
    // after sorting.
    std::vector<std::pair<std::u16string, size_t>> folded;
    for (size_t k = 0; k < manifest.entries.size(); ++k) {
        const ManifestEntry &entry = manifest.entries[k];
        // A missing entry has no file in the folder, so its path is neither checked nor able to
        // clash.
        if (entry.written == Written::Missing)
            continue;
        std::u16string path;
        if (!Utf16FromUtf8(entry.file, &path) || !IsPlainRelativePath(path))
            return Fail(error, EntryLabel(k) + "its \"file\" is not a path inside the folder");
        folded.emplace_back(FoldedName(std::move(path)), k);
    }
    // Sorting brings equal folded names next to each other, so comparing neighbours finds every
    // duplicate without testing all pairs.
    std::sort(folded.begin(), folded.end());
    for (size_t i = 1; i < folded.size(); ++i) {
        if (folded[i].first == folded[i - 1].first) {
            // The later entry is reported and the earlier one mentioned: indexes 1 and 4 give
            // "entry 5" with "also by entry 2".
            const size_t first = std::min(folded[i - 1].second, folded[i].second);
            const size_t second = std::max(folded[i - 1].second, folded[i].second);
            return Fail(error, EntryLabel(second) + "its \"file\" \"" + manifest.entries[second].file +
                                   "\" is listed twice (letter case ignored), also by entry " +
                                   std::to_string(first + 1));
        }
    }
    return true;
}

// The gaps: in order inside [directoryEnd, fileSize), their bytes in the
// kept file.
bool CheckGapRanges(const Manifest &manifest, uint64_t keptFileSize, std::string *error)
{
    uint64_t previousEnd = manifest.directoryEnd;
    for (size_t g = 0; g < manifest.gaps.size(); ++g) {
        const ManifestGap &gap = manifest.gaps[g];
        const uint64_t end = uint64_t{gap.offset} + gap.size;
        const std::string range = Range("offset", gap.offset, gap.size);
        if (gap.offset < manifest.directoryEnd || end > manifest.fileSize)
            return Fail(error, GapLabel(g) + range + " lies outside the data, from " +
                                   Field("directoryEnd", manifest.directoryEnd) + " to " +
                                   Field("fileSize", manifest.fileSize));
        // The first gap needs no such test, as it was just held against directoryEnd. A gap that
        // starts right where the last one ended passes here but fails in CheckGapsUncovered, since
        // FindGaps reports adjoining uncovered bytes as one gap.
        if (g != 0 && gap.offset < previousEnd)
            return Fail(error, GapLabel(g) + range + " does not follow the gap before it, which ends at " +
                                   std::to_string(previousEnd));
        if (!RangeFits(gap.keptOffset, gap.size, keptFileSize))
            return Fail(error, GapLabel(g) + Range("keptOffset", gap.keptOffset, gap.size) + " lies beyond the " +
                                   std::to_string(keptFileSize) + " bytes of " + kKeptName);
        previousEnd = end;
    }
    return true;
}

// The gaps are exactly the bytes of the data no entry in the file covers.
bool CheckGapsUncovered(const Manifest &manifest, std::string *error)
{
    // Computed afresh from the entries, so the listed gaps are compared with a result that does
    // not depend on them.
    const std::vector<ManifestGap> uncovered = FindGaps(manifest);
    const std::vector<ManifestGap> &listed = manifest.gaps;
    // Runs to the longer of the two lists, so a surplus on either side is reported. With 2 listed
    // and 3 uncovered, and the first two equal, index 2 names the gap the manifest lacks.
    for (size_t g = 0; g < std::max(uncovered.size(), listed.size()); ++g) {
        if (g >= listed.size())
            return Fail(error, "the manifest lists " + std::to_string(listed.size()) + " gap" +
                                   (listed.size() == 1 ? "" : "s") + ", but its entries leave the bytes at " +
                                   Range("offset", uncovered[g].offset, uncovered[g].size) + " uncovered too");
        const std::string range = Range("offset", listed[g].offset, listed[g].size);
        if (g >= uncovered.size())
            return Fail(error, GapLabel(g) + range + " is covered by entries (they leave " +
                                   std::to_string(uncovered.size()) + " gap" + (uncovered.size() == 1 ? "" : "s") +
                                   ")");
        if (uncovered[g].offset != listed[g].offset || uncovered[g].size != listed[g].size)
            return Fail(error, GapLabel(g) + range + " is not what the entries leave uncovered there (" +
                                   Range("offset", uncovered[g].offset, uncovered[g].size) + ")");
    }
    return true;
}

// The pictures' stored bytes and the gaps cover the whole kept file: a byte
// of it that nothing reads was not written by an unpack. Ranges may share
// bytes (entries that share their stored bytes share them in the kept file).
bool CheckKeptCovered(const Manifest &manifest, uint64_t keptFileSize, std::string *error)
{
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    // The sum cannot wrap, because CheckEntryRanges has already held it within the kept file;
    // CheckGapRanges did the same for the gaps below.
    for (const ManifestEntry &entry : manifest.entries)
        if (entry.written == Written::Picture && entry.size != 0)
            ranges.emplace_back(entry.keptOffset, entry.keptOffset + entry.size);
    for (const ManifestGap &gap : manifest.gaps)
        if (gap.size != 0)
            ranges.emplace_back(gap.keptOffset, gap.keptOffset + gap.size);
    std::sort(ranges.begin(), ranges.end());
    uint64_t covered = 0;
    // Sweeps the sorted ranges while they join up. For [0, 10), [5, 20) and [30, 40), covered
    // grows to 10, then 20, and the sweep stops at 30. Taking the maximum keeps a range nested in
    // an earlier one from moving it back.
    for (const auto &range : ranges) {
        if (range.first > covered)
            break;
        covered = std::max(covered, range.second);
    }
    if (covered < keptFileSize) {
        // Finds the first range starting beyond covered, the largest second value passing over any
        // that start right at it. In the example above that is 30, so the message names bytes 20
        // to 29. Without such a range the hole reaches the end of the file.
        const auto next = std::upper_bound(ranges.begin(), ranges.end(), std::make_pair(covered, ~uint64_t{0}));
        const uint64_t holeEnd = next == ranges.end() ? keptFileSize : next->first;
        return Fail(error, "bytes " + std::to_string(covered) + " to " + std::to_string(holeEnd - 1) + " of " +
                               kKeptName + " belong to no picture entry and no gap of the manifest");
    }
    return true;
}

}  // namespace

bool CheckManifest(const Manifest &manifest, uint64_t keptFileSize, std::string *error)
{
    // Only a stub without entries is let through here; an unfinished manifest that lists entries
    // goes through every check.
    if (manifest.unfinished && manifest.entries.empty())
        return true;
    // The && chain stops at the first failure, so error holds that message and no later check sees
    // numbers an earlier one refused.
    return CheckShape(manifest, keptFileSize, error) && CheckEntryRanges(manifest, keptFileSize, error) &&
           CheckFiles(manifest, error) && CheckGapRanges(manifest, keptFileSize, error) &&
           CheckGapsUncovered(manifest, error) &&
           CheckKeptCovered(manifest, keptFileSize, error);
}
