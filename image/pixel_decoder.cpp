#include "image/pixel_decoder.h"

#include <cstring>

namespace {

constexpr uint8_t kFirstLiteral = 0x20;
constexpr uint8_t kFirstCopy = 0x10;
constexpr uint8_t kLiteralBias = 0x10;

}  // namespace

bool DecodePixelStream(uint8_t *destination, uint32_t length, const uint8_t *source,
                       size_t sourceSize)
{
    uint32_t written = 0;
    size_t consumed = 0;
    while (written < length) {
        if (consumed == sourceSize)
            return false;
        const uint8_t token = source[consumed++];
        if (token >= kFirstLiteral) {
            destination[written++] = static_cast<uint8_t>(token - kLiteralBias);
            continue;
        }
        if (sourceSize - consumed < 2)
            return false;
        const uint32_t second = source[consumed];
        const uint8_t third = source[consumed + 1];
        consumed += 2;
        const uint32_t room = length - written;
        if (token >= kFirstCopy) {
            const uint32_t distance = ((token & 0x0Fu) << 8) + second + 1;
            const uint32_t count = uint32_t{third} + 1;
            if (distance > written)
                return false;
            const uint32_t n = count < room ? count : room;
            uint8_t *to = destination + written;
            const uint8_t *from = to - distance;
            for (uint32_t i = 0; i < n; ++i)
                to[i] = from[i];
            written += n;
        } else {
            const uint32_t count = (uint32_t{token} << 8) + second + 1;
            const uint32_t n = count < room ? count : room;
            std::memset(destination + written, third, n);
            written += n;
        }
    }
    return true;
}
