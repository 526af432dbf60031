/*
 * Turns a loaded directory's entries into the packed records a host reads. One fill template
 * covers both character widths and both number widths, and a RecordForm pairs a record's size with
 * the instance that writes it and a flag for wide names. Code holding a form can thus size a block
 * and fill it without knowing the record type. The static_asserts tie the local layouts to the
 * public structs and to the name capacity, on which the unchecked name copy relies.
 */
#include "plugin/records.h"

#include <cstddef>
#include <cstring>

#include "plugin/zelpine.h"

namespace {

// Seven letters and the NUL fill the field exactly.
constexpr char kMethod[8] = "ZelPine";

// The interface's records in each width: fileInfo and fileInfoW are those of
// this build's. In the 64-bit width the numbers are 8 bytes and 4 zero
// bytes follow crc.
#pragma pack(push, 1)
template <typename Number, typename Char>
struct RecordOf {
    char method[8];
    Number position;
    Number compsize;
    Number filesize;
    Number timestamp;
    Char path[200];
    Char filename[200];
    // The sums are 8 + 4 * 4 + 400 + 4 = 428 bytes with 4-byte numbers and 8 + 4 * 8 + 400 + 8 =
    // 448 with 8-byte ones.
    uint8_t crcAndPad[sizeof(Number) == 8 ? 8 : 4];
};
#pragma pack(pop)

// FillRecords writes through RecordOf while the host reads the public struct, so the two must
// agree in size and offsets.
template <typename Record, typename Layout>
constexpr bool SameLayout()
{
    return sizeof(Record) == sizeof(Layout) && offsetof(Record, position) == offsetof(Layout, position) &&
           offsetof(Record, filesize) == offsetof(Layout, filesize) &&
           offsetof(Record, filename) == offsetof(Layout, filename) &&
           offsetof(Record, crc) == offsetof(Layout, crcAndPad) && sizeof(Record{}.filename) == sizeof(Layout{}.filename);
}
static_assert(SameLayout<fileInfo, RecordOf<SpiULongPtr, char>>(), "fileInfo is the record of this build's width");
static_assert(SameLayout<fileInfoW, RecordOf<SpiULongPtr, WCHAR>>(), "fileInfoW is the wide record of this width");

static_assert(sizeof(fileInfo{}.filename) == kEntryNameCapacity, "a padded name fits the record's field");
// A name's size rounded up to 8 therefore cannot pass the field's end.
static_assert(kEntryNameCapacity % 8 == 0, "names are copied a word at a time");
static_assert(sizeof(fileInfoW{}.filename) == kEntryNameCapacity * sizeof(WCHAR), "a padded name fits the wide field");

// Into zeroed records of either form: timestamp, path, crc, any pad and the
// bytes behind the name stay zero. The name the host sees is copied as it
// lies in its pool, padded to whole words.
template <typename Record>
void FillRecords(uint8_t *out, const LoadedDirectory &directory, uint32_t first, uint32_t end)
{
    constexpr bool kWide = sizeof(Record{}.filename[0]) == sizeof(WCHAR);
    const DirectoryEntry *entries = directory.entries.Get();
    // Entry first goes to out itself, not to its index in the block: 10 and 12 write entries 10
    // and 11 as the first two records there. Equal bounds write nothing.
    for (uint32_t k = first; k < end; ++k, out += sizeof(Record)) {
        const DirectoryEntry &entry = entries[k];
        auto *record = reinterpret_cast<Record *>(out);
        std::memcpy(record->method, kMethod, sizeof record->method);
        record->position = entry.position;
        record->compsize = entry.storedSize;
        record->filesize = entry.deliveredSize;
        const auto *name = reinterpret_cast<const uint8_t *>(kWide ? static_cast<const void *>(directory.WideName(k))
                                                                   : directory.Name(k));
        // The wide span counts units, so it is scaled to bytes: 8 units make 16 bytes, two turns
        // of the loop below.
        const uint32_t size = kWide ? directory.WideNameSpan(k) * uint32_t{sizeof(WCHAR)} : directory.NameSpan(k);
        auto *field = reinterpret_cast<uint8_t *>(record->filename);
        // Whole words only: a size of 12 would copy 16 bytes, so the spans have to be padded
        // already.
        for (uint32_t offset = 0; offset < size; offset += 8)
            std::memcpy(field + offset, name + offset, 8);
    }
}

template <typename Number>
constexpr RecordForm AnsiForm()
{
    return RecordForm{sizeof(RecordOf<Number, char>), FillRecords<RecordOf<Number, char>>, false};
}

template <typename Number>
constexpr RecordForm WideForm()
{
    return RecordForm{sizeof(RecordOf<Number, WCHAR>), FillRecords<RecordOf<Number, WCHAR>>, true};
}

}  // namespace

const RecordForm kFileInfo32Form = AnsiForm<uint32_t>();
const RecordForm kFileInfoW32Form = WideForm<uint32_t>();
const RecordForm kFileInfo64Form = AnsiForm<uint64_t>();
const RecordForm kFileInfoW64Form = WideForm<uint64_t>();

const RecordForm kFileInfoForm = AnsiForm<SpiULongPtr>();
const RecordForm kFileInfoWForm = WideForm<SpiULongPtr>();
