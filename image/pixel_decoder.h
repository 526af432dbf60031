// The pixel token stream of an IPF image. Each token's first byte t says:
//   0x20..0xFF  literal: one pixel of value t - 0x10
//   0x10..0x1F  copy (t, b, c): c + 1 pixels from ((t & 0x0F) << 8) + b + 1 back
//   0x00..0x0F  fill (t, b, v): (t << 8) + b + 1 pixels of value v
// Copies and fills are cut at the end of the output; the rest of their count
// is dropped, and nothing after the token that fills the output is read.
#pragma once

#include <cstddef>
#include <cstdint>

// The most one fill token writes.
constexpr uint32_t kPixelFillMaximum = 4096;

// Writes exactly length pixels to destination from the stream of sourceSize
// bytes at source, reading nothing outside it. False when the stream ends
// before length pixels, or a copy reaches before the start of the output;
// the output is then incomplete. A copy shorter than its distance and a copy
// that overlaps its own output both repeat the bytes distance back, as a copy
// one byte at a time would.
bool DecodePixelStream(uint8_t *destination, uint32_t length, const uint8_t *source,
                       size_t sourceSize);

// Follows a pixel token stream without writing a pixel, to learn whether
// DecodePixelStream would succeed, with no memory for the picture: a stream
// fails only where it ends early or a copy reaches back before the start,
// and both depend on the tokens' lengths alone. The stream may come in
// pieces (WalkPixelStream once for each).
struct PixelStreamWalk {
    uint32_t length = 0;    // the picture's pixels
    uint32_t produced = 0;  // pixels the tokens so far have given
    bool failed = false;    // a copy reached before the start
};

inline bool PixelStreamComplete(const PixelStreamWalk &walk) { return !walk.failed && walk.produced == walk.length; }

// Walks the whole tokens at the front of source (size bytes) and returns how
// many bytes they take: a token cut by the end of the piece is left for the
// next call, handed in again at the front of it. Stops at the token that
// completes the picture, and at the first failure.
size_t WalkPixelStream(PixelStreamWalk *walk, const uint8_t *source, size_t size);
