// BMP files as editors write them: indexed of 1, 4 or 8 bits, uncompressed
// or run-length encoded (RLE8, RLE4), and truecolour of 24 or 32 bits,
// uncompressed or with colour masks of 8 bits each. Every read is bounded
// by the file; the pixels are allocated only once the header's size has
// passed the limit (DecodePictureFile) and, for rows stored as they are,
// only when the file holds them all.
#include <algorithm>

#include "base/byte_order.h"
#include "roundtrip/pictures/bmp_decode.h"
#include "roundtrip/pictures/png_codec.h"

namespace {

constexpr uint64_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kBiAlphaBitfields = 6;

bool Refuse(std::string *error, const std::string &message)
{
    *error = message;
    return false;
}

// ReadHeader fills this; once it returns true, width and height lie from 1 to 65535. The masks
// stay zero unless the compression is one of the two bitfields kinds.
struct BmpHeader {
    uint32_t pixelOffset = 0;
    uint32_t headerSize = 0;
    int64_t width = 0;
    int64_t height = 0;  // rows, whichever way they are stored
    bool topDown = false;
    uint32_t bits = 0;
    uint32_t compression = 0;
    uint32_t coloursUsed = 0;
    uint32_t masks[4] = {};  // red, green, blue, alpha
};

// Checks the length before each group of reads: first the 18 bytes up to and including the
// header's size field, then the whole header, then any masks. Bit depth and plane count are left
// to DecodeBmpFile, the meaning of the compression to the two decoders.
bool ReadHeader(const std::vector<uint8_t> &file, BmpHeader *header, std::string *error)
{
    if (file.size() < kFileHeaderSize + 4)
        return Refuse(error, "the BMP is cut short in its headers");
    const uint8_t *bytes = file.data();
    header->pixelOffset = LoadU32(bytes + 10);
    header->headerSize = LoadU32(bytes + kFileHeaderSize);
    if (header->headerSize < kInfoHeaderSize || header->headerSize > 4096)
        return Refuse(error, "a BMP with a header of " + std::to_string(header->headerSize) +
                                 " bytes; only Windows BMP headers (40 bytes or more) are taken");
    if (file.size() < kFileHeaderSize + header->headerSize)
        return Refuse(error, "the BMP is cut short in its headers");
    const uint8_t *info = bytes + kFileHeaderSize;
    header->width = static_cast<int32_t>(LoadU32(info + 4));
    // Widened to 64 bits before the sign is dropped, since the lowest 32-bit value has no positive
    // counterpart in 32 bits. A negative height means the top row is stored first: -10 gives 10
    // rows with topDown set.
    const int64_t signedHeight = static_cast<int32_t>(LoadU32(info + 8));
    header->topDown = signedHeight < 0;
    header->height = signedHeight < 0 ? -signedHeight : signedHeight;
    header->bits = LoadU16(info + 14);
    header->compression = LoadU32(info + 16);
    header->coloursUsed = LoadU32(info + 32);
    if (header->width <= 0 || header->height == 0 || header->width > kLargestPictureSide ||
        header->height > kLargestPictureSide)
        return Refuse(error, "a BMP of " + std::to_string(header->width) + " x " + std::to_string(signedHeight) +
                                 " pixels; from 1 to 65535 in either direction");
    // Masks inside a larger header, or after the 40-byte one.
    const bool masked = header->compression == kBiBitfields || header->compression == kBiAlphaBitfields;
    if (masked) {
        // A 52-byte header has room for (52 - 40) / 4 = 3 masks and a 56-byte one for 4; longer
        // headers are capped at 4. After a 40-byte header the masks are extra bytes, so their
        // extent needs the check below: three of them need a file of at least 14 + 40 + 12 = 66
        // bytes.
        const uint32_t count = header->headerSize > kInfoHeaderSize
                                   ? std::min<uint32_t>(4, (header->headerSize - kInfoHeaderSize) / 4)
                                   : header->compression == kBiAlphaBitfields ? 4 : 3;
        if (file.size() < kFileHeaderSize + kInfoHeaderSize + 4 * count)
            return Refuse(error, "the BMP is cut short in its colour masks");
        for (uint32_t i = 0; i < count; ++i)
            header->masks[i] = LoadU32(info + kInfoHeaderSize + 4 * i);
    }
    return true;
}

// Bytes from one stored row to the next, rounded up to a multiple of 4. Three pixels of 24 bits
// are 72 bits, and (72 + 31) / 32 * 4 gives 12 bytes, 3 of them padding.
uint64_t RowStride(uint64_t width, uint32_t bits) { return (width * bits + 31) / 32 * 4; }

// The palette after the header (and the masks of a 40-byte header).
bool ReadPalette(const std::vector<uint8_t> &file, const BmpHeader &header, DecodedPicture *picture,
                 std::string *error)
{
    // Called for 1, 4 or 8 bits, so this is 2, 16 or 256 and bounds the writes to the palette
    // below.
    const uint64_t most = uint64_t{1} << header.bits;
    if (header.coloursUsed > most)
        return Refuse(error, "a " + std::to_string(header.bits) + "-bit BMP claiming " +
                                 std::to_string(header.coloursUsed) + " palette colours");
    // A count of 0 in the header stands for the full palette of that bit depth.
    const uint64_t count = header.coloursUsed == 0 ? most : header.coloursUsed;
    const uint64_t start = kFileHeaderSize + header.headerSize;
    if (start + 4 * count > file.size())
        return Refuse(error, "the BMP is cut short in its palette");
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t *quad = file.data() + start + 4 * i;
        // A palette entry is stored as blue, green, red and an unused byte.
        picture->palette[i] = RgbColour{quad[2], quad[1], quad[0]};
    }
    picture->paletteSize = static_cast<uint32_t>(count);
    return true;
}

