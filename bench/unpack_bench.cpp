// zelpine-pack unpack as a user runs it, side by side with GNU tar in one
// run: whole processes started from here, timed from outside, on tmpfs
// where there is one (/dev/shm), in paired runs (the order of each pair
// alternates), medians reported; and, with --memory, the peak memory
// (RSS) of unpack for a big archive of large pictures (with the default
// jobs, 1 and 4) and for one of a million small entries, each beside the
// bound it is held to: 64 MiB, and for each job the largest picture's
// pixels, and 400 bytes an entry.
//
//   small files     110,000 files of 200-3,000 bytes in 50 folders, a tenth
//                   of them 64 x 48 pictures
//   large pictures  240 pictures of 1024 x 768 with 300 texts
//
// Each set is an archive for unpack and, for tar, a tar file of exactly
// what unpack writes (its files, the manifest and the kept file), so that
// both write the same files. Unpack runs with its default jobs and with
// --jobs 1.
//
// usage: zelpine_unpack_bench [--smoke] [--rounds N] [--scratch DIR] [--keep]
//                             [--memory | --memory-only] [--beside BIN_DIR] BIN_DIR
//   BIN_DIR    where zelpine-pack is
//   --smoke    small sets and one round, for a quick check that it works
//   --keep     leave the archives and tar files in the scratch folder
//   --memory   also the peak memory figures (several GiB of scratch space,
//              in the system's temporary folder unless --scratch is given;
//              the timings stay on tmpfs)
//   --memory-only  the peak memory figures and no timings
//   --beside   another build's zelpine-pack measured on the same archives
//              for the memory figures, each figure of one build right after
//              the other's (before and after a change, in one run)

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_archives.h"
#include "bench/bench_timing.h"
#include "roundtrip/parallel_for.h"
#include "roundtrip/pictures/ipf_encoder.h"
#include "roundtrip/pictures/indexed_picture.h"

extern char **environ;

namespace fs = std::filesystem;

namespace {

struct Options {
    bool smoke = false;
    bool memory = false;
    bool timings = true;
    bool keep = false;  // leave the scratch folder, for a profiler
    int rounds = 7;
    fs::path scratch;        // the timed runs'
    fs::path memoryScratch;  // the memory figures' archives
    fs::path bin;
    fs::path besideBin;  // empty: one build
};

// ---- archives, written as they are made -------------------------------------

struct ArchiveEntry {
    std::string name;
    const std::vector<uint8_t> *bytes;
};

void WriteArchive(const fs::path &path, const std::vector<ArchiveEntry> &entries)
{
    std::vector<DatEntryHead> heads;
    heads.reserve(entries.size());
    for (const ArchiveEntry &entry : entries)
        heads.push_back(DatEntryHead{entry.name, entry.bytes->size()});
    std::string error;
    if (!WriteStreamedBenchArchive(path, heads, [&](size_t k) -> const std::vector<uint8_t> & { return *entries[k].bytes; },
                                   &error)) {
        std::fprintf(stderr, "unpack_bench: %s\n", error.c_str());
        std::exit(1);
    }
}

// Pictures of soft gradients under noise of the given amount (0-255).
std::vector<uint8_t> Picture(uint16_t width, uint16_t height, unsigned noise, std::mt19937 *random)
{
    IndexedPicture picture;
    picture.width = width;
    picture.height = height;
    picture.pixels.resize(size_t{width} * height);
    const unsigned phase = (*random)() % 97;
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x)
            picture.pixels[y * width + x] = static_cast<uint8_t>(
                16 + ((x / 8 + y / 6 + phase) % 160 + (noise == 0 ? 0 : (*random)() % (noise + 1))) % 224);
    for (int i = 16; i <= 239; ++i)
        picture.palette[i] = RgbColour{static_cast<uint8_t>(i), static_cast<uint8_t>((*random)()),
                                       static_cast<uint8_t>(255 - i)};
    return EncodeIpfImage(picture);
}

std::vector<uint8_t> Text(size_t size, std::mt19937 *random)
{
    static const char kWords[] = "the quick brown fox jumps over a lazy dog while seven wizards box\n";
    std::vector<uint8_t> text(size);
    for (uint8_t &byte : text)
        byte = static_cast<uint8_t>(kWords[(*random)() % (sizeof kWords - 1)]);
    return text;
}

// Distinct contents to draw entries from: unpack's cost does not depend on
// whether two entries hold the same bytes (each is read, hashed, written).
struct Pool {
    std::vector<std::vector<uint8_t>> texts;
    std::vector<std::vector<uint8_t>> pictures;
};

