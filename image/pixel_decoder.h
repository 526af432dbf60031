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