// Run-length encoded rows (bottom-up): runs of one index (RLE4: two
// alternating ones), literal runs, line ends and jumps; skipped pixels
// take index 0.
bool DecodeRunLengths(const std::vector<uint8_t> &file, const BmpHeader &header, DecodedPicture *picture,
                      std::string *error)
{
    const bool four = header.compression == kBiRle4;
    const uint64_t width = static_cast<uint64_t>(header.width);
    const uint64_t height = static_cast<uint64_t>(header.height);
    uint64_t x = 0;
    uint64_t row = 0;  // from the bottom
    size_t at = header.pixelOffset;
    // Every pixel write goes through here, and a position outside the picture is refused. That is
    // what lets the line ends and jumps below move x and row without checking x themselves. Rows
    // count from the bottom while indices holds the top row first, hence the flip.
    auto put = [&](uint8_t index) {
        if (x >= width || row >= height)
            return false;
        picture->indices[(height - 1 - row) * width + x++] = index;
        return true;
    };
    const std::string damaged = "the BMP's run-length encoded pixels are damaged or cut short";
    while (true) {
        if (at + 2 > file.size())
            return Refuse(error, damaged);
        const uint8_t count = file[at];
        const uint8_t value = file[at + 1];
        at += 2;
        // A nonzero count is a run. The bytes 05 3A give five pixels of index 3A in RLE8, and the
        // indices 3, A, 3, A, 3 in RLE4, high half first.
        if (count != 0) {
            for (uint32_t i = 0; i < count; ++i)
                if (!put(four ? static_cast<uint8_t>(i % 2 == 0 ? value >> 4 : value & 0x0F) : value))
                    return Refuse(error, damaged);
        } else if (value == 0) {
            x = 0;
            ++row;
        } else if (value == 1) {
            // The end marker may come early; pixels not reached keep the 0 that DecodeIndexed
            // filled in.
            return true;
        } else if (value == 2) {
            if (at + 2 > file.size())
                return Refuse(error, damaged);
            // The jump is relative to the current position and goes right and up. An x past the
            // row's end is refused only if a pixel is then written there; a line end sets it back
            // to 0.
            x += file[at];
            row += file[at + 1];
            at += 2;
        } else {
            // A literal run gives its length in pixels, not bytes: 5 pixels take 3 bytes in RLE4
            // and 5 in RLE8. Either way an odd byte count is followed by one byte of padding,
            // which the step at the end of this branch skips. If that padding lies past the end of
            // the file, the length check at the top of the loop refuses the next read.
            const size_t bytes = four ? (value + 1) / 2 : value;
            if (at + bytes > file.size())
                return Refuse(error, damaged);
            for (uint32_t i = 0; i < value; ++i) {
                const uint8_t byte = file[at + (four ? i / 2 : i)];
                if (!put(four ? static_cast<uint8_t>(i % 2 == 0 ? byte >> 4 : byte & 0x0F) : byte))
                    return Refuse(error, damaged);
            }
            at += (bytes + 1) & ~size_t{1};  // literal runs end on a 16-bit boundary
        }
        // row may equal height, because a line end after the last row can still be followed by the
        // end marker. Anything beyond that is damage, and stopping here also keeps row from
        // growing on through a long file.
        if (row > height)
            return Refuse(error, damaged);
    }
}

