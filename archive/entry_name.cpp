#include "archive/entry_name.h"

#include <cstring>

#include "base/byte_order.h"
#include "base/word_bits.h"
#include "platform/platform.h"

namespace {

constexpr char kImageExtension[] = ".BMP";
constexpr uint32_t kImageExtensionLength = sizeof kImageExtension - 1;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Copies whole characters of [from, to) into out, at most limit bytes, and a
// NUL. A lone lead byte (only possible before the name's NUL) is left out.
// Returns the bytes copied.
uint32_t CopyWholeCharacters(const char *from, const char *to, char *out, uint32_t limit,
                             const LeadBytes &lead)
{
    if (!lead.any) {
        const auto available = static_cast<uint32_t>(to - from);
        const uint32_t copied = available < limit ? available : limit;
        std::memcpy(out, from, copied);
        out[copied] = '\0';
        return copied;
    }
    uint32_t copied = 0;
    while (from < to) {
        const bool isLead = lead.table[static_cast<uint8_t>(*from)];
        const uint32_t length = isLead && from + 1 < to ? 2 : 1;
        if ((isLead && length == 1) || copied + length > limit)
            break;
        out[copied] = from[0];
        if (length == 2)
            out[copied + 1] = from[1];
        copied += length;
        from += length;
    }
    out[copied] = '\0';
    return copied;
}

}  // namespace

LeadBytes SystemLeadBytes()
{
    const bool *table = AnsiLeadByteTable();
    bool any = false;
    for (int byte = 0x80; byte < 0x100 && !any; ++byte)
        any = table[byte];
    return LeadBytes{table, any};
}

StoredNameParts FindNameParts(const char *storedName, uint32_t length, const LeadBytes &lead)
{
    const char *scan = storedName;
    if (length >= 2 && scan[1] == ':')
        scan += 2;  // a drive letter and its colon

    const char *fileName = scan;
    const char *lastDot = nullptr;
    const char *end;
    if (!lead.any) {
        // Every byte is a character: look back from the end, eight bytes at
        // a time while they lie within the name.
        end = storedName + length;
        const char *p = end;
        for (; p - scan >= 8; p -= 8) {
            const uint64_t word = LoadU64(reinterpret_cast<const uint8_t *>(p - 8));
            const uint64_t separators = MarkBytesEqualTo(word, '/') | MarkBytesEqualTo(word, '\\');
            uint64_t dots = MarkBytesEqualTo(word, '.');
            if (separators != 0) {
                const int lastSeparator = HighestMarkedByte(separators);
                dots &= ~uint64_t{0} << 8 * lastSeparator;  // those behind it
                if (lastDot == nullptr && dots != 0)
                    lastDot = p - 8 + HighestMarkedByte(dots);
                return StoredNameParts{p - 8 + lastSeparator + 1, lastDot != nullptr ? lastDot : end, end};
            }
            if (lastDot == nullptr && dots != 0)
                lastDot = p - 8 + HighestMarkedByte(dots);
        }
        for (; p > scan; --p) {
            if (IsSeparator(p[-1])) {
                fileName = p;
                break;
            }
            if (p[-1] == '.' && lastDot == nullptr)
                lastDot = p - 1;
        }
    } else {
        // A separator or dot may be the second byte of a character: go forward.
        while (*scan != '\0') {
            const bool pair = lead.table[static_cast<uint8_t>(*scan)] && scan[1] != '\0';
            if (!pair && IsSeparator(*scan)) {
                fileName = scan + 1;
                lastDot = nullptr;
            } else if (!pair && *scan == '.') {
                lastDot = scan;
            }
            scan += pair ? 2 : 1;
        }
        end = scan;
    }
    return StoredNameParts{fileName, lastDot != nullptr ? lastDot : end, end};
}

uint32_t ComposeName(const StoredNameParts &parts, bool isImage, char *out, uint32_t capacity,
                 const LeadBytes &lead)
{
    // Each part counts at most 255 bytes; the record's field holds 199 and a NUL.
    constexpr uint32_t kPartLimit = kNamePartCapacity - 1;
    const uint32_t limit = capacity - 1;
    if (!lead.any) {
        // Every byte a character, and the name fits as it is: the common case.
        const auto baseLength = static_cast<uint32_t>(parts.baseEnd - parts.fileName);
        const uint32_t length = isImage ? baseLength + kImageExtensionLength
                                        : static_cast<uint32_t>(parts.end - parts.fileName);
        if (baseLength <= kPartLimit && length <= limit && (isImage || length - baseLength <= kPartLimit)) {
            std::memcpy(out, parts.fileName, isImage ? baseLength : length);
            if (isImage)
                std::memcpy(out + baseLength, kImageExtension, kImageExtensionLength);
            out[length] = '\0';
            return length;
        }
    }
    char storedExtension[kNamePartCapacity];
    const char *suffix = kImageExtension;
    uint32_t suffixLength = kImageExtensionLength;
    if (!isImage) {
        suffixLength = CopyWholeCharacters(parts.baseEnd, parts.end, storedExtension, kPartLimit, lead);
        suffix = storedExtension;
    }
    if (suffixLength <= limit) {
        // The base name gives way, so that the extension survives.
        const uint32_t room = limit - suffixLength < kPartLimit ? limit - suffixLength : kPartLimit;
        const uint32_t kept = CopyWholeCharacters(parts.fileName, parts.baseEnd, out, room, lead);
        std::memcpy(out + kept, suffix, suffixLength + 1);
        return kept + suffixLength;
    }
    // Only a stored extension can be this long: keep what fits of the whole name.
    char whole[2 * kNamePartCapacity];
    const uint32_t baseLength = CopyWholeCharacters(parts.fileName, parts.baseEnd, whole, kPartLimit, lead);
    std::memcpy(whole + baseLength, suffix, suffixLength + 1);
    return CopyWholeCharacters(whole, whole + baseLength + suffixLength, out, limit, lead);
}
