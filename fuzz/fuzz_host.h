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
// Larger pictures run the code of smaller ones, and each of their blocks
// costs fresh pages: with 4 MiB, half the archive target's time went to the
// kernel handing them out.
constexpr uint64_t kFuzzBlockLimit = 256u << 10;

// The archive target takes no larger input. For one of at most this many
// bytes no block of a directory's load comes near kFuzzBlockLimit (entries
// of the walk are 4 bytes at the least, 13 for a load that succeeds; the
// largest block, the load's scratch, stays under 170 KiB), so that the model
// need not know those blocks.
constexpr size_t kFuzzInputLimit = 16u << 10;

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
