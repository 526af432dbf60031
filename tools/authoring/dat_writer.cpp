#include "tools/authoring/dat_writer.h"

#include <cstring>

namespace {

void AppendU32(std::vector<uint8_t> *out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out->push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace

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
    if (total > 0xFFFFFFFFu) {
        *error = "the archive would exceed 4 GiB";
        return false;
    }

    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(total));
    AppendU32(&out, static_cast<uint32_t>(directoryLength));
    // A reader finds an entry's bytes by where they start, so no two entries
    // may start at one place: an empty entry would hide the one after it.
    // Empty entries all point at the end of the data, where no entry starts.
    const uint64_t emptyEntryOffset = dataStart + dataLength;
    uint64_t dataOffset = dataStart;
    for (const DatEntry &entry : entries) {
        AppendU32(&out, static_cast<uint32_t>(12 + entry.storedName.size() + 1));
        AppendU32(&out, static_cast<uint32_t>(entry.bytes.empty() ? emptyEntryOffset : dataOffset));
        AppendU32(&out, static_cast<uint32_t>(entry.bytes.size()));
        out.insert(out.end(), entry.storedName.begin(), entry.storedName.end());
        out.push_back(0);
        dataOffset += entry.bytes.size();
    }
    for (const DatEntry &entry : entries)
        out.insert(out.end(), entry.bytes.begin(), entry.bytes.end());
    if (dataLength == 0)
        out.push_back(0);
    *archive = std::move(out);
    return true;
}