std::vector<ArchiveEntry> SmallFiles(size_t count, size_t folders, size_t smallest, size_t largest, Pool *pool)
{
    std::mt19937 random(11);
    for (int i = 0; i < 997; ++i)
        pool->texts.push_back(Text(smallest + random() % (largest - smallest + 1), &random));
    for (int i = 0; i < 101; ++i)
        pool->pictures.push_back(Picture(64, 48, 40, &random));
    std::vector<ArchiveEntry> entries;
    for (size_t k = 0; k < count; ++k) {
        const std::string folder = "dir" + std::to_string(k % folders) + "/";
        if (k % 10 == 0)
            entries.push_back({folder + "pic" + std::to_string(k) + ".ipf", &pool->pictures[k % 101]});
        else
            entries.push_back({folder + "file" + std::to_string(k) + ".txt", &pool->texts[k % 997]});
    }
    return entries;
}

std::vector<ArchiveEntry> LargePictures(size_t pictures, size_t texts, uint16_t width, uint16_t height, unsigned noise,
                                Pool *pool)
{
    std::mt19937 random(13);
    const size_t distinct = std::min<size_t>(pictures, 16);
    for (size_t i = 0; i < distinct; ++i)
        pool->pictures.push_back(Picture(width, height, noise, &random));
    for (int i = 0; i < 97; ++i)
        pool->texts.push_back(Text(200 + random() % 2801, &random));
    std::vector<ArchiveEntry> entries;
    for (size_t k = 0; k < pictures; ++k)
        entries.push_back({"bg/cg" + std::to_string(k) + ".ipf", &pool->pictures[k % distinct]});
    for (size_t k = 0; k < texts; ++k)
        entries.push_back({"scenario/s" + std::to_string(k) + ".txt", &pool->texts[k % 97]});
    return entries;
}

// ---- whole processes ----------------------------------------------------------

struct Measured {
    double seconds = 0;
    int status = 0;
};

Measured RunProcess(const std::vector<std::string> &command)
{
    std::vector<char *> argv;
    for (const std::string &word : command)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    Measured measured;
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "unpack_bench: cannot start %s\n", argv[0]);
        std::exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    measured.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    measured.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    posix_spawn_file_actions_destroy(&actions);
    return measured;
}

// The peak RSS of one whole process, in KiB, as GNU time reports it. A
// child started from here would count this process's own memory too (the
// kernel carries the parent's resident pages over into a spawned child's
// maximum), and this process holds the entries it wrote.
long PeakKibOf(const Options &options, const std::vector<std::string> &command, const std::string &what)
{
    const fs::path report = options.memoryScratch / "peak.txt";
    std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", report.string()};
    timed.insert(timed.end(), command.begin(), command.end());
    const Measured measured = RunProcess(timed);
    if (measured.status != 0) {
        std::fprintf(stderr, "unpack_bench: %s ended with status %d\n", what.c_str(), measured.status);
        std::exit(1);
    }
    std::ifstream in(report);
    long peak = 0;
    if (!(in >> peak)) {
        std::fprintf(stderr, "unpack_bench: no peak memory from /usr/bin/time for %s\n", what.c_str());
        std::exit(1);
    }
    fs::remove(report);
    return peak;
}

void Expect(const Measured &measured, const std::string &what)
{
    if (measured.status != 0) {
        std::fprintf(stderr, "unpack_bench: %s ended with status %d\n", what.c_str(), measured.status);
        std::exit(1);
    }
}

struct Set {
    std::string title;
    fs::path archive;
    fs::path tarFile;
};

Set MakeSet(const Options &options, const std::string &title, const std::string &name, const std::vector<ArchiveEntry> &entries)
{
    Set set{title, options.scratch / (name + ".dat"), options.scratch / (name + ".tar")};
    WriteArchive(set.archive, entries);
    const fs::path unpacked = options.scratch / (name + "-first");
    fs::remove_all(unpacked);
    Expect(RunProcess({(options.bin / "zelpine-pack").string(), "unpack", set.archive.string(), unpacked.string()}),
           "the first unpack of " + title);
    Expect(RunProcess({"tar", "-cf", set.tarFile.string(), "-C", unpacked.string(), "."}), "tar -cf");
    fs::remove_all(unpacked);
    return set;
}

