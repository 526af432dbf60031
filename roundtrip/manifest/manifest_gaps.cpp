/*
 * Finds the uncovered stretches of an archive's data by sorting the entries' ranges and sweeping
 * once from directoryEnd to fileSize.
 */
#include "roundtrip/manifest/manifest.h"

#include <algorithm>
#include <utility>

std::vector<ManifestGap> FindGaps(const Manifest &manifest)
{
    std::vector<StoredRange> ranges;
    ranges.reserve(manifest.entries.size());
    for (const ManifestEntry &entry : manifest.entries)
        ranges.push_back(StoredRange{entry.offset, entry.size});
    return FindGapsAmong(std::move(ranges), manifest.directoryEnd, manifest.fileSize);
}

std::vector<ManifestGap> FindGapsAmong(std::vector<StoredRange> ranges, uint64_t directoryEnd, uint64_t fileSize)
{
    std::vector<std::pair<uint64_t, uint64_t>> covered;
    covered.reserve(ranges.size());
    for (const StoredRange &range : ranges) {
        const uint64_t end = uint64_t{range.offset} + range.size;
        // Empty ranges and those running past the end cover nothing.
        if (range.size != 0 && end <= fileSize)
            covered.emplace_back(range.offset, end);
    }
    // Frees the input's memory before sorting.
    std::vector<StoredRange>().swap(ranges);
    std::sort(covered.begin(), covered.end());
    std::vector<ManifestGap> gaps;
    uint64_t at = directoryEnd;
    auto gapUpTo = [&](uint64_t end) {
        if (end > at)
            gaps.push_back(ManifestGap{static_cast<uint32_t>(at), static_cast<uint32_t>(end - at), 0});
    };
    for (const auto &range : covered) {
        gapUpTo(range.first);
        // The maximum handles overlaps: from 100, ranges [100, 200), [150, 180) and [250, 300)
        // with fileSize 320 leave 50 bytes at 200 and 20 at 300.
        at = std::max(at, range.second);
    }
    gapUpTo(fileSize);
    return gaps;
}
