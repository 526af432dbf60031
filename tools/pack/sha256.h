// SHA-256 (FIPS 180-4), for the manifest's digests of stored bytes and
// pictures: what repack compares to tell an edited file from an untouched one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class Sha256 {
public:
    Sha256();
    void Add(const void *bytes, size_t size);
    // The digest of everything added; the object is spent afterwards.
    std::array<uint8_t, 32> Finish();

private:
    void Blocks(const uint8_t *blocks, size_t count);
    uint32_t state_[8];
    uint8_t pending_[64];
    size_t pendingSize_ = 0;
    uint64_t totalSize_ = 0;
};

// The digest of the bytes in lower-case hex, as the manifest writes it.
std::string Sha256Hex(const void *bytes, size_t size);
std::string HexOf(const std::array<uint8_t, 32> &digest);

// Whether the processor's SHA instructions are used (where it has them);
// tests turn them off to hold the portable code to the same digests.
bool Sha256Accelerated();
void Sha256SetAccelerated(bool use);
