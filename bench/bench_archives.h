// What the benchmark programs make their archives of: a scratch folder of
// the process's own, noise that gives the same bytes for the same seed, and
// archive files written whole or a piece at a time (roundtrip/dat_writer.h
// lays out either).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "roundtrip/dat_writer.h"

// NAME-PID under the system's temporary folder, made now.
std::filesystem::path MakeBenchScratch(const std::string &name);

// The next value of a xorshift series.
uint32_t NextNoise(uint32_t *state);

// least to most bytes of letters, spaces, new lines and full stops; a salt
// gives another text for the same seed.
std::vector<uint8_t> NoiseText(uint32_t seed, uint32_t least, uint32_t most, uint32_t salt = 0);

// Writes the archive of entries to path; says why and ends the program
// when it cannot be made or written.
void WriteBenchArchive(const std::filesystem::path &path, const std::vector<DatEntry> &entries);

// The bytes of the index-th entry, held until the next call.
using EntryBytes = std::function<const std::vector<uint8_t> &(size_t index)>;

// Writes the archive to path entry by entry, so that one of gigabytes needs
// no memory of its size: the directory of heads, then each entry's bytes
// from bytesOf, which must be as long as its head says. False with the
// reason.
bool WriteStreamedBenchArchive(const std::filesystem::path &path, const std::vector<DatEntryHead> &heads,
                               const EntryBytes &bytesOf, std::string *error);
