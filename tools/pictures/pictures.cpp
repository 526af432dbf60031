/*
 * Reads and writes picture files and fits edited pictures back to a 256-entry palette.
 * DecodePictureFile picks a codec by the file's first bytes and gives either indices with a
 * palette or plain colours; IndexPicture turns either into an IndexedPicture, using the replaced
 * picture's palette for plain colours. EncodePictureFile goes the other way. Failures come back as
 * false with a message in *error, running out of memory included.
 */
#include "tools/pictures/pictures.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/byte_order.h"
#include "tools/authoring/bmp_file.h"
#include "tools/pictures/png_codec.h"

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kBiRgb = 0;

// Gives back false, so a caller can set the message and leave in one statement.
bool Refuse(std::string *error, const std::string &message)
{
    *error = message;
    return false;
}

// A 24- or 32-bit uncompressed BMP (the fourth byte of a 32-bit pixel is
// not a colour and is ignored).
bool DecodeTruecolourBmp(const std::vector<uint8_t> &file, DecodedPicture *picture, std::string *error)
{
    // The fixed offsets read below need 54 bytes, 14 of file header and 40 of info header;
    // DecodeBmp checks that before calling.
    const uint8_t *bytes = file.data();
    const uint8_t *info = bytes + kFileHeaderSize;
    const uint32_t pixelOffset = LoadU32(bytes + 10);
    const int64_t width = static_cast<int32_t>(LoadU32(info + 4));
    // A negative height means the rows are stored top first. Held in 64 bits, even the lowest
    // 32-bit value can be negated.
    const int64_t signedHeight = static_cast<int32_t>(LoadU32(info + 8));
    const uint32_t bits = LoadU16(info + 14);
    if (LoadU32(info + 16) != kBiRgb)
        return Refuse(error, "a compressed " + std::to_string(bits) + "-bit BMP; only uncompressed ones are taken");
    const int64_t height = signedHeight < 0 ? -signedHeight : signedHeight;
    if (width <= 0 || height == 0 || width > kLargestPictureSide || height > kLargestPictureSide)
        return Refuse(error, "a BMP of " + std::to_string(width) + " x " + std::to_string(signedHeight) +
                                 " pixels; from 1 to 65535 in either direction");
    const uint64_t pixelBytes = bits / 8;
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes and are stored
    // in 16.
    const uint64_t stride = (static_cast<uint64_t>(width) * pixelBytes + 3) & ~uint64_t{3};
    // Summed in 64 bits, because the largest permitted picture needs about 17 GB and would wrap a
    // 32-bit total. It also comes before the resize, so a short file claiming a huge size
    // allocates nothing.
    if (uint64_t{pixelOffset} + stride * static_cast<uint64_t>(height) > file.size())
        return Refuse(error, "the BMP is cut short in its pixel rows");
    DecodedPicture result;
    result.width = static_cast<uint16_t>(width);
    result.height = static_cast<uint16_t>(height);
    result.colours.resize(static_cast<size_t>(width * height));
    for (int64_t y = 0; y < height; ++y) {
        // Bottom-up files hold the last row first: with height 10, row 0 is read from stored row
        // 9.
        const int64_t storedRow = signedHeight < 0 ? y : height - 1 - y;
        // Pixel bytes lie as blue, green, red, hence the reversed order in the copy.
        const uint8_t *pixel = bytes + pixelOffset + static_cast<uint64_t>(storedRow) * stride;
        for (int64_t x = 0; x < width; ++x, pixel += pixelBytes)
            result.colours[static_cast<size_t>(y * width + x)] = RgbColour{pixel[2], pixel[1], pixel[0]};
    }
    *picture = std::move(result);
    return true;
}

bool DecodeBmp(const std::vector<uint8_t> &file, DecodedPicture *picture, std::string *error)
{
    // Only a header of at least 40 bytes has its bit count where this looks. Smaller headers and
    // other depths go to ReadIndexedBmp, which accepts them or sets the error.
    if (file.size() >= kFileHeaderSize + kInfoHeaderSize && LoadU32(file.data() + kFileHeaderSize) >= kInfoHeaderSize) {
        const uint32_t bits = LoadU16(file.data() + kFileHeaderSize + 14);
        if (bits == 24 || bits == 32)
            return DecodeTruecolourBmp(file, picture, error);
    }
    IndexedPicture indexed;
    if (!ReadIndexedBmp(file, &indexed, error))
        return false;
    DecodedPicture result;
    result.width = indexed.width;
    result.height = indexed.height;
    result.indexed = true;
    result.indices = std::move(indexed.pixels);
    result.palette = indexed.palette;
    // With 256 entries every 8-bit index is in range, so the palette check in IndexPicture passes
    // for these.
    result.paletteSize = 256;
    *picture = std::move(result);
    return true;
}

}  // namespace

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