bool DecodeIndexed(const std::vector<uint8_t> &file, const BmpHeader &header, DecodedPicture *picture,
                   std::string *error)
{
    // Each run-length kind belongs to one bit depth, so RLE8 with 4 bits or RLE4 with 8 bits is
    // refused along with other compressions.
    const bool runs = (header.compression == kBiRle8 && header.bits == 8) ||
                      (header.compression == kBiRle4 && header.bits == 4);
    if (header.compression != kBiRgb && !runs)
        return Refuse(error, "a " + std::to_string(header.bits) + "-bit BMP of compression " +
                                 std::to_string(header.compression) + "; only uncompressed, RLE8 or RLE4 ones are taken");
    if (runs && header.topDown)
        return Refuse(error, "a run-length encoded BMP stored top row first, which BMP does not allow");
    if (!ReadPalette(file, header, picture, error))
        return false;
    const uint64_t width = static_cast<uint64_t>(header.width);
    const uint64_t height = static_cast<uint64_t>(header.height);
    const uint64_t stride = RowStride(width, header.bits);
    // Rows stored as they are have a size known beforehand, so a short file is refused before the
    // indices are allocated. The length of encoded rows is not known until they are decoded, so
    // DecodeRunLengths checks each read instead.
    if (!runs && uint64_t{header.pixelOffset} + stride * height > file.size())
        return Refuse(error, "the BMP is cut short in its pixel rows");
    picture->indexed = true;
    picture->indices.assign(width * height, 0);
    if (runs)
        return DecodeRunLengths(file, header, picture, error);
    const uint32_t bits = header.bits;
    for (uint64_t y = 0; y < height; ++y) {
        // Turns the output row into the stored one: of 10 bottom-up rows, output row 0 is stored
        // row 9.
        const uint64_t storedRow = header.topDown ? y : height - 1 - y;
        const uint8_t *row = file.data() + header.pixelOffset + storedRow * stride;
        for (uint64_t x = 0; x < width; ++x) {
            const uint64_t bit = x * bits;
            // The leftmost pixel sits in the highest bits of its byte. With 4 bits, pixel 2 starts
            // at bit 8 and takes byte 1 shifted down by 4, while pixel 3 starts at bit 12 and
            // takes the same byte with no shift.
            picture->indices[y * width + x] =
                static_cast<uint8_t>((row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1));
        }
    }
    return true;
}

// A mask of 8 contiguous bits: its shift; -1 otherwise.
int EightBitShift(uint32_t mask)
{
    // Accepts just the four masks that cover one whole byte: FF00 gives 8, while 7E0 or FF0 gives
    // -1. The pixel loop can then take a colour with a shift and a cast to a byte, with no
    // scaling.
    for (int shift = 0; shift <= 24; shift += 8)
        if (mask == uint32_t{0xFF} << shift)
            return shift;
    return -1;
}

