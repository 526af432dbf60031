/*
 * Decodes the stream in one loop: a token from 0x20 up yields one pixel, a lower one takes two
 * more bytes and becomes a copy or a fill. Output stops at length even inside a token, which still
 * counts as complete.
 */
#include "tools/authoring/one_byte_decoder.h"

bool DecodePixelStreamOneByteAtATime(uint8_t *destination, uint32_t length, const uint8_t *source,
                                     size_t sourceSize, uint32_t *produced)
{
    uint32_t written = 0;
    size_t consumed = 0;
    bool complete = true;
    while (written < length) {
        if (consumed == sourceSize) {
            complete = false;
            break;
        }
        const uint8_t token = source[consumed++];
        if (token >= 0x20) {
            destination[written++] = static_cast<uint8_t>(token - 0x10);
            continue;
        }
        // consumed never passes sourceSize, so the subtraction cannot wrap.
        if (sourceSize - consumed < 2) {
            complete = false;
            break;
        }
        const uint32_t second = source[consumed];
        const uint8_t third = source[consumed + 1];
        consumed += 2;
        if (token >= 0x10) {
            // Bytes 10 03 07 give distance 4 and 8 pixels, as third counts from zero; the last 4
            // repeat pixels just written, so the copy must run forwards one byte at a time.
            const uint32_t distance = ((token & 0x0Fu) << 8) + second + 1;
            if (distance > written) {
                complete = false;
                break;
            }
            for (uint32_t i = 0; i <= third && written < length; ++i) {
                destination[written] = destination[written - distance];
                ++written;
            }
        } else {
            const uint32_t count = (uint32_t{token} << 8) + second + 1;
            for (uint32_t i = 0; i < count && written < length; ++i)
                destination[written++] = third;
        }
    }
    if (produced != nullptr)
        *produced = written;
    return complete;
}
