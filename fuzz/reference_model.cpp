/*
 * Works out from the raw bytes what the module should answer, for the fuzz targets to compare
 * with. A directory is walked once to validate and count its entries, then read again to sniff for
 * images and compose the filenames. An extraction looks up a record by position and either copies
 * the stored bytes or converts them to a BMP file. Where several checks could fail, their order
 * decides which code is returned, so it is part of the expected answer.
 */
#include "fuzz/reference_model.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/code_pages.h"
#include "tools/authoring/one_byte_decoder.h"

namespace {

// Little-endian, and returned in 64 bits so that sums with an offset cannot wrap. The caller must
// have checked that the four bytes exist.
uint64_t U32At(const ByteString &bytes, uint64_t offset)
{
    return uint64_t{bytes[offset]} | uint64_t{bytes[offset + 1]} << 8 | uint64_t{bytes[offset + 2]} << 16 |
           uint64_t{bytes[offset + 3]} << 24;
}

uint32_t U16At(const ByteString &bytes, uint64_t offset)
{
    return uint32_t{bytes[offset]} | uint32_t{bytes[offset + 1]} << 8;
}

// A tag cut off by the end of the bytes counts as absent, not as an error.
bool TagAt(const ByteString &bytes, uint64_t offset, const char *tag)
{
    return offset + 4 <= bytes.size() && std::memcmp(bytes.data() + offset, tag, 4) == 0;
}

// Whole characters of text, as many as fit limit bytes.
std::string CutToWholeCharacters(const std::string &text, bool codePage932, size_t limit)
{
    std::string kept;
    for (const std::string &character : ModelCharacters(text, codePage932)) {
        // ModelCharacters leaves a lead byte single only at the end of its text. Such a byte is
        // dropped even when it would fit. A pair is kept or dropped whole: "ab" followed by 83 5C,
        // cut to 3 bytes under 932, gives "ab".
        const bool loneLead = character.size() == 1 && ModelIsLeadByte(static_cast<uint8_t>(character[0]), codePage932);
        if (loneLead || kept.size() + character.size() > limit)
            break;
        kept += character;
    }
    return kept;
}

// Bytes 70 to 97 hold 224 bits, one for each palette index from 16 to 239; a set bit means a
// stored colour. The entry must have at least 98 bytes.
uint32_t ColourCount(const ByteString &entry)
{
    uint32_t count = 0;
    for (int i = 70; i < 98; ++i)
        for (int bit = 0; bit < 8; ++bit)
            count += (entry[i] >> bit) & 1;
    return count;
}

}  // namespace

bool ModelIsLeadByte(uint8_t byte, bool codePage932)
{
    return codePage932 && IsCodePage932LeadByte(byte);
}

std::vector<std::string> ModelCharacters(const std::string &text, bool codePage932)
{
    std::vector<std::string> characters;
    characters.reserve(text.size());  // one block, not one per doubling: the names target runs this on every name
    for (size_t i = 0; i < text.size();) {
        // A lead byte takes whatever byte follows it, with no check that it is a valid second
        // byte. That keeps a 5C in second place from being seen as a separator.
        const size_t length = ModelIsLeadByte(static_cast<uint8_t>(text[i]), codePage932) && i + 1 < text.size() ? 2 : 1;
        characters.push_back(text.substr(i, length));
        i += length;
    }
    return characters;
}

ModelNameParts ModelSplitName(const std::string &storedName, bool codePage932)
{
    // The prefix is recognised by its second byte alone, before any splitting into characters.
    // Under 932 the bytes 83 3A are therefore dropped as well, although they would otherwise be
    // read as one character.
    const std::string rest = storedName.size() >= 2 && storedName[1] == ':' ? storedName.substr(2) : storedName;
    const std::vector<std::string> characters = ModelCharacters(rest, codePage932);
    size_t fileNameStart = 0;
    for (size_t i = 0; i < characters.size(); ++i)
        if (characters[i] == "/" || characters[i] == "\\")
            fileNameStart = i + 1;
    // Without a dot this stays at the end and the whole name is base. The search begins after the
    // last separator, so "data.old/readme" has no extension, while "a.b.c" splits into "a.b" and
    // ".c" and ".cfg" has an empty base.
    size_t dot = characters.size();
    for (size_t i = fileNameStart; i < characters.size(); ++i)
        if (characters[i] == ".")
            dot = i;
    std::string baseName;
    std::string extension;
    for (size_t i = fileNameStart; i < characters.size(); ++i)
        (i < dot ? baseName : extension) += characters[i];
    return {CutToWholeCharacters(baseName, codePage932, 255), CutToWholeCharacters(extension, codePage932, 255)};
}

