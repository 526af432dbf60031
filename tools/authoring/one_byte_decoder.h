// The pixel token stream decoded the plainest way, one byte at a time, token
// by token as image/pixel_decoder.h describes them: the yardstick of the
// decoder benchmark, and the reference the image tests and the fuzz model
// hold the module's decoder to. Not part of the module.
#pragma once

#include <cstddef>
#include <cstdint>

// Same contract as DecodePixelStream. When produced is given it receives the
// number of pixels written before the stream ended or failed.
bool DecodePixelStreamOneByteAtATime(uint8_t *destination, uint32_t length, const uint8_t *source,
                                     size_t sourceSize, uint32_t *produced = nullptr);
