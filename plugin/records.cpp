#include "plugin/records.h"

#include <cstring>

#include "plugin/zelpine.h"

namespace {

constexpr char kMethod[8] = "ZelPine";

// timestamp, path, crc and the bytes behind the name stay zero.
void FillFileInfo(uint8_t *bytes, const EntryDescription &entry)
{
    auto *record = reinterpret_cast<fileInfo *>(bytes);
    std::memcpy(record->method, kMethod, sizeof record->method);
    record->position = entry.position;
    record->compsize = entry.storedSize;
    record->filesize = entry.deliveredSize;
    std::memcpy(record->filename, entry.name, entry.nameSpan);
}

static_assert(sizeof(fileInfo{}.filename) == kEntryNameCapacity, "a padded name fits the record's field");

}  // namespace

const RecordForm kFileInfoForm{sizeof(fileInfo), FillFileInfo};
