#include "plugin/records.h"

#include <cstring>

#include "plugin/zelpine.h"

namespace {

constexpr char kMethod[8] = "ZelPine";

static_assert(sizeof(fileInfo{}.filename) == kEntryNameCapacity, "a padded name fits the record's field");
static_assert(kEntryNameCapacity % 8 == 0, "names are copied a word at a time");

// Into zeroed records: timestamp, path, crc and the bytes behind the name
// stay zero.
void FillFileInfos(uint8_t *out, const LoadedDirectory &directory, uint32_t first, uint32_t end)
{
    for (uint32_t k = first; k < end; ++k, out += sizeof(fileInfo)) {
        const DirectoryEntry &entry = directory.entries[k];
        auto *record = reinterpret_cast<fileInfo *>(out);
        std::memcpy(record->method, kMethod, sizeof record->method);
        record->position = entry.position;
        record->compsize = entry.storedSize;
        record->filesize = entry.deliveredSize;
        const char *name = EntryName(directory, k);
        const uint32_t span = EntryNameSpan(directory, k);
        for (uint32_t offset = 0; offset < span; offset += 8)
            std::memcpy(record->filename + offset, name + offset, 8);
    }
}

static_assert(sizeof(fileInfoW{}.filename) == kEntryNameCapacity * sizeof(WCHAR), "a padded name fits the wide field");

// The same with the name in UTF-16.
void FillFileInfoWs(uint8_t *out, const LoadedDirectory &directory, uint32_t first, uint32_t end)
{
    for (uint32_t k = first; k < end; ++k, out += sizeof(fileInfoW)) {
        const DirectoryEntry &entry = directory.entries[k];
        auto *record = reinterpret_cast<fileInfoW *>(out);
        std::memcpy(record->method, kMethod, sizeof record->method);
        record->position = entry.position;
        record->compsize = entry.storedSize;
        record->filesize = entry.deliveredSize;
        const WCHAR *name = directory.wideNames + directory.wideNameOffsets[k];
        const uint32_t bytes = (directory.wideNameOffsets[k + 1] - directory.wideNameOffsets[k]) * sizeof(WCHAR);
        auto *field = reinterpret_cast<uint8_t *>(record->filename);
        for (uint32_t offset = 0; offset < bytes; offset += 8)
            std::memcpy(field + offset, reinterpret_cast<const uint8_t *>(name) + offset, 8);
    }
}

}  // namespace

const RecordForm kFileInfoForm{sizeof(fileInfo), FillFileInfos, false};
const RecordForm kFileInfoWForm{sizeof(fileInfoW), FillFileInfoWs, true};
