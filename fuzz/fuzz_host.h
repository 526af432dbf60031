// What every fuzz target shares: a failed check aborts with a message (so
// that libFuzzer and the replay tests both stop on it), the statically
// linked module attached afresh for each input, and a memory limit for the
// blocks the module asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

using ByteString = std::vector<uint8_t>;

// Blocks larger than this are refused, as on a machine that has run out of
// memory: the formats allow 4 GiB blocks, which a fuzzer should not touch.
// Pictures of more than 1 MiB run the code of smaller ones, and each of
// their blocks costs fresh pages: with 4 MiB, half the fuzzer's time went
// to the kernel handing them out.
constexpr uint64_t kFuzzBlockLimit = 1u << 20;

// The archive target takes no larger input: for one of at most this many
// bytes, no block of a directory's load comes near kFuzzBlockLimit (the
// largest, the load's scratch, stays under 300 KiB), so that the model need
// not know them.
constexpr size_t kFuzzInputLimit = 64u << 10;

// Aborts with the message (and the two codes).
[[noreturn]] void FailInvariant(const char *what);
[[noreturn]] void FailCode(int32_t actual, int32_t expected, const char *what);

// Aborts with the message when the condition does not hold. Inline: the
// targets check byte by byte.
inline void Require(bool condition, const char *what)
{
    if (!condition)
        FailInvariant(what);
}
inline void RequireCode(int32_t actual, int32_t expected, const char *what)
{
    if (actual != expected)
        FailCode(actual, expected, what);
}

// Attaches the module with an empty cache under the given code page, fresh
// blocks filled with fillByte.
void AttachModule(bool codePage932, int fillByte);
// Detaches it and requires that no block and no file handle is left alive.
void DetachModuleLeavingNothing();
