#include "roundtrip/dat_writer.h"

#include "roundtrip/byte_writer.h"

bool BuildDatArchive(const std::vector<DatEntry> &entries, std::vector<uint8_t> *archive,
                     std::string *error)
{
    uint64_t directoryLength = 0;
    uint64_t dataLength = 0;
    for (const DatEntry &entry : entries) {
        if (entry.storedName.size() > kLongestStoredName ||
            entry.storedName.find('\0') != std::string::npos) {
            *error = "stored name too long or holding a NUL: " + entry.storedName.substr(0, 40);
            return false;
        }
        directoryLength += 12 + entry.storedName.size() + 1;
        dataLength += entry.bytes.size();
    }
    if (entries.empty()) {
        *error = "an archive needs at least one entry";
        return false;
    }
    const uint64_t dataStart = 4 + directoryLength;
    const uint64_t total = dataStart + (dataLength == 0 ? 1 : dataLength);
    if (total > kLargestArchive) {
        *error = "the archive would exceed 4 GiB";
        return false;
    }

    ByteWriter out;
    out.Reserve(static_cast<size_t>(total));
    out.U32(static_cast<uint32_t>(directoryLength));
    // A reader finds an entry's bytes by where they start, so no two entries
    // may start at one place: an empty entry would hide the one after it.
    // Empty entries all point at the end of the data, where no entry starts.
    const uint64_t emptyEntryOffset = dataStart + dataLength;
    uint64_t dataOffset = dataStart;
    for (const DatEntry &entry : entries) {
        out.U32(static_cast<uint32_t>(12 + entry.storedName.size() + 1));
        out.U32(static_cast<uint32_t>(entry.bytes.empty() ? emptyEntryOffset : dataOffset));
        out.U32(static_cast<uint32_t>(entry.bytes.size()));
        out.Text(entry.storedName).Fill(1, 0);
        dataOffset += entry.bytes.size();
    }
    for (const DatEntry &entry : entries)
        out.Raw(entry.bytes);
    if (dataLength == 0)
        out.Fill(1, 0);
    *archive = out.Take();
    return true;
}
