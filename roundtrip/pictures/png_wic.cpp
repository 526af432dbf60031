// PNG through the Windows Imaging Component. COM is started on each thread
// that first needs it, for the thread's life.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include <cstdio>
#include <cstring>

#include "roundtrip/pictures/png_codec.h"

namespace {

// A COM interface pointer that releases itself.
template <typename T>
class ComPointer {
public:
    ComPointer() = default;
    ~ComPointer()
    {
        if (pointer_ != nullptr)
            pointer_->Release();
    }
    ComPointer(const ComPointer &) = delete;
    ComPointer &operator=(const ComPointer &) = delete;
    // Hands a COM call the place to store its result. It does not release a pointer already held,
    // so each holder is filled once, while it is still empty.
    T **Out() { return &pointer_; }
    T *operator->() const { return pointer_; }
    T *Get() const { return pointer_; }

private:
    // One owned reference, or null until a call fills it through Out(). Copying is deleted because
    // two holders of one pointer would release it twice.
    T *pointer_ = nullptr;
};

// The factory for this thread, COM started first.
bool Factory(ComPointer<IWICImagingFactory> *factory, std::string *error)
{
    // Set only after COM has started, so a thread on which starting failed tries again at the next
    // call.
    static thread_local bool started = false;
    if (!started) {
        const HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // RPC_E_CHANGED_MODE means that the thread already runs COM under another threading model.
        // COM is usable then, so this counts as started.
        if (FAILED(result) && result != RPC_E_CHANGED_MODE) {
            *error = "cannot start COM for the imaging component";
            return false;
        }
        started = true;
    }
    // Only the start of COM is remembered; each call creates a new factory, which the caller's
    // holder releases.
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void **>(factory->Out())))) {
        *error = "the system's imaging component (windowscodecs) is not available";
        return false;
    }
    return true;
}

std::string Failed(const char *step, HRESULT result)
{
    char code[16];
    // An HRESULT takes ten characters here, such as 0x88982F50, which with the terminating zero
    // fits in the 16 of code.
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    return std::string("not a readable PNG: ") + step + " failed (" + code + ")";
}

// Returns the bits of one index, or 0 for a format that is not indexed; DecodePng uses the 0 to go
// on to the next family of formats.
int IndexedBits(const GUID &format)
{
    if (format == GUID_WICPixelFormat1bppIndexed)
        return 1;
    if (format == GUID_WICPixelFormat2bppIndexed)
        return 2;
    if (format == GUID_WICPixelFormat4bppIndexed)
        return 4;
    if (format == GUID_WICPixelFormat8bppIndexed)
        return 8;
    return 0;
}

// The formats of 8 bits a channel that the converter turns into BGRA.
bool IsEightBitTruecolour(const GUID &format)
{
    // The premultiplied format can be listed with the others: at full alpha premultiplied colours
    // equal plain ones, and a pixel with less alpha is counted by CheckAlpha and the picture
    // refused.
    return format == GUID_WICPixelFormat24bppBGR || format == GUID_WICPixelFormat24bppRGB ||
           format == GUID_WICPixelFormat32bppBGR || format == GUID_WICPixelFormat32bppBGRA ||
           format == GUID_WICPixelFormat32bppRGBA || format == GUID_WICPixelFormat32bppPBGRA;
}

// Returns the bits of one grey value, or 0 when the format is not greyscale, in the manner of
// IndexedBits.
int GreyBits(const GUID &format)
{
    if (format == GUID_WICPixelFormatBlackWhite)
        return 1;
    if (format == GUID_WICPixelFormat2bppGray)
        return 2;
    if (format == GUID_WICPixelFormat4bppGray)
        return 4;
    if (format == GUID_WICPixelFormat8bppGray)
        return 8;
    if (format == GUID_WICPixelFormat16bppGray)
        return 16;
    return 0;
}

// Where red, green, blue and alpha lie in a pixel of 16 bits a channel
// (little-endian, as the imaging component keeps them); alpha -1: none.
struct WideLayout {
    // The number of 16-bit values in a pixel. The positions below count in such values, not in
    // bytes.
    int channels = 0;
    int red = 0;
    int green = 1;
    int blue = 2;
    int alpha = -1;
};

