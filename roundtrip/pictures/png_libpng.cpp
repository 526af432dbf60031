// PNG through libpng. libpng reports errors by longjmp: the functions that
// call it keep their objects in the caller's frame and only plain values in
// their own.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>

#include "roundtrip/pictures/png_codec.h"

namespace {

struct PngErrors {
    std::string message;
};

void OnError(png_structp png, png_const_charp message)
{
    static_cast<PngErrors *>(png_get_error_ptr(png))->message = message;
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

struct MemoryInput {
    const uint8_t *bytes;
    size_t size;
    size_t offset;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length)
{
    auto *input = static_cast<MemoryInput *>(png_get_io_ptr(png));
    if (length > input->size - input->offset)
        png_error(png, "the file is cut short");
    std::memcpy(out, input->bytes + input->offset, length);
    input->offset += length;
}

// Where WritePng's bytes go, and why they stopped if the sink refused them.
struct SinkOutput {
    const PictureSink *sink;
    std::string refusal;
};

void WriteToSink(png_structp png, png_bytep bytes, png_size_t length)
{
    auto *out = static_cast<SinkOutput *>(png_get_io_ptr(png));
    bool taken = false;
    // No exception may cross libpng's frames; png_error leaves by longjmp,
    // so nothing here may need destroying by then.
    try {
        taken = (*out->sink)(bytes, length, &out->refusal);
    } catch (const std::bad_alloc &) {
        out->refusal = "out of memory";
    } catch (...) {
        out->refusal = "the file's bytes could not be taken";
    }
    if (!taken)
        png_error(png, "the file's bytes were refused");
}

void FlushNothing(png_structp) {}

// The most bytes of one ancillary chunk libpng may hold (a colour profile,
// compressed text): the pixels never come through it.
constexpr png_alloc_size_t kLargestChunk = png_alloc_size_t{8} << 20;

// What ReadPng leaves for its caller: plain values and buffers the caller
// owns, since libpng leaves ReadPng by longjmp.
struct PngRead {
    DecodedPicture picture;
    std::vector<uint8_t> rows;  // one row, or every row of an interlaced picture
    std::vector<png_bytep> rowPointers;
    png_bytep transparency = nullptr;  // alpha of the first transparencyCount palette entries
    int transparencyCount = 0;
    int depth = 8;
    PixelChecks checks;
    std::string refusal;
};

// One decoded row into the picture: indices as they are, colours (RGBA of
// 8 or 16 bits a channel) checked and narrowed to 8 bits.
void TakeRow(PngRead *read, uint32_t y, const uint8_t *row)
{
    DecodedPicture &picture = read->picture;
    const size_t first = size_t{y} * picture.width;
    if (picture.indexed) {
        std::memcpy(picture.indices.data() + first, row, picture.width);
        for (uint32_t x = 0; x < picture.width; ++x)
            if (row[x] < read->transparencyCount)
                CheckAlpha(&read->checks, x, y, read->transparency[row[x]] == 0xFF);
        return;
    }
    for (uint32_t x = 0; x < picture.width; ++x) {
        RgbColour &colour = picture.colours[first + x];
        if (read->depth == 16) {
            const uint8_t *p = row + 8 * size_t{x};
            const uint16_t rgba[4] = {static_cast<uint16_t>(p[0] << 8 | p[1]), static_cast<uint16_t>(p[2] << 8 | p[3]),
                                      static_cast<uint16_t>(p[4] << 8 | p[5]), static_cast<uint16_t>(p[6] << 8 | p[7])};
            CheckWidePixel(&read->checks, x, y, rgba, &colour);
        } else {
            const uint8_t *p = row + 4 * size_t{x};
            colour = RgbColour{p[0], p[1], p[2]};
            CheckAlpha(&read->checks, x, y, p[3] == 0xFF);
        }
    }
}

// The transformations that turn any PNG into one byte an index or RGBA of
// its own depth, and its palette or room for its colours.
void SetUpPixels(png_structp png, png_infop info, int colourType, PngRead *read)
{
    DecodedPicture &picture = read->picture;
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp colours = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &colours, &count) == 0)
            png_error(png, "an indexed picture without a palette");
        picture.indexed = true;
        picture.paletteSize = static_cast<uint32_t>(count);
        for (int i = 0; i < count && i < 256; ++i)
            picture.palette[i] = RgbColour{colours[i].red, colours[i].green, colours[i].blue};
        if (png_get_valid(png, info, PNG_INFO_tRNS))
            png_get_tRNS(png, info, &read->transparency, &read->transparencyCount, nullptr);
        png_set_packing(png);  // indices below 8 bits, one byte each
        picture.indices.resize(size_t{picture.width} * picture.height);
        return;
    }
    const bool transparentColour = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_set_expand(png);  // greyscale below 8 bits to 8, a transparent colour to alpha
    png_set_gray_to_rgb(png);
    if ((colourType & PNG_COLOR_MASK_ALPHA) == 0 && !transparentColour)
        png_set_filler(png, read->depth == 16 ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
    picture.colours.resize(size_t{picture.width} * picture.height);
}

