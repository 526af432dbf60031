/*
 * Recognises PNG and BMP files, holds their declared size to the limits before a codec runs, and
 * converts between decoded pictures and indices into a palette of 256 entries. DecodePictureFile
 * yields either indices with the file's palette or plain colours; IndexPicture keeps the former
 * and sends the latter through MapColours. CheckWidePixel collects objections pixel by pixel, and
 * PixelsTaken turns the totals into a single refusal. Failures come back as false with a message
 * in error, and running out of memory in a codec is reported the same way.
 */
#include "roundtrip/pictures/pictures.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/byte_order.h"
#include "roundtrip/pictures/bmp_file.h"
#include "roundtrip/pictures/bmp_decode.h"
#include "roundtrip/pictures/png_codec.h"

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;

// PNG stores its numbers high byte first, unlike BMP, whose fields go through LoadU32 and LoadU16.
uint32_t LoadU32BigEndian(const uint8_t *bytes)
{
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// Returns false in every case, so a caller can set the message and fail in one return statement.
bool Refuse(std::string *error, const std::string &message)
{
    *error = message;
    return false;
}

}  // namespace

// On false, format is left unset and must not be read.
bool SniffPictureFormat(const std::vector<uint8_t> &file, PictureFormat *format)
{
    if (file.size() >= sizeof kPngSignature && std::memcmp(file.data(), kPngSignature, sizeof kPngSignature) == 0) {
        *format = PictureFormat::Png;
        return true;
    }
    if (file.size() >= 2 && file[0] == 'B' && file[1] == 'M') {
        *format = PictureFormat::Bmp;
        return true;
    }
    return false;
}

bool ReadPictureHeader(const std::vector<uint8_t> &file, PictureHeader *header)
{
    PictureFormat format;
    if (!SniffPictureFormat(file, &format))
        return false;
    const uint8_t *bytes = file.data();
    if (format == PictureFormat::Png) {
        // 26 bytes reach through the colour type: signature 8, chunk length 4, chunk type 4, width
        // 4, height 4, bit depth 1, colour type 1. Colour type 3, at byte 25, means palette
        // indices.
        if (file.size() < 26 || std::memcmp(bytes + 12, "IHDR", 4) != 0)
            return false;
        header->width = LoadU32BigEndian(bytes + 16);
        header->height = LoadU32BigEndian(bytes + 20);
        header->indexed = bytes[25] == 3;
        return true;
    }
    // The 16 bytes past the file header end with the bit depth at offset 14. Info headers shorter
    // than 40 bytes are turned away because the old 12-byte form keeps its width and height in 16
    // bits, at other offsets.
    if (file.size() < kFileHeaderSize + 16 || LoadU32(bytes + kFileHeaderSize) < kInfoHeaderSize)
        return false;
    // Widened to 64 bits before the sign is dropped: negating -2147483648 would overflow 32 bits.
    // A negative height is regular in BMP and marks rows stored top to bottom.
    const int64_t width = static_cast<int32_t>(LoadU32(bytes + kFileHeaderSize + 4));
    const int64_t height = static_cast<int32_t>(LoadU32(bytes + kFileHeaderSize + 8));
    header->width = static_cast<uint32_t>(width < 0 ? -width : width);
    header->height = static_cast<uint32_t>(height < 0 ? -height : height);
    header->indexed = LoadU16(bytes + kFileHeaderSize + 14) <= 8;
    return true;
}

std::string PixelLimitRefusal(uint64_t width, uint64_t height, uint64_t maxPixels)
{
    // Two sides of 32 bits cannot overflow this product. The limit itself is allowed: with
    // maxPixels 10000, 100 x 100 passes and 101 x 100 does not. An empty string means no
    // objection.
    if (width * height <= maxPixels)
        return std::string();
    return "a picture of " + std::to_string(width) + " x " + std::to_string(height) + " pixels, more than the " +
           std::to_string(maxPixels) + " pixels taken (--max-pixels raises the limit)";
}

bool DecodePictureFile(const std::vector<uint8_t> &file, DecodedPicture *picture, std::string *error,
                       uint64_t maxPixels)
{
    PictureFormat format;
    if (!SniffPictureFormat(file, &format))
        return Refuse(error, "neither a PNG nor a BMP file");
    // The declared size, before a codec allocates anything for it.
    PictureHeader header;
    // An unreadable header is no refusal here; the decoder is left to say what is wrong with the
    // file.
    if (ReadPictureHeader(file, &header)) {
        // Comes before the pixel limit, whose message advises raising --max-pixels, which would
        // not help a side this long.
        if (header.width > kLargestPictureSide || header.height > kLargestPictureSide)
            return Refuse(error, "a picture of " + std::to_string(header.width) + " x " +
                                     std::to_string(header.height) + " pixels; at most 65535 in either direction");
        const std::string overLimit = PixelLimitRefusal(header.width, header.height, maxPixels);
        if (!overLimit.empty())
            return Refuse(error, overLimit);
    }
    try {
        return format == PictureFormat::Png ? DecodePng(file, picture, error, maxPixels)
                                            : DecodeBmpFile(file, picture, error);
    } catch (const std::bad_alloc &) {
        return Refuse(error, "out of memory for its pixels");
    }
}