// Fills *layout and returns true for the formats of three or four 16-bit channels; otherwise
// *layout is left as it was. Premultiplied RGBA shares the plain layout, since only fully opaque
// pixels are accepted.
bool WideLayoutOf(const GUID &format, WideLayout *layout)
{
    if (format == GUID_WICPixelFormat48bppRGB)
        *layout = WideLayout{3, 0, 1, 2, -1};
    else if (format == GUID_WICPixelFormat48bppBGR)
        *layout = WideLayout{3, 2, 1, 0, -1};
    else if (format == GUID_WICPixelFormat64bppRGBA || format == GUID_WICPixelFormat64bppPRGBA)
        *layout = WideLayout{4, 0, 1, 2, 3};
    else if (format == GUID_WICPixelFormat64bppBGRA)
        *layout = WideLayout{4, 2, 1, 0, 3};
    else
        return false;
    return true;
}

HRESULT CopyAllPixels(IWICBitmapSource *source, UINT stride, UINT height, std::vector<uint8_t> *pixels)
{
    // The rows are packed without padding beyond the stride that the caller worked out. The
    // product is taken in size_t so that it does not wrap at 32 bits where size_t is wider.
    pixels->resize(size_t{stride} * height);
    // The null rectangle asks for the whole picture.
    return source->CopyPixels(nullptr, stride, static_cast<UINT>(pixels->size()), pixels->data());
}

// Greyscale of 1 to 16 bits, each value widened to 8 bits as libpng does.
HRESULT ReadGrey(IWICBitmapSource *frame, int bits, DecodedPicture *picture, PixelChecks *checks)
{
    const UINT width = picture->width;
    // Bits are rounded up to whole bytes: 5 pixels of 2 bits are 10 bits, and (10 + 7) / 8 gives 2
    // bytes.
    const UINT stride = (width * bits + 7) / 8;
    std::vector<uint8_t> packed;
    const HRESULT result = CopyAllPixels(frame, stride, picture->height, &packed);
    if (FAILED(result))
        return result;
    picture->colours.resize(size_t{width} * picture->height);
    for (UINT y = 0; y < picture->height; ++y) {
        const uint8_t *row = packed.data() + size_t{y} * stride;
        for (UINT x = 0; x < width; ++x) {
            RgbColour &colour = picture->colours[size_t{y} * width + x];
            if (bits == 16) {
                const uint16_t grey = static_cast<uint16_t>(row[2 * x] | row[2 * x + 1] << 8);
                // The grey value stands for all three colours with full alpha, so CheckWidePixel
                // can refuse the pixel only for not being an 8-bit value times 257.
                const uint16_t rgba[4] = {grey, grey, grey, 0xFFFF};
                CheckWidePixel(checks, x, y, rgba, &colour);
                continue;
            }
            const UINT bit = x * bits;
            // The leftmost pixel lies in the highest bits of a byte. With 2 bits and x = 5, bit is
            // 10: byte 1 is shifted right by 8 - 2 - 2 = 4 and masked with 3.
            const UINT value = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
            // Stretches the value to the full range: of 2 bits, 2 becomes 2 * 255 / 3 = 170; of 4
            // bits, 7 becomes 119. The division leaves no remainder, because 1, 3, 15 and 255 all
            // divide 255.
            const auto grey = static_cast<uint8_t>(value * 255 / ((1u << bits) - 1));
            colour = RgbColour{grey, grey, grey};
        }
    }
    return S_OK;
}

HRESULT ReadWide(IWICBitmapSource *frame, const WideLayout &layout, DecodedPicture *picture, PixelChecks *checks)
{
    const UINT width = picture->width;
    // Two bytes a channel, so 6 or 8 bytes a pixel.
    const UINT stride = width * 2 * layout.channels;
    std::vector<uint8_t> pixels;
    const HRESULT result = CopyAllPixels(frame, stride, picture->height, &pixels);
    if (FAILED(result))
        return result;
    picture->colours.resize(size_t{width} * picture->height);
    for (UINT y = 0; y < picture->height; ++y) {
        for (UINT x = 0; x < width; ++x) {
            const uint8_t *p = pixels.data() + size_t{y} * stride + size_t{x} * 2 * layout.channels;
            const auto channel = [p](int c) { return static_cast<uint16_t>(p[2 * c] | p[2 * c + 1] << 8); };
            // A format without alpha counts as opaque; its layout holds -1, which must not reach
            // channel() as a position.
            const uint16_t rgba[4] = {channel(layout.red), channel(layout.green), channel(layout.blue),
                                      layout.alpha < 0 ? uint16_t{0xFFFF} : channel(layout.alpha)};
            CheckWidePixel(checks, x, y, rgba, &picture->colours[size_t{y} * width + x]);
        }
    }
    return S_OK;
}

