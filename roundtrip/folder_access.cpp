#include "roundtrip/folder_access.h"

#include "roundtrip/manifest/manifest.h"
#include "roundtrip/text/utf_strings.h"

bool LeftOutOfListing(const std::u16string &relative)
{
    static const std::u16string manifest = Utf16OfAscii(kManifestName);
    static const std::u16string kept = Utf16OfAscii(kKeptName);
    const size_t slash = relative.rfind(u'/');
    const size_t nameStart = slash == std::u16string::npos ? 0 : slash + 1;
    return relative == manifest || relative == kept || relative.compare(nameStart, 5, u".%zp-") == 0;
}
