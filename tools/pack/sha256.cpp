/*
 * Computes SHA-256 over input that arrives in pieces of any length. Add() completes a partly
 * filled block first, passes whole blocks straight from the caller's memory to Blocks(), and keeps
 * the remainder for the next call. Blocks() picks the processor's SHA instructions or the portable
 * rounds; both update the same eight state words, so the choice may change between calls without
 * changing the digest. Finish() pads through Add() and uses the object up: hashing something else
 * needs a new one.
 */
#include "tools/pack/sha256.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// Defined only for x86, where the cpuid and intrinsics headers exist; other processors get the
// portable rounds alone.
#define ZELPINE_SHA_INSTRUCTIONS 1
#endif

namespace {

constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

inline uint32_t Rotate(uint32_t value, int bits) { return (value >> bits) | (value << (32 - bits)); }

// Folds one 64-byte block into the state. Words are assembled byte by byte as big-endian, so the
// result does not depend on the machine's byte order or on alignment.
void PortableBlock(uint32_t *state, const uint8_t *block)
{
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = (uint32_t{block[4 * i]} << 24) | (uint32_t{block[4 * i + 1]} << 16) | (uint32_t{block[4 * i + 2]} << 8) |
               block[4 * i + 3];
    // Each later word depends on those 2, 7, 15 and 16 places back, so the schedule must be filled
    // in ascending order.
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t t1 = h + (Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        const uint32_t t2 = (Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The block's result is added to the state it started from, not stored over it; that sum
    // chains one block to the next.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

#if defined(ZELPINE_SHA_INSTRUCTIONS)

// AcceleratedBlocks() is compiled for all three instruction sets, so each has to be present:
// running it without one would stop the program with an illegal instruction.
bool ProcessorHasSha()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || (c & (1u << 9)) == 0 || (c & (1u << 19)) == 0)
        return false;  // SSSE3 and SSE4.1
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    return (b & (1u << 29)) != 0;
}

// The rounds with the SHA instructions, four at a time; the message words
// are extended in the four registers w[] as the rounds go.
__attribute__((target("sha,ssse3,sse4.1"))) void AcceleratedBlocks(uint32_t *state, const uint8_t *blocks,
                                                                     size_t count)
{
    // Reverses the bytes within each 32-bit word, since the message is big-endian and the
    // registers are little-endian.
    const __m128i byteOrder = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state));
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state + 4));
    // The round instruction wants the state as ABEF and CDGH, not in the order a to h, so it is
    // rearranged once before the blocks and put back once after them.
    high = _mm_shuffle_epi32(high, 0xB1);                // CDAB
    state1 = _mm_shuffle_epi32(state1, 0x1B);            // EFGH
    __m128i state0 = _mm_alignr_epi8(high, state1, 8);  // ABEF
    state1 = _mm_blend_epi16(state1, high, 0xF0);        // CDGH
    for (; count > 0; --count, blocks += 64) {
        const __m128i abef = state0;
        const __m128i cdgh = state1;
        __m128i w[4];
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            if (g < 4)
                w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(blocks + 16 * g)), byteOrder);
            // Each pass takes four words and four constants. The round instruction uses the low
            // two sums, and the later shuffle by 0x0E brings the upper two down for the second
            // pair of rounds.
            __m128i message = _mm_add_epi32(w[g & 3], _mm_loadu_si128(reinterpret_cast<const __m128i *>(kRound + 4 * g)));
            state1 = _mm_sha256rnds2_epu32(state1, state0, message);
            if (g >= 3 && g <= 14) {
                // Finishes the next four words, which the msg1 step began two passes earlier. It
                // needs w[(g - 1) & 3] unchanged, so it has to come before the msg1 step below
                // overwrites that register. The last pass that needs new words is g = 15, hence
                // the stop at 14.
                const __m128i carried = _mm_alignr_epi8(w[g & 3], w[(g - 1) & 3], 4);
                w[(g + 1) & 3] = _mm_sha256msg2_epu32(_mm_add_epi32(w[(g + 1) & 3], carried), w[g & 3]);
            }
            message = _mm_shuffle_epi32(message, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, message);
            if (g >= 1 && g <= 12)
                w[(g - 1) & 3] = _mm_sha256msg1_epu32(w[(g - 1) & 3], w[g & 3]);
        }
        state0 = _mm_add_epi32(state0, abef);
        state1 = _mm_add_epi32(state1, cdgh);
    }
    const __m128i feba = _mm_shuffle_epi32(state0, 0x1B);
    state1 = _mm_shuffle_epi32(state1, 0xB1);  // DCHG
    state0 = _mm_blend_epi16(feba, state1, 0xF0);  // DCBA
    state1 = _mm_alignr_epi8(state1, feba, 8);     // HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state + 4), state1);
}