bool DecodePictureFile(const std::vector<uint8_t> &file, DecodedPicture *picture, std::string *error)
{
    PictureFormat format;
    if (!SniffPictureFormat(file, &format))
        return Refuse(error, "neither a PNG nor a BMP file");
    try {
        return format == PictureFormat::Png ? DecodePng(file, picture, error) : DecodeBmp(file, picture, error);
    } catch (const std::bad_alloc &) {
        return Refuse(error, "out of memory for its pixels");
    }
}

// An indexed picture brings its own palette and ignores the original; a truecolour one must be
// matched to the original's colours. *picture is assigned only on success.
bool IndexPicture(const DecodedPicture &decoded, const IndexedPicture &original, IndexedPicture *picture,
                  std::string *error)
{
    IndexedPicture result;
    result.width = decoded.width;
    result.height = decoded.height;
    if (decoded.indexed) {
        result.pixels = decoded.indices;
        // Entries past the decoded palette become black.
        for (uint32_t i = 0; i < 256; ++i)
            result.palette[i] = i < decoded.paletteSize ? decoded.palette[i] : RgbColour{};
        for (const uint8_t index : result.pixels)
            if (index >= decoded.paletteSize)
                return Refuse(error, "a pixel uses palette entry " + std::to_string(index) + ", beyond the " +
                                         std::to_string(decoded.paletteSize) + " entries of its palette");
        *picture = std::move(result);
        return true;
    }
    // Colours to indices of the original palette: the first of 16-239 that
    // has it, else the first of all.
    auto key = [](const RgbColour &c) { return (uint32_t{c.red} << 16) | (uint32_t{c.green} << 8) | c.blue; };
    // Pairs of colour and index, those for 16-239 put in first. The stable sort keeps that order
    // among equal colours, so if 5, 40 and 250 share a colour they stand as 40, 5, 250 and
    // lower_bound finds 40.
    std::vector<std::pair<uint32_t, uint8_t>> byColour;
    for (uint32_t pass = 0; pass < 2; ++pass)
        for (uint32_t i = 0; i < 256; ++i)
            if ((i >= 16 && i <= 239) == (pass == 0))
                byColour.emplace_back(key(original.palette[i]), static_cast<uint8_t>(i));
    std::stable_sort(byColour.begin(), byColour.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    const bool samePlace = decoded.width == original.width && decoded.height == original.height &&
                           original.pixels.size() == decoded.colours.size();
    result.pixels.resize(decoded.colours.size());
    std::vector<uint32_t> missing;
    for (size_t i = 0; i < decoded.colours.size(); ++i) {
        const RgbColour colour = decoded.colours[i];
        // Where the colour has not changed, the pixel keeps its old index even if another entry
        // has the same colour. A pixel of index 250 stays 250 and is not moved to 40, so an
        // untouched picture gets its exact indices back.
        if (samePlace && SameColour(original.palette[original.pixels[i]], colour)) {
            result.pixels[i] = original.pixels[i];
            continue;
        }
        const uint32_t wanted = key(colour);
        const auto found = std::lower_bound(byColour.begin(), byColour.end(), wanted,
                                            [](const auto &entry, uint32_t k) { return entry.first < k; });
        if (found == byColour.end() || found->first != wanted) {
            // The loop goes on after a miss, so the message can count all the missing colours;
            // duplicates are removed before counting.
            missing.push_back(wanted);
            continue;
        }
        result.pixels[i] = found->second;
    }
    if (!missing.empty()) {
        std::sort(missing.begin(), missing.end());
        missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
        return Refuse(error, std::to_string(missing.size()) +
                                 " colour(s) outside the original palette; a truecolour picture may use only "
                                 "the colours of the picture it replaces (or save it as 8-bit indexed)");
    }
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

// Lists the indices among 0-15 and 240-255 that some pixel uses and whose colour is not black.
// Entries no pixel uses are left out, whatever their colour. The result is ascending, as
// DescribeIndices needs.
std::vector<uint8_t> UnstorableColoursInUse(const IndexedPicture &picture)
{
    bool used[256] = {};
    for (const uint8_t index : picture.pixels)
        used[index] = true;
    std::vector<uint8_t> indices;
    for (uint32_t i = 0; i < 256; ++i)
        if (used[i] && (i < 16 || i > 239) && !SameColour(picture.palette[i], RgbColour{}))
            indices.push_back(static_cast<uint8_t>(i));
    return indices;
}

// Shortens runs of neighbouring indices: 3, 4, 5, 9 becomes "3-5, 9". The input must be ascending
// without repeats for runs to be found; an empty list gives an empty string.
std::string DescribeIndices(const std::vector<uint8_t> &indices)
{
    std::string text;
    for (size_t i = 0; i < indices.size();) {
        size_t j = i;
        // The sum is an int, so 255 + 1 is 256 and does not wrap round to 0.
        while (j + 1 < indices.size() && indices[j + 1] == indices[j] + 1)
            ++j;
        if (!text.empty())
            text += ", ";
        text += std::to_string(indices[i]);
        if (j > i)
            text += "-" + std::to_string(indices[j]);
        i = j + 1;
    }
    return text;
}
