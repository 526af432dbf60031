// Where the round trip reads an archive from: its size and its bytes at an
// offset, from a real file (roundtrip/folder/real_file_source.h), from
// memory, or from whatever else a front end holds (a picked file in a
// browser). Reads must be safe from several threads at once.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    // Reads size bytes at offset into out: false when the source does not
    // hold them all or the read fails.
    virtual bool ReadAt(uint64_t offset, uint32_t size, uint8_t *out) const = 0;
};

// An archive held in memory: the fuzz targets and the tests read through it.
class MemoryByteSource final : public ByteSource {
public:
    explicit MemoryByteSource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    uint64_t Size() const override { return bytes_.size(); }
    bool ReadAt(uint64_t offset, uint32_t size, uint8_t *out) const override;

private:
    std::vector<uint8_t> bytes_;
};
