// The name under which the host sees an entry, from the name the directory
// stores: the drive and the directory part dropped, an image's extension
// made ".BMP", the whole cut to fit the record. The two bytes of a
// character of the ANSI code page are never taken for a separator or a dot.
#pragma once

#include <cstdint>

// Base name and extension each count at most this many bytes less one.
constexpr uint32_t kNamePartCapacity = 256;

// The lead bytes of the code page, as the name rules use them.
struct LeadBytes {
    const bool *table;  // entry b: byte b begins a two-byte character
    bool any;           // false for a single-byte code page
};

// The system's, as captured when the module was attached.
LeadBytes SystemLeadBytes();

// Where the parts of a NUL-terminated stored name lie in it:
// [fileName, baseEnd) is the base name, [baseEnd, end) the extension.
struct StoredNameParts {
    const char *fileName;
    const char *baseEnd;
    const char *end;
};

// length: the bytes before the name's NUL.
StoredNameParts FindNameParts(const char *storedName, uint32_t length, const LeadBytes &lead);

// The name the host sees: the base name and the stored extension, or ".BMP"
// for an image, each part first cut to 255 bytes, the whole then cut at a
// whole character to fit capacity bytes with the NUL, the extension kept
// where it fits. Returns its length without the NUL.
uint32_t ComposeName(const StoredNameParts &parts, bool isImage, char *out, uint32_t capacity,
                     const LeadBytes &lead);
