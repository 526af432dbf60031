/*
 * Judges by the relative path alone, without asking any folder, whether a file belongs in a
 * listing.
 */
#include "roundtrip/folder_access.h"

#include "roundtrip/manifest/manifest.h"
#include "roundtrip/text/utf_strings.h"

bool LeftOutOfListing(const std::u16string &relative)
{
    static const std::u16string manifest = Utf16OfAscii(kManifestName);
    static const std::u16string kept = Utf16OfAscii(kKeptName);
    // Whole paths are compared, so a file named like the manifest in a subfolder stays listed.
    if (relative == manifest || relative == kept)
        return true;
    // A temporary file, or anything in a staging folder.
    for (size_t partStart = 0; partStart < relative.size();) {
        if (relative.compare(partStart, 5, u".%zp-") == 0)
            return true;
        const size_t slash = relative.find(u'/', partStart);
        partStart = slash == std::u16string::npos ? relative.size() : slash + 1;
    }
    return false;
}
