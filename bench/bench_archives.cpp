/*
 * Makes the benchmarks' input: a scratch folder, repeatable noise and archive files. Both writers
 * get their layout from the dat writer and differ in what they hold: one builds the whole archive
 * in memory and exits on failure, the other writes the directory first, then asks for one entry at
 * a time and reports failure to its caller.
 */
#include "bench/bench_archives.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <unistd.h>

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE *)>;

// An empty vector counts as written.
bool Put(std::FILE *out, const std::vector<uint8_t> &bytes)
{
    return std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
}

}  // namespace

std::filesystem::path MakeBenchScratch(const std::string &name)
{
    // The process number keeps two runs at once apart.
    const std::filesystem::path path = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(path);
    return path;
}

uint32_t NextNoise(uint32_t *state)
{
    *state ^= *state << 13;
    *state ^= *state >> 17;
    *state ^= *state << 5;
    return *state;
}

std::vector<uint8_t> NoiseText(uint32_t seed, uint32_t least, uint32_t most, uint32_t salt)
{
    uint32_t noise = 88172645u ^ (seed * 2246822519u + salt);
    // Both ends are included: 10 to 20 takes a remainder of 11.
    std::vector<uint8_t> bytes(least + NextNoise(&noise) % (most - least + 1));
    for (uint8_t &byte : bytes) {
        // Of 40 values, 26 give letters, 7 spaces, 3 new lines and 4 full stops.
        const uint32_t value = NextNoise(&noise) % 40;
        byte = value < 26 ? static_cast<uint8_t>('a' + value) : value < 33 ? ' ' : value < 36 ? '\n' : '.';
    }
    return bytes;
}

void WriteBenchArchive(const std::filesystem::path &path, const std::vector<DatEntry> &entries)
{
    std::vector<uint8_t> archive;
    std::string error;
    if (!BuildDatArchive(entries, &archive, &error)) {
        std::fprintf(stderr, "cannot make %s: %s\n", path.c_str(), error.c_str());
        std::exit(1);
    }
    File out(std::fopen(path.c_str(), "wb"), std::fclose);
    // Closing flushes the last bytes, so its result is checked; release keeps the pointer from
    // closing the file twice.
    if (out == nullptr || !Put(out.get(), archive) || std::fclose(out.release()) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

bool WriteStreamedBenchArchive(const std::filesystem::path &path, const std::vector<DatEntryHead> &heads,
                               const EntryBytes &bytesOf, std::string *error)
{
    std::vector<uint8_t> directory;
    if (!BuildDatDirectory(heads, &directory, error))
        return false;
    File out(std::fopen(path.c_str(), "wb"), std::fclose);
    bool written = out != nullptr && Put(out.get(), directory);
    bool anyBytes = false;
    for (size_t k = 0; written && k < heads.size(); ++k) {
        const std::vector<uint8_t> &bytes = bytesOf(k);
        // The directory is already on disk, so a wrong length would shift the entries after it.
        if (bytes.size() != heads[k].size) {
            *error = "entry " + heads[k].storedName + " is not the size its head says";
            return false;
        }
        written = Put(out.get(), bytes);
        anyBytes = anyBytes || !bytes.empty();
    }
    // Where no entry has bytes, a single zero byte follows the directory.
    written = written && (anyBytes || std::fputc(0, out.get()) == 0);
    if (!written || std::fclose(out.release()) != 0) {
        *error = "cannot write " + path.string();
        return false;
    }
    return true;
}
