/*
 * Lays out an archive as a 4-byte directory length, the directory's records, then the entries'
 * bytes in the same order. BuildDatDirectory needs only names and sizes, and leaves *directory
 * untouched when it fails. BuildDatArchive takes the front part from it, then must append exactly
 * the bytes that its offsets promise.
 */
#include "roundtrip/dat_writer.h"

#include <algorithm>

#include "roundtrip/byte_writer.h"

bool BuildDatDirectory(const std::vector<DatEntryHead> &heads, std::vector<uint8_t> *directory, std::string *error)
{
    uint64_t directoryLength = 0;
    uint64_t dataLength = 0;
    for (const DatEntryHead &head : heads) {
        if (head.storedName.size() > kLongestStoredName || head.storedName.find('\0') != std::string::npos) {
            *error = "stored name too long or holding a NUL: " + head.storedName.substr(0, 40);
            return false;
        }
        // Three 32-bit numbers, the name and its NUL: a 5-character name takes 12 + 5 + 1 = 18
        // bytes.
        directoryLength += 12 + head.storedName.size() + 1;
        dataLength += head.size;
    }
    if (heads.empty()) {
        *error = "an archive needs at least one entry";
        return false;
    }
    const uint64_t dataStart = 4 + directoryLength;
    // One data byte is counted even when every entry is empty, so that the offset they share lies
    // inside the archive.
    const uint64_t total = dataStart + (dataLength == 0 ? 1 : dataLength);
    if (total > kLargestArchive) {
        *error = "the archive would exceed 4 GiB";
        return false;
    }

    ByteWriter out;
    out.Reserve(static_cast<size_t>(dataStart));
    out.U32(static_cast<uint32_t>(directoryLength));
    // A reader finds an entry's bytes by where they start, so no two entries
    // may start at one place: an empty entry would hide the one after it.
    // Empty entries all point at the end of the data, where no entry starts.
    const uint64_t emptyEntryOffset = dataStart + dataLength;
    uint64_t dataOffset = dataStart;
    for (const DatEntryHead &head : heads) {
        out.U32(static_cast<uint32_t>(12 + head.storedName.size() + 1));
        // Three entries with 5-character names and 3, 0 and 2 bytes put dataStart at 58 and the
        // offsets at 58, 63 and 61.
        out.U32(static_cast<uint32_t>(head.size == 0 ? emptyEntryOffset : dataOffset));
        out.U32(static_cast<uint32_t>(head.size));
        out.Text(head.storedName).Fill(1, 0);
        dataOffset += head.size;
    }
    *directory = out.Take();
    return true;
}

bool BuildDatArchive(const std::vector<DatEntry> &entries, std::vector<uint8_t> *archive,
                     std::string *error)
{
    std::vector<DatEntryHead> heads;
    heads.reserve(entries.size());
    uint64_t dataLength = 0;
    for (const DatEntry &entry : entries) {
        heads.push_back(DatEntryHead{entry.storedName, entry.bytes.size()});
        dataLength += entry.bytes.size();
    }
    if (!BuildDatDirectory(heads, archive, error))
        return false;
    archive->reserve(archive->size() + static_cast<size_t>(std::max<uint64_t>(dataLength, 1)));
    for (const DatEntry &entry : entries)
        archive->insert(archive->end(), entry.bytes.begin(), entry.bytes.end());
    // The byte that BuildDatDirectory counted into the total for an archive without data.
    if (dataLength == 0)
        archive->push_back(0);
    return true;
}