std::string ModelComposeName(const std::string &storedName, bool isImage, bool codePage932, uint32_t capacity)
{
    const ModelNameParts parts = ModelSplitName(storedName, codePage932);
    const std::string suffix = isImage ? ".BMP" : parts.extension;
    // One byte is kept for the NUL. The capacity must be at least 1, or this would wrap.
    const size_t limit = capacity - 1;
    if (parts.baseName.size() + suffix.size() <= limit)
        return parts.baseName + suffix;
    // The base gives way so that the extension survives: "longname.txt" with capacity 10 has 9
    // bytes to use, 4 of them for ".txt", and becomes "longn.txt".
    if (suffix.size() <= limit)
        return CutToWholeCharacters(parts.baseName, codePage932, limit - suffix.size()) + suffix;
    // The suffix alone is too long, so the joined name is cut from the right: an image "ab" with
    // capacity 4 becomes "ab.".
    return CutToWholeCharacters(parts.baseName + suffix, codePage932, limit);
}

ModelWalk ModelWalkDirectory(const ByteString &archive)
{
    ModelWalk walk;
    const uint64_t fileSize = archive.size();
    if (fileSize < 4)
        return walk;
    // The first field counts the bytes after itself. At least one byte must follow the directory,
    // so an archive that ends with it is refused.
    const uint64_t directoryEnd = U32At(archive, 0) + 4;
    walk.result = SPI_UNKNOWN_FORMAT;
    if (directoryEnd >= fileSize)
        return walk;
    uint32_t count = 0;
    for (uint64_t entryStart = 4;;) {
        if (entryStart + 4 > fileSize) {
            walk.result = SPI_FILE_READ_ERROR;
            return walk;
        }
        const uint64_t entrySize = U32At(archive, entryStart);
        // A zero size would keep the walk on the same entry for ever. Other sizes too small for an
        // entry pass here and are refused by the load.
        if (entrySize == 0 || entryStart + entrySize > directoryEnd)
            return walk;
        ++count;
        entryStart += entrySize;
        if (entryStart == directoryEnd) {
            // Only sizes that add up exactly to the directory's end count as success.
            walk.result = SPI_SUCCESS;
            walk.count = count;
            return walk;
        }
    }
}