bool DecodeTruecolour(const std::vector<uint8_t> &file, const BmpHeader &header, DecodedPicture *picture,
                      std::string *error)
{
    int shifts[4] = {16, 8, 0, -1};  // BI_RGB: blue, green, red and a byte that is not a colour
    if (header.compression == kBiBitfields || header.compression == kBiAlphaBitfields) {
        // A missing alpha mask is allowed and turns the alpha check off; a missing colour mask
        // gives -1 and is refused below.
        for (int i = 0; i < 4; ++i)
            shifts[i] = header.masks[i] == 0 && i == 3 ? -1 : EightBitShift(header.masks[i]);
        if (header.bits != 32 || shifts[0] < 0 || shifts[1] < 0 || shifts[2] < 0 || (header.masks[3] != 0 && shifts[3] < 0))
            return Refuse(error, "a " + std::to_string(header.bits) +
                                     "-bit BMP with colour masks other than 8 bits a colour; save it as 24-bit");
    } else if (header.compression != kBiRgb) {
        return Refuse(error, "a compressed " + std::to_string(header.bits) + "-bit BMP; only uncompressed ones are taken");
    }
    const uint64_t width = static_cast<uint64_t>(header.width);
    const uint64_t height = static_cast<uint64_t>(header.height);
    const uint64_t stride = RowStride(width, header.bits);
    if (uint64_t{header.pixelOffset} + stride * height > file.size())
        return Refuse(error, "the BMP is cut short in its pixel rows");
    const uint32_t pixelBytes = header.bits / 8;
    picture->colours.resize(width * height);
    PixelChecks checks;
    bool anyAlpha = false;
    for (uint64_t y = 0; y < height; ++y) {
        const uint64_t storedRow = header.topDown ? y : height - 1 - y;
        const uint8_t *pixel = file.data() + header.pixelOffset + storedRow * stride;
        for (uint64_t x = 0; x < width; ++x, pixel += pixelBytes) {
            // A 24-bit pixel is put together from its three bytes, since a 4-byte load at the last
            // pixel could read past the end of the file.
            const uint32_t value = pixelBytes == 4 ? LoadU32(pixel) : uint32_t{pixel[0]} | pixel[1] << 8 | pixel[2] << 16;
            picture->colours[y * width + x] = RgbColour{static_cast<uint8_t>(value >> shifts[0]),
                                                        static_cast<uint8_t>(value >> shifts[1]),
                                                        static_cast<uint8_t>(value >> shifts[2])};
            // Whether the alpha channel counts is known only after the last pixel, so the checks
            // are gathered along the way and consulted at the end. Pixels of alpha 0 are noted as
            // not opaque from the start, in case a later one turns out to be nonzero.
            if (shifts[3] >= 0) {
                const auto alpha = static_cast<uint8_t>(value >> shifts[3]);
                anyAlpha = anyAlpha || alpha != 0;
                CheckAlpha(&checks, static_cast<uint32_t>(x), static_cast<uint32_t>(y), alpha == 0xFF);
            }
        }
    }
    // An alpha channel of zeros everywhere is one nobody filled in.
    return !anyAlpha || PixelsTaken(checks, error);
}

}  // namespace

// Decodes into a local result and moves it out at the end, so a refused file leaves *picture as it
// was.
bool DecodeBmpFile(const std::vector<uint8_t> &file, DecodedPicture *picture, std::string *error)
{
    BmpHeader header;
    if (!ReadHeader(file, &header, error))
        return false;
    DecodedPicture result;
    // ReadHeader has held both sides to 65535, so the narrowing loses nothing.
    result.width = static_cast<uint16_t>(header.width);
    result.height = static_cast<uint16_t>(header.height);
    const bool planesOk = LoadU16(file.data() + kFileHeaderSize + 12) == 1;
    if (!planesOk)
        return Refuse(error, "a BMP with other than one plane");
    bool decoded = false;
    if (header.bits == 1 || header.bits == 4 || header.bits == 8)
        decoded = DecodeIndexed(file, header, &result, error);
    else if (header.bits == 24 || header.bits == 32)
        decoded = DecodeTruecolour(file, header, &result, error);
    else
        return Refuse(error, "a " + std::to_string(header.bits) +
                                 "-bit BMP; only 1-, 4- and 8-bit indexed and 24- and 32-bit ones are taken");
    if (!decoded)
        return false;
    *picture = std::move(result);
    return true;
}