void CheckWidePixel(PixelChecks *checks, uint32_t x, uint32_t y, const uint16_t rgba[4], RgbColour *colour)
{
    // Only a full 0xFFFF counts as opaque; 0xFFFE is already partly transparent.
    CheckAlpha(checks, x, y, rgba[3] == 0xFFFF);
    // An 8-bit value v widens to v * 257, which repeats the byte: 0x80 becomes 0x8080. So 0x8080
    // is exact and 0x8081 is not.
    const auto exact = [](uint16_t value) { return (value >> 8) == (value & 0xFF); };
    *colour = RgbColour{static_cast<uint8_t>(rgba[0] >> 8), static_cast<uint8_t>(rgba[1] >> 8),
                        static_cast<uint8_t>(rgba[2] >> 8)};
    if (exact(rgba[0]) && exact(rgba[1]) && exact(rgba[2]))
        return;
    // Every such pixel is counted, but only the first three are kept as text for the message.
    if (checks->offScale++ < 3) {
        // The longest text has two coordinates of ten digits and takes 39 bytes with its
        // terminator.
        char text[48];
        std::snprintf(text, sizeof text, "(%u, %u) #%04X%04X%04X", static_cast<unsigned>(x), static_cast<unsigned>(y),
                      rgba[0], rgba[1], rgba[2]);
        checks->firstOffScale.emplace_back(text);
    }
}

bool PixelsTaken(const PixelChecks &checks, std::string *error)
{
    // Transparency is reported first and alone, even when there are off-scale colours as well.
    if (checks.transparent != 0)
        return Refuse(error, std::to_string(checks.transparent) + (checks.transparent == 1 ? " pixel is" : " pixels are") +
                                 " transparent or partly so, first at (" + std::to_string(checks.transparentX) + ", " +
                                 std::to_string(checks.transparentY) + "); an IPF picture has no transparency");
    if (checks.offScale != 0) {
        std::string first;
        for (const std::string &pixel : checks.firstOffScale)
            first += (first.empty() ? "" : ", ") + pixel;
        return Refuse(error, std::to_string(checks.offScale) +
                                 (checks.offScale == 1 ? " pixel has a colour" : " pixels have colours") +
                                 " of 16 bits a channel that no 8-bit colour is, first at " + first +
                                 ", so none of the original palette; save it with 8 bits a channel");
    }
    return true;
}

std::string HexColour(const RgbColour &colour)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", colour.red, colour.green, colour.blue);
    return text;
}

