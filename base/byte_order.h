// Little-endian loads and stores: every number of the archive, the IPF images
// and the BMP files is stored that way, whatever the machine's order. Each
// compiles to one unaligned access on a little-endian machine.
#pragma once

#include <cstdint>
#include <cstring>

namespace byte_order_detail {

template <typename T>
inline T FromLittleEndian(T value)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    if constexpr (sizeof(T) == 2)
        return __builtin_bswap16(value);
    else if constexpr (sizeof(T) == 4)
        return __builtin_bswap32(value);
    else
        return __builtin_bswap64(value);
#else
    return value;
#endif
}

template <typename T>
inline T Load(const uint8_t *bytes)
{
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return FromLittleEndian(value);
}

template <typename T>
inline void Store(uint8_t *bytes, T value)
{
    value = FromLittleEndian(value);  // the swap is its own inverse
    std::memcpy(bytes, &value, sizeof value);
}

}  // namespace byte_order_detail

inline uint16_t LoadU16(const uint8_t *bytes) { return byte_order_detail::Load<uint16_t>(bytes); }
inline uint32_t LoadU32(const uint8_t *bytes) { return byte_order_detail::Load<uint32_t>(bytes); }
inline uint64_t LoadU64(const uint8_t *bytes) { return byte_order_detail::Load<uint64_t>(bytes); }

inline void StoreU16(uint8_t *bytes, uint16_t value) { byte_order_detail::Store(bytes, value); }
inline void StoreU32(uint8_t *bytes, uint32_t value) { byte_order_detail::Store(bytes, value); }
inline void StoreU64(uint8_t *bytes, uint64_t value) { byte_order_detail::Store(bytes, value); }