// Atomic because Sha256SetAccelerated() may change it while other threads are hashing.
std::atomic<bool> useInstructions{ProcessorHasSha()};

#endif

}  // namespace

bool Sha256Accelerated()
{
#if defined(ZELPINE_SHA_INSTRUCTIONS)
    return useInstructions.load();
#else
    return false;
#endif
}

void Sha256SetAccelerated(bool use)
{
#if defined(ZELPINE_SHA_INSTRUCTIONS)
    // Asking for the instructions on a processor without them leaves the portable rounds in use.
    useInstructions = use && ProcessorHasSha();
#else
    (void)use;
#endif
}

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19}
{
}

void Sha256::Blocks(const uint8_t *blocks, size_t count)
{
#if defined(ZELPINE_SHA_INSTRUCTIONS)
    // Relaxed order is enough: either value leads to the same state, and no other data depends on
    // the flag.
    if (useInstructions.load(std::memory_order_relaxed)) {
        AcceleratedBlocks(state_, blocks, count);
        return;
    }
#endif
    for (size_t i = 0; i < count; ++i)
        PortableBlock(state_, blocks + 64 * i);
}

void Sha256::Add(const void *bytes, size_t size)
{
    if (size == 0)
        return;  // bytes may be null then
    const auto *in = static_cast<const uint8_t *>(bytes);
    totalSize_ += size;
    if (pendingSize_ != 0) {
        // Between calls pendingSize_ stays below 64. With 60 bytes pending and 200 added, 4
        // complete the block, 192 go through as three whole blocks and 4 are left pending.
        const size_t take = size < 64 - pendingSize_ ? size : 64 - pendingSize_;
        std::memcpy(pending_ + pendingSize_, in, take);
        pendingSize_ += take;
        in += take;
        size -= take;
        if (pendingSize_ < 64)
            return;
        Blocks(pending_, 1);
        pendingSize_ = 0;
    }
    const size_t whole = size / 64;
    Blocks(in, whole);
    in += 64 * whole;
    size -= 64 * whole;
    std::memcpy(pending_, in, size);
    pendingSize_ = size;
}

std::array<uint8_t, 32> Sha256::Finish()
{
    // Taken before the padding, because Add() counts the padding bytes into totalSize_ as well.
    const uint64_t bits = totalSize_ * 8;
    const uint8_t one = 0x80;
    Add(&one, 1);
    const uint8_t zero = 0;
    // Leaves exactly 8 bytes of the block for the length. After 55 message bytes the 0x80 already
    // reaches 56 and no zero is added; after 60 the zeros fill that block and 56 bytes of another.
    while (pendingSize_ != 56)
        Add(&zero, 1);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    // Completes the block, so Add() processes it at once and state_ holds the final value.
    Add(length, 8);
    std::array<uint8_t, 32> digest;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<uint8_t>(state_[i] >> (24 - 8 * j));
    return digest;
}

std::string HexOf(const std::array<uint8_t, 32> &digest)
{
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    // The high half of each byte comes first, so 0x9c becomes "9c" and the text has 64 characters.
    for (const uint8_t byte : digest) {
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

std::string Sha256Hex(const void *bytes, size_t size)
{
    Sha256 hash;
    hash.Add(bytes, size);
    return HexOf(hash.Finish());
}
