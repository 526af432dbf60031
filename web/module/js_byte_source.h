// The archive as the page holds it: a JavaScript object with size and a
// synchronous read(offset, length), read a slice at a time (in a worker,
// FileReaderSync over Blob.slice), so that no more of the archive is in
// memory than the reads in hand.
#pragma once

#include <cstdint>

#include <emscripten/val.h>

#include "roundtrip/byte_source.h"

class JsByteSource final : public ByteSource {
public:
    // size is the source's size, read once: a source whose size changes is
    // read as it was.
    JsByteSource(emscripten::val source, uint64_t size) : source_(std::move(source)), size_(size) {}
    uint64_t Size() const override { return size_; }
    bool ReadAt(uint64_t offset, uint32_t size, uint8_t *out) const override;

private:
    emscripten::val source_;
    uint64_t size_;
};
