// Stored bytes of an image entry from the fuzzer: the pixel stream decoder
// and the conversion into a BMP file, on buffers of exactly their size, held
// to the reference model. Every byte of a successful output must be written:
// two runs over differently filled buffers must give the same bytes.

#include <cstring>

#include "fuzz/fuzz_host.h"
#include "fuzz/reference_model.h"
#include "image/bitmap.h"
#include "image/pixel_decoder.h"
#include "plugin/zelpine.h"

namespace {

void CheckDecoder(const ByteString &input)
{
    if (input.size() < 2)
        return;
    // The first two bytes choose the length, the rest is the stream.
    const uint32_t length = uint32_t{input[0]} | uint32_t{input[1]} << 8;
    const ByteString stream(input.begin() + 2, input.end());
    ByteString expected;
    const bool expectedResult = ModelDecode(stream.data(), stream.size(), length, &expected);
    ByteString first(length, 0xA5);
    ByteString second(length, 0x5A);
    const bool result = DecodePixelStream(first.data(), length, stream.data(), stream.size());
    Require(result == expectedResult, "the decoder's result differs from the model's");
    if (!result)
        return;
    DecodePixelStream(second.data(), length, stream.data(), stream.size());
    Require(first == second, "the decoder left output bytes unwritten");
    Require(first == expected, "the decoded pixels differ from the model's");
}

void CheckConversion(const ByteString &entry, uint32_t blockSize)
{
    if (blockSize > kFuzzBlockLimit)
        return;
    ByteString expected;
    const int32_t expectedResult = ModelConvert(entry, blockSize, &expected);
    ByteString first(blockSize, 0xA5);
    ByteString second(blockSize, 0x5A);
    const auto entrySize = static_cast<uint32_t>(entry.size());
    // The layout read once, then the conversion with its scratch as the
    // extraction does it: exactly the picture's pixels.
    IpfLayout layout;
    int32_t result = ReadImageLayout(entry.data(), entrySize, blockSize, &layout);
    ByteString pixels;
    if (result == SPI_SUCCESS) {
        pixels.assign(IpfPixelCount(layout), 0xA5);
        result = ConvertImageEntry(entry.data(), entrySize, layout, pixels.data(), first.data());
    }
    RequireCode(result, expectedResult, "ConvertImageEntry");
    if (result != SPI_SUCCESS)
        return;
    ConvertImageEntry(entry.data(), entrySize, layout, pixels.data(), second.data());
    Require(first == second, "the conversion left bytes of the block unwritten");
    Require(first == expected, "the BMP file differs from the model's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const ByteString input(data, data + size);
    AttachModule(false, 0xA5);
    CheckDecoder(input);

    // The block the extraction would give it, when the layout says; and
    // blocks of other sizes, which must be refused.
    uint32_t layoutSize = 1078;
    if (ModelLayoutFits(input)) {
        const uint64_t chunk = 64 + (uint64_t{input[60]} | uint64_t{input[61]} << 8 | uint64_t{input[62]} << 16 |
                                     uint64_t{input[63]} << 24);
        layoutSize = ModelBitmapFileSize(input[chunk + 8] | input[chunk + 9] << 8, input[chunk + 10] | input[chunk + 11] << 8);
    }
    CheckConversion(input, layoutSize);
    CheckConversion(input, layoutSize - 1);
    CheckConversion(input, layoutSize + 4);
    DetachModuleLeavingNothing();
    return 0;
}