// Decodes into *read; false with errors->message set, or with
// read->refusal set for a picture not accepted.
bool ReadPng(png_structp png, png_infop info, MemoryInput *input, uint64_t maxPixels, PngRead *read)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, input, ReadFromMemory);
    png_set_user_limits(png, kLargestPictureSide, kLargestPictureSide);
    png_set_chunk_malloc_max(png, kLargestChunk);
    png_read_info(png, info);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int colourType = 0;
    int interlace = 0;
    png_get_IHDR(png, info, &width, &height, &read->depth, &colourType, &interlace, nullptr, nullptr);
    read->refusal = PixelLimitRefusal(width, height, maxPixels);
    if (!read->refusal.empty())
        return false;
    read->picture.width = static_cast<uint16_t>(width);
    read->picture.height = static_cast<uint16_t>(height);
    SetUpPixels(png, info, colourType, read);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    if (rowBytes != size_t{width} * (read->picture.indexed ? 1 : read->depth == 16 ? 8 : 4))
        png_error(png, "an unexpected row layout");
    // An interlaced picture fills all its rows over several passes; any
    // other comes one row at a time.
    const uint32_t heldRows = passes > 1 ? height : 1;
    read->rows.resize(rowBytes * heldRows);
    if (passes > 1) {
        read->rowPointers.resize(height);
        for (png_uint_32 y = 0; y < height; ++y)
            read->rowPointers[y] = read->rows.data() + y * rowBytes;
        png_read_image(png, read->rowPointers.data());
        for (png_uint_32 y = 0; y < height; ++y)
            TakeRow(read, y, read->rowPointers[y]);
    } else {
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, read->rows.data(), nullptr);
            TakeRow(read, y, read->rows.data());
        }
    }
    png_read_end(png, nullptr);
    return true;
}

bool WritePng(png_structp png, png_infop info, const IndexedPicture *picture, SinkOutput *output)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, output, WriteToSink, FlushNothing);
    png_set_IHDR(png, info, picture->width, picture->height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    for (int i = 0; i < 256; ++i)
        palette[i] = png_color{picture->palette[i].red, picture->palette[i].green, picture->palette[i].blue};
    png_set_PLTE(png, info, palette, 256);
    // Indices rarely gain from filters; unfiltered rows compress well and fast.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    for (uint32_t y = 0; y < picture->height; ++y)
        png_write_row(png, picture->pixels.data() + size_t{y} * picture->width);
    png_write_end(png, info);
    return true;
}

}  // namespace

bool DecodePng(const std::vector<uint8_t> &file, DecodedPicture *picture, std::string *error, uint64_t maxPixels)
{
    PngErrors errors;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, OnError, OnWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        *error = "out of memory";
        return false;
    }
    MemoryInput input{file.data(), file.size(), 0};
    PngRead read;
    const bool decoded = ReadPng(png, info, &input, maxPixels, &read);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!decoded) {
        *error = !read.refusal.empty() ? read.refusal : "not a readable PNG: " + errors.message;
        return false;
    }
    if (!PixelsTaken(read.checks, error))
        return false;
    *picture = std::move(read.picture);
    return true;
}

bool EncodePngTo(const IndexedPicture &picture, const PictureSink &sink, std::string *error)
{
    PngErrors errors;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, OnError, OnWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        *error = "out of memory";
        return false;
    }
    SinkOutput output{&sink, std::string()};
    const bool written = WritePng(png, info, &picture, &output);
    png_destroy_write_struct(&png, &info);
    if (!written)
        *error = !output.refusal.empty() ? output.refusal : "cannot encode the PNG: " + errors.message;
    return written;
}

bool EncodePng(const IndexedPicture &picture, std::vector<uint8_t> *file, std::string *error)
{
    file->clear();
    return EncodePngTo(
        picture,
        [file](const uint8_t *data, size_t size, std::string *) {
            file->insert(file->end(), data, data + size);
            return true;
        },
        error);
}
