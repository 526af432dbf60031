// One entry of an archive as its directory stores it, as the round trip
// sees it: its place and size in the file, its raw name field, and its kind
// as the module decides it.
#pragma once

#include <cstdint>
#include <string>

enum class EntryKind : uint8_t {
    Plain,  // delivered by the module as stored
    Image,  // an IPF picture, delivered by the module as a BMP file
};

struct TreeEntry {
    uint32_t position;    // data offset: where the stored bytes begin
    uint32_t storedSize;  // data size
    // The whole name field, the NUL and any bytes behind it included; the
    // stored name is its first nameLength bytes.
    std::string nameField;
    uint32_t nameLength;
    EntryKind kind;
    // Whether every stored byte lies inside the file; an entry that does
    // not cannot be read (the module cannot deliver it either).
    bool inFile;
    // An image's BMP file size, as the module delivers it (0 for a plain entry).
    uint32_t bitmapSize = 0;

    std::string StoredName() const { return nameField.substr(0, nameLength); }
};