// Unpack with the given extra options against tar -xf, in pairs.
void Compare(const Options &options, const Set &set, const std::vector<std::string> &extra, const std::string &label)
{
    const fs::path ours = options.scratch / "ours";
    const fs::path theirs = options.scratch / "theirs";
    std::vector<double> unpackTimes, tarTimes, ratios;
    for (int round = 0; round < options.rounds; ++round) {
        fs::remove_all(ours);
        fs::remove_all(theirs);
        fs::create_directories(theirs);
        std::vector<std::string> unpack = {(options.bin / "zelpine-pack").string(), "unpack"};
        unpack.insert(unpack.end(), extra.begin(), extra.end());
        unpack.push_back(set.archive.string());
        unpack.push_back(ours.string());
        const std::vector<std::string> tar = {"tar", "-xf", set.tarFile.string(), "-C", theirs.string()};
        Measured a, b;
        if (round % 2 == 0) {
            a = RunProcess(unpack);
            b = RunProcess(tar);
        } else {
            b = RunProcess(tar);
            a = RunProcess(unpack);
        }
        Expect(a, "unpack");
        Expect(b, "tar -xf");
        unpackTimes.push_back(a.seconds);
        tarTimes.push_back(b.seconds);
        ratios.push_back(a.seconds / b.seconds);
    }
    fs::remove_all(ours);
    fs::remove_all(theirs);
    std::printf("%-15s unpack%-10s %8.0f ms   tar -xf %8.0f ms   unpack/tar %.2f (median of %d paired ratios: %.2f)\n",
                set.title.c_str(), label.c_str(), 1000 * Median(unpackTimes), 1000 * Median(tarTimes),
                Median(unpackTimes) / Median(tarTimes), options.rounds, Median(ratios));
}

// The bound unpack's peak memory is held to: a fixed part, and for each job
// one picture of the largest in the archive decoded, and a little for each
// entry (what the manifest and the names take).
constexpr double kFixedMiB = 64;
constexpr double kBytesAnEntry = 400;

double BoundMiB(unsigned jobs, uint64_t largestPixels, size_t entries)
{
    return kFixedMiB + (static_cast<double>(jobs) * largestPixels + kBytesAnEntry * entries) / 1048576.0;
}

// The builds measured: BIN_DIR's, and the one beside it if given.
std::vector<fs::path> BuildsMeasured(const Options &options)
{
    std::vector<fs::path> builds = {options.bin};
    if (!options.besideBin.empty())
        builds.push_back(options.besideBin);
    return builds;
}

std::string BuildLabel(const Options &options, const fs::path &bin)
{
    return options.besideBin.empty() ? std::string() : "  [" + bin.string() + "]";
}

// The peak memory of an unpack of archive by bin's zelpine-pack, in KiB.
long PeakOfUnpack(const Options &options, const fs::path &bin, const fs::path &archive,
                  const std::vector<std::string> &extra)
{
    const fs::path out = options.memoryScratch / "out";
    fs::remove_all(out);
    std::vector<std::string> command = {(bin / "zelpine-pack").string(), "unpack"};
    command.insert(command.end(), extra.begin(), extra.end());
    command.push_back(archive.string());
    command.push_back(out.string());
    const long peak = PeakKibOf(options, command, "unpack of " + archive.filename().string());
    fs::remove_all(out);
    return peak;
}

fs::path WrittenArchive(const Options &options, const std::string &name, const std::vector<ArchiveEntry> &entries,
                        uint64_t *archiveBytes)
{
    const fs::path archive = options.memoryScratch / (name + ".dat");
    WriteArchive(archive, entries);
    *archiveBytes = fs::file_size(archive);
    return archive;
}

