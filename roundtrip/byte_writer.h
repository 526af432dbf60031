// Appending the little-endian numbers, tags and bytes of what the tools,
// the tests and the fuzz corpus write: archives, IPF images, BMP files.
// Stores into bytes already written go through base/byte_order.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ByteWriter {
public:
    ByteWriter &U16(uint16_t value);
    ByteWriter &U32(uint32_t value);
    ByteWriter &Text(const std::string &text);  // without a NUL
    ByteWriter &Raw(const std::vector<uint8_t> &bytes);
    ByteWriter &Fill(size_t count, uint8_t value);
    void Reserve(size_t size) { bytes_.reserve(size); }
    size_t Size() const { return bytes_.size(); }
    const std::vector<uint8_t> &Get() const { return bytes_; }
    // The bytes, moved out; the writer is empty afterwards.
    std::vector<uint8_t> Take();

private:
    std::vector<uint8_t> bytes_;
};
