#include "roundtrip/manifest/manifest.h"

#include <algorithm>
#include <utility>

std::vector<ManifestGap> FindGaps(const Manifest &manifest)
{
    std::vector<std::pair<uint64_t, uint64_t>> covered;
    for (const ManifestEntry &entry : manifest.entries) {
        const uint64_t end = uint64_t{entry.offset} + entry.size;
        if (entry.size != 0 && end <= manifest.fileSize)
            covered.emplace_back(entry.offset, end);
    }
    std::sort(covered.begin(), covered.end());
    std::vector<ManifestGap> gaps;
    uint64_t at = manifest.directoryEnd;
    auto gapUpTo = [&](uint64_t end) {
        if (end > at)
            gaps.push_back(ManifestGap{static_cast<uint32_t>(at), static_cast<uint32_t>(end - at), 0});
    };
    for (const auto &range : covered) {
        gapUpTo(range.first);
        at = std::max(at, range.second);
    }
    gapUpTo(manifest.fileSize);
    return gaps;
}