// The result is set to the code of the next check before that check runs, so each early return
// carries the right one. Records are handed over only when all entries are good; a failure at the
// last one leaves the list empty.
ModelDirectory ModelLoadDirectory(const ByteString &archive, bool codePage932)
{
    ModelDirectory directory;
    const ModelWalk walk = ModelWalkDirectory(archive);
    directory.result = walk.result;
    if (walk.result != SPI_SUCCESS)
        return directory;
    // A directory whose listing in the largest record, the wide one, would
    // not have a 32-bit size is refused. (No block of a load of an input the
    // targets take comes near the fuzz host's limit: kFuzzInputLimit.)
    directory.result = SPI_NO_MEMORY;
    if ((uint64_t{walk.count} + 1) * sizeof(fileInfoW) > 0xFFFFFFFFu)
        return directory;

    const uint64_t fileSize = archive.size();
    uint64_t entryStart = 4;
    std::vector<fileInfo> records;
    for (uint32_t k = 0; k < walk.count; ++k) {
        directory.result = SPI_FILE_READ_ERROR;
        if (entryStart + 12 > fileSize)
            return directory;
        const uint64_t entrySize = U32At(archive, entryStart);
        const uint32_t dataOffset = static_cast<uint32_t>(U32At(archive, entryStart + 4));
        const uint32_t dataSize = static_cast<uint32_t>(U32At(archive, entryStart + 8));
        directory.result = SPI_UNKNOWN_FORMAT;
        // 12 bytes of fields and a name field of 1 to 260 bytes, its NUL included.
        if (entrySize < 13 || entrySize > 272)
            return directory;
        directory.result = SPI_FILE_READ_ERROR;
        if (entryStart + entrySize > fileSize)
            return directory;
        const auto nameField = archive.begin() + static_cast<std::ptrdiff_t>(entryStart + 12);
        // The search stops at the entry's end, so a name cannot run on into the next entry.
        const auto nameEnd = std::find(nameField, nameField + static_cast<std::ptrdiff_t>(entrySize - 12), 0);
        directory.result = SPI_UNKNOWN_FORMAT;
        if (nameEnd == nameField + static_cast<std::ptrdiff_t>(entrySize - 12))
            return directory;
        const std::string storedName(nameField, nameEnd);
        entryStart += entrySize;

        // The sniff. Too small for the layout: plain, nothing read.
        bool isImage = false;
        uint32_t deliveredSize = dataSize;
        if (dataSize >= 100) {
            directory.result = SPI_FILE_READ_ERROR;
            if (uint64_t{dataOffset} + 56 > fileSize)
                return directory;
            // Read in two steps: 56 bytes for these tags, and the rest up to 100 only if they
            // match. An entry whose data is cut off by the file's end after byte 56 is thus a
            // plain entry without the tags, but a read error with them.
            const bool formatTags = TagAt(archive, dataOffset, "RIFF") && TagAt(archive, dataOffset + 8, "IPF ") &&
                                    TagAt(archive, dataOffset + 12, "fmt ");
            if (formatTags && uint64_t{dataOffset} + 100 > fileSize)
                return directory;
            if (formatTags && TagAt(archive, dataOffset + 56, "pal ")) {
                const ByteString head(archive.begin() + dataOffset, archive.begin() + dataOffset + 100);
                const uint64_t chunk = uint64_t{dataOffset} + 64 + U32At(head, 60);
                // Both the stored colours and the bitmap chunk's 32-byte header must lie within
                // the stored size. If not, the entry is plain rather than an error, and the chunk
                // is not read.
                const bool fits = 100 + 3 * uint64_t{ColourCount(head)} <= dataSize &&
                                  64 + U32At(head, 60) + 32 <= dataSize;
                if (fits) {
                    if (chunk + 32 > fileSize)
                        return directory;
                    if (TagAt(archive, chunk, "bmp ")) {
                        isImage = true;
                        deliveredSize = ModelBitmapFileSize(U16At(archive, chunk + 8), U16At(archive, chunk + 10));
                    }
                }
            }
        }

        fileInfo record;
        // The zeros also end the filename: the composed name is at least one byte shorter than its
        // field and is copied without a NUL.
        std::memset(&record, 0, sizeof record);
        std::memcpy(record.method, "ZelPine", 8);
        record.position = dataOffset;
        record.compsize = dataSize;
        record.filesize = deliveredSize;
        const std::string filename = ModelComposeName(storedName, isImage, codePage932, sizeof record.filename);
        std::memcpy(record.filename, filename.data(), filename.size());
        records.push_back(record);
    }
    directory.result = SPI_SUCCESS;
    directory.records = records;
    return directory;
}