HRESULT ReadIndexed(IWICImagingFactory *factory, IWICBitmapFrameDecode *frame, int bits, DecodedPicture *picture,
                    PixelChecks *checks)
{
    ComPointer<IWICPalette> palette;
    // Zeroed, so entries beyond those the palette has read as alpha 0; the test of value against
    // count below keeps them out of the alpha check.
    WICColor colours[256] = {};
    UINT count = 0;
    HRESULT result = factory->CreatePalette(palette.Out());
    if (SUCCEEDED(result))
        result = frame->CopyPalette(palette.Get());
    // At most 256 colours are asked for and count receives how many were given, so the loop over
    // count stays within both colour arrays.
    if (SUCCEEDED(result))
        result = palette->GetColors(256, colours, &count);
    const UINT width = picture->width;
    const UINT stride = (width * bits + 7) / 8;
    std::vector<uint8_t> packed;
    if (SUCCEEDED(result))
        result = CopyAllPixels(frame, stride, picture->height, &packed);
    if (FAILED(result))
        return result;
    picture->indexed = true;
    picture->paletteSize = count;
    // A WICColor is 0xAARRGGBB, and each cast keeps the lowest byte: 0xFF102030 shifted right by
    // 16 is 0xFF10, which gives red 0x10.
    for (UINT i = 0; i < count; ++i)
        picture->palette[i] = RgbColour{static_cast<uint8_t>(colours[i] >> 16), static_cast<uint8_t>(colours[i] >> 8),
                                        static_cast<uint8_t>(colours[i])};
    picture->indices.resize(size_t{width} * picture->height);
    for (UINT y = 0; y < picture->height; ++y) {
        const uint8_t *row = packed.data() + size_t{y} * stride;
        for (UINT x = 0; x < width; ++x) {
            const UINT bit = x * bits;
            // Indices are packed from the high bits down, as grey values are, but are not
            // stretched: they are positions in the palette. With 4 bits and x = 3, bit is 12, so
            // this takes the low half of byte 1.
            const auto value = static_cast<uint8_t>((row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1));
            picture->indices[size_t{y} * width + x] = value;
            // An index past the palette's end has no alpha to check and is kept as it is. Checked
            // against the zeroed entry, it would count as transparent.
            if (value < count)
                CheckAlpha(checks, x, y, (colours[value] >> 24) == 0xFF);
        }
    }
    return S_OK;
}

HRESULT ReadEightBit(IWICImagingFactory *factory, IWICBitmapFrameDecode *frame, DecodedPicture *picture,
                     PixelChecks *checks)
{
    ComPointer<IWICFormatConverter> converter;
    HRESULT result = factory->CreateFormatConverter(converter.Out());
    // Brings every 8-bit layout to one byte order, so that one loop can read them all. The
    // conversion runs when the pixels are copied from the converter, which takes the frame's place
    // as their source.
    if (SUCCEEDED(result))
        result = converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                       WICBitmapPaletteTypeCustom);
    const UINT width = picture->width;
    std::vector<uint8_t> pixels;
    if (SUCCEEDED(result))
        result = CopyAllPixels(converter.Get(), width * 4, picture->height, &pixels);
    if (FAILED(result))
        return result;
    picture->colours.resize(size_t{width} * picture->height);
    for (size_t i = 0; i < picture->colours.size(); ++i) {
        const uint8_t *pixel = pixels.data() + 4 * i;
        // The place is worked out from the running number: with a width of 10, i = 23 is x = 3, y
        // = 2. DecodePng has already refused a width of 0, which would divide by zero here.
        CheckAlpha(checks, static_cast<uint32_t>(i % width), static_cast<uint32_t>(i / width), pixel[3] == 0xFF);
        // The converter gives blue first, so the bytes are taken in reverse.
        picture->colours[i] = RgbColour{pixel[2], pixel[1], pixel[0]};
    }
    return S_OK;
}

// The first frame of a PNG in memory, with what keeps it alive.
struct PngFrame {
    // Members are released in reverse order: the frame, then the decoder that made it, then the
    // stream it reads from.
    ComPointer<IWICStream> stream;
    ComPointer<IWICBitmapDecoder> decoder;
    ComPointer<IWICBitmapFrameDecode> frame;
    UINT width = 0;
    UINT height = 0;
    GUID format{};
};