void MemoryFigures(const Options &options)
{
    const unsigned defaultJobs = DefaultJobs();
    const size_t many = options.smoke ? 20000 : 1000000;
    const size_t fewer = many / 10;
    {
        Pool smallPool;
        const std::vector<ArchiveEntry> manyEntries = SmallFiles(many, 50, 100, 400, &smallPool);
        const std::vector<ArchiveEntry> fewerEntries(manyEntries.begin(),
                                                     manyEntries.begin() + static_cast<long>(fewer));
        uint64_t bytes = 0;
        uint64_t fewerBytes = 0;
        const fs::path manyArchive = WrittenArchive(options, "many", manyEntries, &bytes);
        const fs::path fewerArchive = WrittenArchive(options, "fewer", fewerEntries, &fewerBytes);
        const double bound = BoundMiB(defaultJobs, 64 * 48, many);
        for (const fs::path &bin : BuildsMeasured(options)) {
            const long manyPeak = PeakOfUnpack(options, bin, manyArchive, {});
            const long fewerPeak = PeakOfUnpack(options, bin, fewerArchive, {});
            std::printf("memory: %zu small entries (%.0f MiB): peak RSS %.1f MiB (bound %.1f MiB); %zu entries: "
                        "%.1f MiB; %.0f bytes per entry%s\n",
                        many, bytes / 1048576.0, manyPeak / 1024.0, bound, fewer, fewerPeak / 1024.0,
                        (manyPeak - fewerPeak) * 1024.0 / static_cast<double>(many - fewer),
                        BuildLabel(options, bin).c_str());
            std::fflush(stdout);
        }
        fs::remove(manyArchive);
        fs::remove(fewerArchive);
    }

    Pool largePool;
    const uint16_t side = options.smoke ? 512 : 2048;
    const size_t pictures = options.smoke ? 40 : 760;
    const size_t texts = 100;
    const std::vector<ArchiveEntry> large = LargePictures(pictures, texts, side, side, 255, &largePool);
    uint64_t bytes = 0;
    const fs::path archive = WrittenArchive(options, "large", large, &bytes);
    std::printf("memory: %zu pictures of %u x %u (%.0f MiB of archive, %zu KiB each stored):\n", pictures, side,
                side, bytes / 1048576.0, largePool.pictures[0].size() / 1024);
    largePool = Pool();
    for (const unsigned jobs : {defaultJobs, 1u, 4u}) {
        const std::vector<std::string> extra =
            jobs == defaultJobs ? std::vector<std::string>() : std::vector<std::string>{"--jobs", std::to_string(jobs)};
        const double bound = BoundMiB(jobs, uint64_t{side} * side, pictures + texts);
        for (const fs::path &bin : BuildsMeasured(options)) {
            const long peak = PeakOfUnpack(options, bin, archive, extra);
            std::printf("  %u job%s%s: peak RSS %.1f MiB (bound %.1f MiB)%s\n", jobs,
                        jobs == 1 ? "" : "s", jobs == defaultJobs ? " (default)" : "", peak / 1024.0, bound,
                        BuildLabel(options, bin).c_str());
            std::fflush(stdout);
        }
    }
    fs::remove(archive);
}

Options ParseOptions(int argc, char **argv)
{
    Options options;
    bool scratchGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--smoke") {
            options.smoke = true;
            options.rounds = 1;
        } else if (word == "--keep") {
            options.keep = true;
        } else if (word == "--memory") {
            options.memory = true;
        } else if (word == "--memory-only") {
            options.memory = true;
            options.timings = false;
        } else if (word == "--beside" && i + 1 < argc) {
            options.besideBin = argv[++i];
        } else if (word == "--rounds" && i + 1 < argc) {
            options.rounds = std::max(1, std::atoi(argv[++i]));
        } else if (word == "--scratch" && i + 1 < argc) {
            options.scratch = argv[++i];
            scratchGiven = true;
        } else {
            options.bin = word;
        }
    }
    if (options.bin.empty()) {
        std::fprintf(stderr, "usage: zelpine_unpack_bench [--smoke] [--rounds N] [--scratch DIR] [--keep] "
                             "[--memory | --memory-only] [--beside BIN_DIR] BIN_DIR\n");
        std::exit(2);
    }
    const std::string folderName = "zelpine-unpack-bench-" + std::to_string(getpid());
    if (!scratchGiven)
        options.scratch = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    options.memoryScratch = (scratchGiven ? options.scratch : fs::temp_directory_path()) / (folderName + "-memory");
    options.scratch /= folderName;
    fs::create_directories(options.scratch);
    if (options.memory)
        fs::create_directories(options.memoryScratch);
    return options;
}

}  // namespace

int main(int argc, char **argv)
{
    const Options options = ParseOptions(argc, argv);
    if (options.timings) {
        Pool smallPool, largePool;
        const Set small = MakeSet(options, "small files", "small",
                                  SmallFiles(options.smoke ? 2000 : 110000, 50, 200, 3000, &smallPool));
        const Set large = MakeSet(options, "large pictures", "large",
                                  LargePictures(options.smoke ? 12 : 240, options.smoke ? 15 : 300, 1024, 768, 24,
                                                &largePool));
        std::printf("scratch: %s\n", options.scratch.c_str());
        for (const Set *set : {&small, &large}) {
            Compare(options, *set, {}, "");
            Compare(options, *set, {"--jobs", "1"}, " --jobs 1");
        }
    }
    if (options.memory)
        MemoryFigures(options);
    if (!options.keep)
        fs::remove_all(options.scratch);
    if (options.memory)
        fs::remove_all(options.memoryScratch);
    return 0;
}
