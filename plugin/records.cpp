#include "plugin/records.h"

#include <cstring>

#include "plugin/zelpine.h"

namespace {

constexpr char kMethod[8] = "ZelPine";

static_assert(sizeof(fileInfo{}.filename) == kEntryNameCapacity, "a padded name fits the record's field");
static_assert(kEntryNameCapacity % 8 == 0, "names are copied a word at a time");

static_assert(sizeof(fileInfoW{}.filename) == kEntryNameCapacity * sizeof(WCHAR), "a padded name fits the wide field");

// Where entry k's name the host sees lies, padded to whole words, in each form.
struct NameBytes {
    const void *bytes;
    uint32_t size;
};

NameBytes AnsiNameOf(const LoadedDirectory &directory, uint32_t k)
{
    return NameBytes{directory.Name(k), directory.NameSpan(k)};
}

NameBytes WideNameOf(const LoadedDirectory &directory, uint32_t k)
{
    return NameBytes{directory.WideName(k), directory.WideNameSpan(k) * uint32_t{sizeof(WCHAR)}};
}

// Into zeroed records of either form: timestamp, path, crc, any pad and the
// bytes behind the name stay zero.
template <typename Record, NameBytes (*NameOf)(const LoadedDirectory &, uint32_t)>
void FillRecords(uint8_t *out, const LoadedDirectory &directory, uint32_t first, uint32_t end)
{
    for (uint32_t k = first; k < end; ++k, out += sizeof(Record)) {
        const DirectoryEntry &entry = directory.entries[k];
        auto *record = reinterpret_cast<Record *>(out);
        std::memcpy(record->method, kMethod, sizeof record->method);
        record->position = entry.position;
        record->compsize = entry.storedSize;
        record->filesize = entry.deliveredSize;
        const NameBytes name = NameOf(directory, k);
        auto *field = reinterpret_cast<uint8_t *>(record->filename);
        for (uint32_t offset = 0; offset < name.size; offset += 8)
            std::memcpy(field + offset, static_cast<const uint8_t *>(name.bytes) + offset, 8);
    }
}

}  // namespace

const RecordForm kFileInfoForm{sizeof(fileInfo), FillRecords<fileInfo, AnsiNameOf>, false};
const RecordForm kFileInfoWForm{sizeof(fileInfoW), FillRecords<fileInfoW, WideNameOf>, true};