bool OpenFrame(IWICImagingFactory *factory, const std::vector<uint8_t> &file, PngFrame *png, std::string *error)
{
    HRESULT result = factory->CreateStream(png->stream.Out());
    // The stream reads the caller's bytes in place and does not copy them, so file must outlive
    // *png. The const_cast only suits the signature; decoding does not write to them.
    if (SUCCEEDED(result))
        result = png->stream->InitializeFromMemory(const_cast<BYTE *>(file.data()), static_cast<DWORD>(file.size()));
    if (FAILED(result)) {
        *error = Failed("opening the stream", result);
        return false;
    }
    result = factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, png->decoder.Out());
    // Each step needs what the one before it produced, so the first failure skips the rest and its
    // code is the one reported.
    if (SUCCEEDED(result))
        result = png->decoder->Initialize(png->stream.Get(), WICDecodeMetadataCacheOnDemand);
    if (SUCCEEDED(result))
        result = png->decoder->GetFrame(0, png->frame.Out());
    if (SUCCEEDED(result))
        result = png->frame->GetSize(&png->width, &png->height);
    if (SUCCEEDED(result))
        result = png->frame->GetPixelFormat(&png->format);
    if (FAILED(result)) {
        *error = Failed("reading its header", result);
        return false;
    }
    return true;
}

}  // namespace

// Opens the frame, checks its size, then lets the pixel format choose one reader. The result is
// built in a local picture and moved out at the end, so *picture is unchanged on every failure.
bool DecodePng(const std::vector<uint8_t> &file, DecodedPicture *picture, std::string *error, uint64_t maxPixels)
{
    ComPointer<IWICImagingFactory> factory;
    PngFrame png;
    if (!Factory(&factory, error) || !OpenFrame(factory.Get(), file, &png, error))
        return false;
    const UINT width = png.width;
    const UINT height = png.height;
    const GUID format = png.format;
    // Besides giving the limit, this makes the casts to 16 bits below lossless and keeps zero
    // sizes from the readers.
    if (width > kLargestPictureSide || height > kLargestPictureSide || width == 0 || height == 0) {
        *error = "a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                 " pixels; at most 65535 in either direction";
        return false;
    }
    *error = PixelLimitRefusal(width, height, maxPixels);
    // PixelLimitRefusal's answer also serves as the flag: an empty text means that the picture is
    // within the limit.
    if (!error->empty())
        return false;
    DecodedPicture decoded;
    decoded.width = static_cast<uint16_t>(width);
    decoded.height = static_cast<uint16_t>(height);
    PixelChecks checks;
    WideLayout wide;
    IWICBitmapFrameDecode *frame = png.frame.Get();
    HRESULT result = S_OK;
    // No format belongs to two of these families, so the order of the tests does not affect the
    // result. A return of 0 means that the format is of another family.
    if (IndexedBits(format) != 0)
        result = ReadIndexed(factory.Get(), frame, IndexedBits(format), &decoded, &checks);
    else if (GreyBits(format) != 0)
        result = ReadGrey(frame, GreyBits(format), &decoded, &checks);
    else if (WideLayoutOf(format, &wide))
        result = ReadWide(frame, wide, &decoded, &checks);
    else if (IsEightBitTruecolour(format))
        result = ReadEightBit(factory.Get(), frame, &decoded, &checks);
    else {
        *error = "a kind of PNG picture that is not taken (only indexed, greyscale, RGB or RGBA)";
        return false;
    }
    if (FAILED(result)) {
        *error = Failed("reading its pixels", result);
        return false;
    }
    // The readers only count unacceptable pixels and carry on, so the message can speak for the
    // whole picture; the refusal comes here, once all are read.
    if (!PixelsTaken(checks, error))
        return false;
    *picture = std::move(decoded);
    return true;
}

namespace {

std::string EncodeFailure(HRESULT result)
{
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    return std::string("cannot encode the PNG (") + code + ")";
}

// A new PNG encoder over stream, with one frame of the picture's size in
// 8-bit indices.
HRESULT StartIndexedFrame(IWICImagingFactory *factory, IStream *stream, const IndexedPicture &picture,
                          ComPointer<IWICBitmapEncoder> *encoder, ComPointer<IWICBitmapFrameEncode> *frame)
{
    HRESULT result = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder->Out());
    if (SUCCEEDED(result))
        result = (*encoder)->Initialize(stream, WICBitmapEncoderNoCache);
    ComPointer<IPropertyBag2> options;
    if (SUCCEEDED(result))
        result = (*encoder)->CreateNewFrame(frame->Out(), options.Out());
    // The options are passed on as the encoder made them, which leaves its default settings in
    // force.
    if (SUCCEEDED(result))
        result = (*frame)->Initialize(options.Get());
    if (SUCCEEDED(result))
        result = (*frame)->SetSize(picture.width, picture.height);
    // SetPixelFormat also writes to this variable: it puts there the format that the encoder will
    // really use, which may differ from the one asked for. A success code alone therefore does not
    // show that the indices are kept.
    WICPixelFormatGUID format = GUID_WICPixelFormat8bppIndexed;
    if (SUCCEEDED(result))
        result = (*frame)->SetPixelFormat(&format);
    if (SUCCEEDED(result) && format != GUID_WICPixelFormat8bppIndexed)
        result = E_FAIL;  // the encoder would not keep the indices
    return result;
}

