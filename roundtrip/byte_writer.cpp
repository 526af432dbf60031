/*
 * Appends each value at the end of one growing vector and returns the writer, so chained calls run
 * in the order of the bytes; Take hands the vector over.
 */
#include "roundtrip/byte_writer.h"

#include <utility>

#include "base/byte_order.h"

ByteWriter &ByteWriter::U16(uint16_t value)
{
    // An index, not a pointer: resize may move the storage.
    const size_t at = bytes_.size();
    bytes_.resize(at + 2);
    StoreU16(bytes_.data() + at, value);
    return *this;
}

ByteWriter &ByteWriter::U32(uint32_t value)
{
    const size_t at = bytes_.size();
    bytes_.resize(at + 4);
    StoreU32(bytes_.data() + at, value);
    return *this;
}

ByteWriter &ByteWriter::Text(const std::string &text)
{
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
}

ByteWriter &ByteWriter::Raw(const std::vector<uint8_t> &bytes)
{
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

ByteWriter &ByteWriter::Fill(size_t count, uint8_t value)
{
    bytes_.insert(bytes_.end(), count, value);
    return *this;
}

std::vector<uint8_t> ByteWriter::Take()
{
    std::vector<uint8_t> taken = std::move(bytes_);
    // A moved-from vector is only in some valid state; this makes it surely empty.
    bytes_.clear();
    return taken;
}
