#include "archive/stored_directory.h"

#include "base/byte_order.h"
#include "base/result_codes.h"
#include "base/word_bits.h"

namespace {

// The length of the name in a field of fieldSize bytes, a word at a time;
// fieldSize when the field holds no NUL.
uint32_t NameLength(const uint8_t *field, uint32_t fieldSize)
{
    if (fieldSize < 8) {
        for (uint32_t offset = 0; offset < fieldSize; ++offset)
            if (field[offset] == 0)
                return offset;
        return fieldSize;
    }
    uint32_t offset = 0;
    for (; offset + 8 <= fieldSize; offset += 8) {
        const uint64_t zeros = MarkZeroBytes(LoadU64(field + offset));
        if (zeros != 0)
            return offset + static_cast<uint32_t>(LowestMarkedByte(zeros));
    }
    if (offset == fieldSize)
        return fieldSize;
    // The rest in one word that ends with the field; the bytes it shares with
    // the word before hold no NUL, so the lowest zero it marks is the first.
    const uint32_t last = fieldSize - 8;
    const uint64_t zeros = MarkZeroBytes(LoadU64(field + last)) & (~uint64_t{0} << 8 * (offset - last));
    return zeros != 0 ? last + static_cast<uint32_t>(LowestMarkedByte(zeros)) : fieldSize;
}

}  // namespace

int32_t ReadStoredEntry(DirectoryWalk *walk, StoredEntry *entry)
{
    // The head and the name field are read together when the size is one a
    // name fits, and only the head otherwise, which decides before the size does.
    const uint32_t size = walk->entrySize;
    const bool holdsAName = size >= kSmallestEntrySize && size <= kLargestEntrySize;
    const uint8_t *head = FileWindowBytes(&walk->window, walk->entryStart, holdsAName ? size : kEntryHeadSize);
    if (head == nullptr)
        return SPI_FILE_READ_ERROR;
    if (!holdsAName)
        return SPI_UNKNOWN_FORMAT;
    const uint32_t fieldSize = size - kEntryHeadSize;
    const uint8_t *field = head + kEntryHeadSize;
    const uint32_t length = NameLength(field, fieldSize);
    if (length == fieldSize)
        return SPI_UNKNOWN_FORMAT;  // the name has no end
    *entry = StoredEntry{LoadU32(head + 4), LoadU32(head + 8), field, fieldSize, length};
    return SPI_SUCCESS;
}