// Gives each pixel an index of the original palette, or counts its colour as missing. Pixels with
// a missing colour are left at index 0, so the result is usable only when missingCount is 0.
ColourMapping MapColours(const std::vector<RgbColour> &colours, uint16_t width, uint16_t height,
                         const IndexedPicture &original)
{
    // Colours to indices of the original palette: the first of 16-239 that
    // has it, else the first of all.
    auto key = [](const RgbColour &c) { return (uint32_t{c.red} << 16) | (uint32_t{c.green} << 8) | c.blue; };
    std::vector<std::pair<uint32_t, uint8_t>> byColour;
    for (uint32_t pass = 0; pass < 2; ++pass)
        for (uint32_t i = 0; i < 256; ++i)
            if ((i >= 16 && i <= 239) == (pass == 0))
                byColour.emplace_back(key(original.palette[i]), static_cast<uint8_t>(i));
    // The sort must be stable: among equal colours it keeps the order of the two passes, and
    // lower_bound then lands on the first. With black in entries 0 and 40, black maps to 40.
    std::stable_sort(byColour.begin(), byColour.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    // The pixel count is compared too, because the loop reads original.pixels at the same i.
    const bool samePlace =
        width == original.width && height == original.height && original.pixels.size() == colours.size();
    ColourMapping mapping;
    mapping.pixels.resize(colours.size());
    std::vector<bool> seenMissing;
    for (size_t i = 0; i < colours.size(); ++i) {
        const RgbColour colour = colours[i];
        // Keeps untouched pixels unchanged where colours repeat. If entries 20 and 30 are the same
        // red, a pixel that had 30 stays 30, while the lookup below would give 20.
        if (samePlace && SameColour(original.palette[original.pixels[i]], colour)) {
            mapping.pixels[i] = original.pixels[i];
            continue;
        }
        const uint32_t wanted = key(colour);
        const auto found = std::lower_bound(byColour.begin(), byColour.end(), wanted,
                                            [](const auto &entry, uint32_t k) { return entry.first < k; });
        if (found != byColour.end() && found->first == wanted) {
            mapping.pixels[i] = found->second;
            continue;
        }
        // One flag for each 24-bit colour, allocated only once a colour is found missing, so a
        // picture that maps completely never pays for it.
        if (seenMissing.empty())
            seenMissing.resize(size_t{1} << 24);
        if (seenMissing[wanted])
            continue;
        seenMissing[wanted] = true;
        // missingCount counts distinct colours, not pixels; the first three are kept with the
        // place where each first appears.
        if (mapping.missingCount++ < 3)
            mapping.missing.push_back(MissingColour{static_cast<uint32_t>(i % width), static_cast<uint32_t>(i / width), colour});
    }
    return mapping;
}

std::string DescribeMissingColours(const ColourMapping &mapping)
{
    std::string text = std::to_string(mapping.missingCount) +
                       (mapping.missingCount == 1 ? " colour is" : " colours are") + " not in the original palette, " +
                       (mapping.missingCount == 1 ? "at " : "first at ");
    for (size_t i = 0; i < mapping.missing.size(); ++i) {
        const MissingColour &miss = mapping.missing[i];
        text += (i == 0 ? "" : ", ") + std::string("(") + std::to_string(miss.x) + ", " + std::to_string(miss.y) +
                ") " + HexColour(miss.colour);
    }
    // The dots show that more colours are missing than are listed, as with 5 counted and 3 kept.
    if (mapping.missingCount > mapping.missing.size())
        text += ", ...";
    return text;
}

bool IndexPicture(const DecodedPicture &decoded, const IndexedPicture &original, IndexedPicture *picture,
                  std::string *error)
{
    // Built aside and moved out at the end, so a refusal leaves the caller's picture untouched.
    IndexedPicture result;
    result.width = decoded.width;
    result.height = decoded.height;
    if (decoded.indexed) {
        result.pixels = decoded.indices;
        // Fills all 256 entries, with the default colour past the end of a short palette, so that
        // whole palettes can be compared and hashed.
        for (uint32_t i = 0; i < 256; ++i)
            result.palette[i] = i < decoded.paletteSize ? decoded.palette[i] : RgbColour{};
        for (const uint8_t index : result.pixels)
            if (index >= decoded.paletteSize)
                return Refuse(error, "a pixel uses palette entry " + std::to_string(index) + ", beyond the " +
                                         std::to_string(decoded.paletteSize) + " entries of its palette");
        *picture = std::move(result);
        return true;
    }
    // Only this path, for pictures decoded to colours, uses the original.
    ColourMapping mapping = MapColours(decoded.colours, decoded.width, decoded.height, original);
    if (mapping.missingCount != 0)
        return Refuse(error, DescribeMissingColours(mapping) +
                                 "; a truecolour picture may use only the colours of the picture it replaces");
    result.pixels = std::move(mapping.pixels);
    result.palette = original.palette;
    *picture = std::move(result);
    return true;
}

bool EncodePictureFile(PictureFormat format, const IndexedPicture &picture, std::vector<uint8_t> *file,
                       std::string *error)
{
    try {
        if (format == PictureFormat::Bmp) {
            *file = WriteIndexedBmp(picture);
            return true;
        }
        return EncodePng(picture, file, error);
    } catch (const std::bad_alloc &) {
        return Refuse(error, "out of memory");
    }
}

bool EncodePictureFileTo(PictureFormat format, const IndexedPicture &picture, const PictureSink &sink,
                         std::string *error)
{
    try {
        if (format == PictureFormat::Bmp) {
            // A BMP is built whole and handed to the sink in one call, whose result is returned;
            // for a PNG the sink goes to the encoder.
            const std::vector<uint8_t> file = WriteIndexedBmp(picture);
            return sink(file.data(), file.size(), error);
        }
        return EncodePngTo(picture, sink, error);
    } catch (const std::bad_alloc &) {
        return Refuse(error, "out of memory");
    }
}

std::vector<uint8_t> UnstorableColoursInUse(const IndexedPicture &picture)
{
    // Marking the entries first makes the result ascending and free of duplicates, the form in
    // which DescribeIndices can join neighbours into ranges.
    bool used[256] = {};
    for (const uint8_t index : picture.pixels)
        used[index] = true;
    std::vector<uint8_t> indices;
    for (uint32_t i = 0; i < 256; ++i)
        if (used[i] && (i < 16 || i > 239) && !SameColour(picture.palette[i], RgbColour{}))
            indices.push_back(static_cast<uint8_t>(i));
    return indices;
}

// Joins runs of three or more: 3, 5, 6, 8, 9, 10 becomes "3, 5, 6, 8-10". The list should be
// ascending, since only a step up by one extends a run.
std::string DescribeIndices(const std::vector<uint8_t> &indices)
{
    std::string text;
    for (size_t i = 0; i < indices.size();) {
        size_t j = i;
        // The sum is computed as int, so 255 + 1 is 256 and matches no byte instead of wrapping to
        // 0.
        while (j + 1 < indices.size() && indices[j + 1] == indices[j] + 1)
            ++j;
        if (!text.empty())
            text += ", ";
        // Two neighbours read better listed than as a range.
        text += std::to_string(indices[i]);
        if (j == i + 1)
            text += ", " + std::to_string(indices[j]);
        else if (j > i)
            text += "-" + std::to_string(indices[j]);
        i = j + 1;
    }
    return text;
}