// The first match wins, and -1 means none. Folding covers only A to Z and goes byte by byte,
// without regard to double-byte characters. Both strings must end together, so a mere prefix does
// not match.
int ModelFindByName(const std::vector<fileInfo> &records, const std::string &name, bool ignoreCase)
{
    const auto fold = [ignoreCase](char c) {
        return ignoreCase && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    for (size_t i = 0; i < records.size(); ++i) {
        const char *filename = records[i].filename;
        size_t k = 0;
        while (k < name.size() && filename[k] != 0 && fold(filename[k]) == fold(name[k]))
            ++k;
        if (k == name.size() && filename[k] == 0)
            return static_cast<int>(i);
    }
    return -1;
}

bool ModelDecode(const uint8_t *stream, size_t streamSize, uint32_t length, ByteString *pixels)
{
    pixels->assign(length, 0);
    return DecodePixelStreamOneByteAtATime(pixels->data(), length, stream, streamSize);
}

bool ModelLayoutFits(const ByteString &entry)
{
    // The size test comes first because the other two read bytes 60 to 97. With 10 colours the
    // stored palette ends at 130, so the entry needs at least that many bytes.
    return entry.size() >= 100 && 100 + 3 * uint64_t{ColourCount(entry)} <= entry.size() &&
           64 + U32At(entry, 60) + 32 <= entry.size();
}

uint32_t ModelBitmapFileSize(uint32_t width, uint32_t height)
{
    // Rows are padded to multiples of 4: 7 by 5 gives 8 * 5 + 1078 = 1118. Even 65535 by 65535
    // gives 4294902838, which still fits 32 bits.
    return static_cast<uint32_t>(((uint64_t{width} + 3) / 4 * 4 * height + 1078) & 0xFFFFFFFFu);
}

int32_t ModelConvert(const ByteString &entry, uint32_t blockSize, ByteString *bmp)
{
    bmp->clear();
    if (!ModelLayoutFits(entry))
        return SPI_UNKNOWN_FORMAT;
    const uint64_t chunk = 64 + U32At(entry, 60);
    const uint32_t width = U16At(entry, chunk + 8);
    const uint32_t height = U16At(entry, chunk + 10);
    const uint32_t stride = (width + 3) / 4 * 4;
    // The block must match the picture exactly. This also bounds the writes below, which rely on
    // the block holding headers, palette and all rows.
    if (ModelBitmapFileSize(width, height) != blockSize)
        return SPI_UNKNOWN_FORMAT;

    // What is not written below stays zero: the other header fields, palette entries without a
    // stored colour, and row padding.
    ByteString file(blockSize, 0);
    const auto put = [&file](size_t offset, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            file[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    put(2, blockSize, 4);
    // The pixels start after 14 bytes of file header, 40 of info header and 256 palette entries of
    // 4 bytes.
    put(10, 1078, 4);
    put(14, 40, 4);
    put(18, width, 4);
    put(22, height, 4);
    put(26, 1, 2);
    put(28, 8, 2);
    size_t triple = 100;
    for (uint32_t index = 16; index <= 239; ++index) {
        // The highest bit comes first: index 21 is bit 0x04 of byte 70. Colours are stored only
        // for set bits, one after another, so the triple moves on only when one is used. Its bytes
        // are reversed because a BMP palette has blue first.
        const uint8_t mask = entry[70 + (index - 16) / 8];
        if ((mask & (0x80 >> ((index - 16) % 8))) == 0)
            continue;
        file[54 + 4 * index] = entry[triple + 2];
        file[54 + 4 * index + 1] = entry[triple + 1];
        file[54 + 4 * index + 2] = entry[triple];
        triple += 3;
    }
    const uint64_t pixelCount = uint64_t{width} * height;
    if (pixelCount != 0) {
        if (pixelCount > kFuzzBlockLimit)
            return SPI_NO_MEMORY;
        // Kept from call to call: the fuzz targets convert many pictures, and
        // fresh pages for each would cost more than the decoding.
        static ByteString pixels;
        // ModelLayoutFits has made sure this is not past the entry's end; it may be right at it,
        // which leaves an empty stream.
        const size_t streamStart = static_cast<size_t>(chunk + 32);
        if (!ModelDecode(entry.data() + streamStart, entry.size() - streamStart, static_cast<uint32_t>(pixelCount),
                         &pixels))
            return SPI_UNKNOWN_FORMAT;
        // BMP rows run from the bottom up: in a picture of 7 by 5 the first decoded row goes to
        // 1078 + 4 * 8 = 1110.
        for (uint32_t row = 0; row < height; ++row)
            std::memcpy(file.data() + 1078 + size_t{height - 1 - row} * stride, pixels.data() + size_t{row} * width,
                        width);
    }
    *bmp = std::move(file);
    return SPI_SUCCESS;
}

int32_t ModelExtract(const ByteString &archive, const std::vector<fileInfo> &records, uint32_t position,
                     ByteString *delivered)
{
    delivered->clear();
    // When several entries share a position, the sizes of the first one count.
    const auto found = std::find_if(records.begin(), records.end(),
                                    [position](const fileInfo &record) { return record.position == position; });
    if (found == records.end())
        return SPI_UNKNOWN_FORMAT;
    const uint32_t storedSize = found->compsize;
    const uint32_t deliveredSize = found->filesize;
    if (deliveredSize == 0 || deliveredSize > kFuzzBlockLimit)
        return SPI_NO_MEMORY;  // a movable block of zero bytes cannot be locked
    // Differing sizes mean a conversion, which needs a second block for the stored bytes. An entry
    // delivered as it is needs only the one checked above.
    if (storedSize != deliveredSize && storedSize > kFuzzBlockLimit)
        return SPI_NO_MEMORY;
    const uint64_t readSize = storedSize == deliveredSize ? deliveredSize : storedSize;
    if (uint64_t{position} + readSize > archive.size())
        return SPI_FILE_READ_ERROR;
    const ByteString stored(archive.begin() + position, archive.begin() + static_cast<std::ptrdiff_t>(position + readSize));
    // Equal sizes are what marks an entry to be copied; its content is not looked at again.
    if (storedSize == deliveredSize) {
        *delivered = stored;
        return SPI_SUCCESS;
    }
    // The layout is read afresh from the stored bytes, and a picture whose size no longer agrees
    // with the record is refused.
    return ModelConvert(stored, deliveredSize, delivered);
}
