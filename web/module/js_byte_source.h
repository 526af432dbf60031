// The archive as the page holds it: a JavaScript object with size and a
// synchronous read(offset, length), read a slice at a time (in a worker,
// FileReaderSync over Blob.slice), so that no more of the archive is in
// memory than the reads in hand. Small reads are served from a window read
// ahead: the directory's walk and the sniff of each entry's first bytes
// would otherwise cost a call into the page each.
#pragma once

#include <cstdint>
#include <vector>

#include <emscripten/val.h>

#include "roundtrip/byte_source.h"

class JsByteSource final : public ByteSource {
public:
    // How far past a small read the window may read.
    static constexpr uint32_t kReadAhead = 256 * 1024;

    // size is the source's size, read once: a source whose size changes is
    // read as it was.
    JsByteSource(emscripten::val source, uint64_t size) : source_(std::move(source)), size_(size) {}
    uint64_t Size() const override { return size_; }
    bool ReadAt(uint64_t offset, uint32_t size, uint8_t *out) const override;

private:
    static constexpr uint32_t kWindow = kReadAhead;
    static constexpr uint32_t kSmallRead = 16 * 1024;

    emscripten::val source_;
    uint64_t size_;
    // One thread only (the engine has no other): the window needs no lock.
    mutable std::vector<uint8_t> window_;
    mutable uint64_t windowStart_ = 0;
};