// The picture's 256 colours as the frame's palette, held in *palette.
HRESULT SetFramePalette(IWICImagingFactory *factory, IWICBitmapFrameEncode *frame, const IndexedPicture &picture,
                        ComPointer<IWICPalette> *palette)
{
    WICColor colours[256];
    // Every entry gets full alpha: red 0x10, green 0x20 and blue 0x30 become 0xFF102030. DecodePng
    // refuses pixels whose palette entry has less.
    for (int i = 0; i < 256; ++i)
        colours[i] = 0xFF000000u | (WICColor{picture.palette[i].red} << 16) | (WICColor{picture.palette[i].green} << 8) |
                     picture.palette[i].blue;
    HRESULT result = factory->CreatePalette(palette->Out());
    if (SUCCEEDED(result))
        result = (*palette)->InitializeCustom(colours, 256);
    if (SUCCEEDED(result))
        result = frame->SetPalette(palette->Get());
    return result;
}

// The bytes an encoder wrote into a stream on global memory.
bool CopyStream(IStream *stream, std::vector<uint8_t> *file, std::string *error)
{
    // The stream keeps ownership of this memory, so it is not freed here, and the bytes must be
    // copied out while the stream lives.
    HGLOBAL memory = nullptr;
    HRESULT result = GetHGlobalFromStream(stream, &memory);
    STATSTG status{};
    // The length comes from the stream because the memory block can be larger than what was
    // written to it.
    if (SUCCEEDED(result))
        result = stream->Stat(&status, STATFLAG_NONAME);
    if (FAILED(result)) {
        *error = EncodeFailure(result);
        return false;
    }
    const auto size = static_cast<size_t>(status.cbSize.QuadPart);
    // The handle gives no address until it is locked; the pointer holds only up to GlobalUnlock,
    // so the copy is made between the two.
    const auto *bytes = static_cast<const uint8_t *>(GlobalLock(memory));
    if (bytes == nullptr) {
        *error = "cannot encode the PNG: its memory cannot be read";
        return false;
    }
    file->assign(bytes, bytes + size);
    GlobalUnlock(memory);
    return true;
}

}  // namespace

// Sets up the stream, the frame and its palette, then writes all rows in one call and commits.
// Each step runs only if those before it succeeded, and *file is assigned only at the end, by
// CopyStream.
bool EncodePng(const IndexedPicture &picture, std::vector<uint8_t> *file, std::string *error)
{
    ComPointer<IWICImagingFactory> factory;
    if (!Factory(&factory, error))
        return false;
    // Declared before the encoder and the frame, so that it is released after them.
    ComPointer<IStream> stream;
    ComPointer<IWICBitmapEncoder> encoder;
    ComPointer<IWICBitmapFrameEncode> frame;
    ComPointer<IWICPalette> palette;
    // The null handle makes the stream allocate its own memory, and TRUE frees that memory with
    // the stream's last release.
    HRESULT result = CreateStreamOnHGlobal(nullptr, TRUE, stream.Out());
    if (SUCCEEDED(result))
        result = StartIndexedFrame(factory.Get(), stream.Get(), picture, &encoder, &frame);
    if (SUCCEEDED(result))
        result = SetFramePalette(factory.Get(), frame.Get(), picture, &palette);
    // An index is one byte, so the stride is the width itself, and picture.pixels must hold width
    // * height of them.
    if (SUCCEEDED(result))
        result = frame->WritePixels(picture.height, picture.width, static_cast<UINT>(picture.pixels.size()),
                                    const_cast<BYTE *>(picture.pixels.data()));
    // The frame is committed before the encoder, as the component requires. The stream holds a
    // finished PNG only after both, so CopyStream must come later.
    if (SUCCEEDED(result))
        result = frame->Commit();
    if (SUCCEEDED(result))
        result = encoder->Commit();
    if (FAILED(result)) {
        *error = EncodeFailure(result);
        return false;
    }
    return CopyStream(stream.Get(), file, error);
}

// WIC encodes into a stream of its own: the file comes out whole.
bool EncodePngTo(const IndexedPicture &picture, const PictureSink &sink, std::string *error)
{
    std::vector<uint8_t> file;
    // The sink is called once with all the bytes, and not at all when encoding fails; whichever of
    // the two fails leaves its reason in *error.
    return EncodePng(picture, &file, error) && sink(file.data(), file.size(), error);
}
