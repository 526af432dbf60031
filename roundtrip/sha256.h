// SHA-256, for the manifest's digests of stored bytes and pictures: what
// repack compares to tell an edited file from an untouched one. Computed by
// the system's own library: OpenSSL's libcrypto on Linux, CNG (bcrypt) on
// Windows; in the page's WebAssembly by libmd's, compiled with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

using Sha256Digest = std::array<uint8_t, 32>;

// A digest computed a piece at a time. Move-only; what it holds goes back to
// the library when it goes. Throws std::bad_alloc when the library cannot
// start one, which it does only when memory is short.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256 &&) noexcept;
    Sha256 &operator=(Sha256 &&) noexcept;

    void Add(const void *bytes, size_t size);
    // The digest of everything added; the object is spent afterwards.
    Sha256Digest Finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The digest of the bytes in lower-case hex, as the manifest writes it.
std::string Sha256Hex(const void *bytes, size_t size);
std::string HexOf(const Sha256Digest &digest);
