// PNG through libpng. libpng reports errors by longjmp: the functions that
// call it keep their objects in the caller's frame and only plain values in
// their own.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "tools/pictures/png_codec.h"

namespace {

// The handlers reach this object through libpng's error pointer. It lives in the frame of
// DecodePng or EncodePng, outside the function that longjmp returns to, so the message can still
// be read after the jump.
struct PngErrors {
    std::string message;
};

// Copies the text before jumping, since libpng may have built it in a buffer that is gone
// afterwards. libpng does not allow an error handler to return.
void OnError(png_structp png, png_const_charp message)
{
    static_cast<PngErrors *>(png_get_error_ptr(png))->message = message;
    png_longjmp(png, 1);
}

// Warnings do not stop the work. Passing an empty handler, rather than null, keeps libpng from
// printing them to stderr.
void OnWarning(png_structp, png_const_charp) {}

// Read position in a file held by the caller; offset never exceeds size.
struct MemoryInput {
    const uint8_t *bytes;
    size_t size;
    size_t offset;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length)
{
    auto *input = static_cast<MemoryInput *>(png_get_io_ptr(png));
    // Comparing with what is left avoids an overflowing sum: with size 100 and offset 90, a
    // request for 20 fails because 20 > 10. png_error does not return, so the copy is not reached.
    if (length > input->size - input->offset)
        png_error(png, "the file is cut short");
    std::memcpy(out, input->bytes + input->offset, length);
    input->offset += length;
}

void WriteToMemory(png_structp png, png_bytep bytes, png_size_t length)
{
    auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), bytes, bytes + length);
}

// The vector already holds every byte written, so there is nothing to flush.
void FlushNothing(png_structp) {}

// Decodes into *picture and *rows; false with errors->message set, or with
// *refusal set for a kind of picture not accepted.
bool ReadPng(png_structp png, png_infop info, MemoryInput *input, DecodedPicture *picture,
             std::vector<uint8_t> *rows, std::vector<png_bytep> *rowPointers, std::string *refusal)
{
    // A libpng error further down comes back to this point with a nonzero value. refusal is still
    // empty then, which tells DecodePng to use the libpng message instead.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, input, ReadFromMemory);
    png_read_info(png, info);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0;
    int colourType = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colourType, nullptr, nullptr, nullptr);
    // Must come before the sides are narrowed to 16 bits, where 65536 would turn into 0, and
    // before memory is taken for the rows.
    if (width > kLargestPictureSide || height > kLargestPictureSide) {
        *refusal = "a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                   " pixels; at most 65535 in either direction";
        return false;
    }
    if (depth == 16) {
        *refusal = "16 bits per channel; only 8-bit pictures are taken";
        return false;
    }
    const bool indexed = colourType == PNG_COLOR_TYPE_PALETTE;
    // Besides indexed pictures, PNG allows fewer than 8 bits only for greyscale, hence the wording
    // of the message.
    if (!indexed && depth != 8) {
        *refusal = std::to_string(depth) + "-bit greyscale; only 8-bit pictures are taken";
        return false;
    }
    picture->width = static_cast<uint16_t>(width);
    picture->height = static_cast<uint16_t>(height);
    picture->indexed = indexed;
    if (indexed) {
        png_colorp colours = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &colours, &count) == 0)
            png_error(png, "an indexed picture without a palette");
        picture->paletteSize = static_cast<uint32_t>(count);
        // The colours belong to libpng's info structure, which the caller destroys after this
        // function, so they are copied here.
        for (int i = 0; i < count && i < 256; ++i)
            picture->palette[i] = RgbColour{colours[i].red, colours[i].green, colours[i].blue};
        png_set_packing(png);  // indices below 8 bits, one byte each
    } else {
        // These steps turn grey and RGB, with or without alpha, into four bytes per pixel: red,
        // green, blue, alpha. The filler adds 0xFF only where the row has no alpha, so real alpha
        // values survive for the check in DecodePng.
        png_set_gray_to_rgb(png);
        if (png_get_valid(png, info, PNG_INFO_tRNS))
            png_set_tRNS_to_alpha(png);  // a transparent colour counts as transparency
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(png);
    // The transformations take effect on the row size only after this call, so they are all
    // requested before it and the size is asked for after it.
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    // DecodePng relies on this layout: for a width of 10, a row is 10 bytes when indexed and 40
    // otherwise.
    if (rowBytes != size_t{width} * (indexed ? 1 : 4))
        png_error(png, "an unexpected row layout");
    rows->resize(rowBytes * height);
    rowPointers->resize(height);
    // The pointers lead into rows, which must not be resized again until the image has been read.
    for (png_uint_32 y = 0; y < height; ++y)
        (*rowPointers)[y] = rows->data() + y * rowBytes;
    png_read_image(png, rowPointers->data());
    // Reads on to the end chunk, so a file cut off after its pixel data is refused as well.
    png_read_end(png, nullptr);
    return true;
}

bool WritePng(png_structp png, png_infop info, const IndexedPicture *picture, std::vector<uint8_t> *file)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, file, WriteToMemory, FlushNothing);
    png_set_IHDR(png, info, picture->width, picture->height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    for (int i = 0; i < 256; ++i)
        palette[i] = png_color{picture->palette[i].red, picture->palette[i].green, picture->palette[i].blue};
    // libpng copies the palette, so the local array is enough. Header and palette must both be set
    // before png_write_info writes them out.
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

// Works on a local result and moves it out at the end, so *picture is unchanged on each failure.
bool DecodePng(const std::vector<uint8_t> &file, DecodedPicture *picture, std::string *error)
{
    PngErrors errors;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, OnError, OnWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // A null info covers both failures; the destroy call accepts a png that is null.
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        *error = "out of memory";
        return false;
    }
    MemoryInput input{file.data(), file.size(), 0};
    DecodedPicture result;
    std::vector<uint8_t> rows;
    std::vector<png_bytep> rowPointers;
    std::string refusal;
    const bool read = ReadPng(png, info, &input, &result, &rows, &rowPointers, &refusal);
    // ReadPng releases nothing itself, so this one call serves both its success and its failure.
    png_destroy_read_struct(&png, &info, nullptr);
    if (!read) {
        *error = !refusal.empty() ? refusal : "not a readable PNG: " + errors.message;
        return false;
    }
    if (result.indexed) {
        // The rows have no padding, so they already are the index array.
        result.indices = std::move(rows);
    } else {
        const size_t count = size_t{result.width} * result.height;
        result.colours.resize(count);
        for (size_t i = 0; i < count; ++i) {
            const uint8_t *pixel = rows.data() + 4 * i;
            // One pixel that is not fully opaque refuses the whole picture.
            if (pixel[3] != 0xFF) {
                *error = "transparent pixels; an IPF picture has no transparency";
                return false;
            }
            result.colours[i] = RgbColour{pixel[0], pixel[1], pixel[2]};
        }
    }
    *picture = std::move(result);
    return true;
}

bool EncodePng(const IndexedPicture &picture, std::vector<uint8_t> *file, std::string *error)
{
    PngErrors errors;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, OnError, OnWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        *error = "out of memory";
        return false;
    }
    // WriteToMemory appends, so earlier contents would end up in front of the PNG. After a failure
    // the vector may hold part of a file.
    file->clear();
    const bool written = WritePng(png, info, &picture, file);
    png_destroy_write_struct(&png, &info);
    if (!written)
        *error = "cannot encode the PNG: " + errors.message;
    return written;
}
