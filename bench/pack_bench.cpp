// zelpine-pack's unpack and repack of a big archive, each beside a
// reference measured in the same run:
//   unpack   the whole archive into a new folder (files, pictures as PNG,
//            manifest), against writing the same files, the same bytes, with
//            plain open/write/close calls one after another;
//   repack   the unpacked folder into an archive, against reading those
//            files with plain calls and writing the archive's bytes.
// The archive: 100,000 entries of about 1.7 KB, a tenth of them pictures,
// made by our own tools. The ratios are printed last.
//
// usage: zelpine_pack_bench [--smoke] [benchmark options]
//   --smoke  1,000 entries, for a quick check

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_archives.h"
#include "bench/bench_timing.h"
#include "roundtrip/pictures/ipf_encoder.h"
#include "tools/pack/pack_common.h"
#include "tools/pack/repack.h"
#include "tools/pack/unpack.h"

namespace fs = std::filesystem;

namespace {

// Must be settled before anything calls EntryCount(): the archive and the unpacked copy are built
// once, and their size cannot follow a later change.
bool smoke = false;
// Each benchmark is registered this many times with a single iteration, so the medians printed at
// the end are taken over five figures; an odd number gives a true middle one.
constexpr int kRounds = 5;

int EntryCount() { return smoke ? 1000 : 100000; }

const fs::path &Scratch()
{
    // The folder is made on the first call and the same path is returned from then on, so all
    // fixtures and outputs share one root that main can remove in one go.
    static const fs::path root = MakeBenchScratch("zelpine-pack-bench");
    return root;
}

// A 40 x 32 picture of flat areas and noise: about 1.7 KB as an IPF image.
IndexedPicture DrawPicture(std::mt19937 *random)
{
    IndexedPicture picture;
    picture.width = 40;
    picture.height = 32;
    // The left 20 columns are noise in 16-215, which gives the encoder little to shorten. The
    // right half is blocks of 5 x 4 equal pixels: at x = 39, y = 31 the value is 16 + (7 + 7) %
    // 200 = 30.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 40; ++x)
            picture.pixels.push_back(static_cast<uint8_t>(x < 20 ? 16 + (*random)() % 200 : 16 + (x / 5 + y / 4) % 200));
    // The palette covers 16-239 and so every value drawn above, the highest being 16 + 199 = 215.
    for (int i = 16; i <= 239; ++i)
        picture.palette[i] = RgbColour{static_cast<uint8_t>(i), static_cast<uint8_t>((*random)()), static_cast<uint8_t>(255 - i)};
    return picture;
}

// Builds the archive on first use and returns the same path afterwards. The fixed seed and the
// single generator passed through all entries in order make the contents repeatable; an extra draw
// anywhere changes every entry after it.
const fs::path &Archive()
{
    static const fs::path path = [] {
        std::mt19937 random(7);
        std::vector<DatEntry> entries;
        for (int k = 0; k < EntryCount(); ++k) {
            // A thousand entries share a folder: k = 99,999 goes to data99/, while a smoke run has
            // data0/ alone.
            const std::string folder = "data" + std::to_string(k / 1000) + "/";
            if (k % 10 == 0) {
                entries.push_back({folder + "pic" + std::to_string(k) + ".ipf", EncodeIpfImage(DrawPicture(&random))});
            } else {
                // Sizes run from 1,500 to 1,899 bytes, and the bytes below are 32-95, printable
                // ASCII.
                std::vector<uint8_t> bytes(1500 + random() % 400);
                for (uint8_t &byte : bytes)
                    byte = static_cast<uint8_t>(random() % 64 + 32);
                entries.push_back({folder + "file" + std::to_string(k) + ".txt", std::move(bytes)});
            }
        }
        const fs::path file = Scratch() / "big.dat";
        WriteBenchArchive(file, entries);
        return file;
    }();
    return path;
}

// What one unpack writes: every file with its bytes, folders first.
struct Output {
    std::vector<fs::path> folders;  // relative
    std::vector<std::pair<fs::path, std::vector<uint8_t>>> files;
};

// Unpacks the archive once and keeps a copy of the result in memory for the plain-write reference.
// The folder "first" also stays on disk, because both repack benchmarks read from it; nothing may
// remove or alter it before they are done.
const Output &UnpackedOutput()
{
    static const Output output = [] {
        const fs::path folder = Scratch() / "first";
        fs::remove_all(folder);
        SetQuiet(true);
        if (Unpack(Archive(), folder, UnpackOptions{}) != kExitSuccess)
            std::abort();
        Output result;
        for (const fs::directory_entry &entry : fs::recursive_directory_iterator(folder)) {
            // Relative paths let the same list be written under "plain" and read back from under
            // "first".
            const fs::path relative = entry.path().lexically_relative(folder);
            if (entry.is_directory()) {
                result.folders.push_back(relative);
                continue;
            }
            std::vector<uint8_t> bytes(fs::file_size(entry.path()));
            FILE *in = std::fopen(entry.path().c_str(), "rb");
            if (std::fread(bytes.data(), 1, bytes.size(), in) != bytes.size())
                std::abort();
            std::fclose(in);
            result.files.emplace_back(relative, std::move(bytes));
        }
        // Sorting puts a parent before its children, since a path orders before any longer path it
        // begins; the reference's mkdir calls depend on that.
        std::sort(result.folders.begin(), result.folders.end());
        return result;
    }();
    return output;
}

void Unpacking(benchmark::State &state)
{
    // The previous round's folder is removed in the first callable, apart from the work, so each
    // unpack starts without one. The key "unpack" is the one main looks up in Timings().
    const fs::path folder = Scratch() / "unpacked";
    Measure(state, "unpack", EntryCount(), [&] { fs::remove_all(folder); },
            [&] {
                if (Unpack(Archive(), folder, UnpackOptions{}) != kExitSuccess)
                    std::abort();
            });
}

void WritingTheSameFiles(benchmark::State &state)
{
    // Fetched outside the callables, so the reference writes bytes already in memory and reads no
    // source files.
    const Output &output = UnpackedOutput();
    const fs::path folder = Scratch() / "plain";
    Measure(state, "write", EntryCount(), [&] { fs::remove_all(folder); },
            [&] {
                // The mkdir results are not looked at here; a folder that could not be made shows
                // up as a failed open below, which aborts.
                mkdir(folder.c_str(), 0777);
                for (const fs::path &sub : output.folders)
                    mkdir((folder / sub).c_str(), 0777);
                for (const auto &file : output.files) {
                    const int out = open((folder / file.first).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
                    if (out < 0 || write(out, file.second.data(), file.second.size()) !=
                                       static_cast<ssize_t>(file.second.size()))
                        std::abort();
                    close(out);
                }
            });
}

void Repacking(benchmark::State &state)
{
    // Called for its side effect: it makes sure the folder "first" exists before Repack reads it.
    UnpackedOutput();
    const fs::path output = Scratch() / "repacked.dat";
    Measure(state, "repack", EntryCount(), [&] { fs::remove(output); },
            [&] {
                if (Repack(Scratch() / "first", output, RepackOptions{}) != kExitSuccess)
                    std::abort();
            });
}

void ReadingFilesAndWritingTheArchive(benchmark::State &state)
{
    const Output &output = UnpackedOutput();
    // The finished archive is loaded ahead of the measured work, which then covers reading the
    // unpacked files and writing these bytes, with no packing in between.
    std::vector<uint8_t> archive(fs::file_size(Archive()));
    FILE *in = std::fopen(Archive().c_str(), "rb");
    if (std::fread(archive.data(), 1, archive.size(), in) != archive.size())
        std::abort();
    std::fclose(in);
    const fs::path target = Scratch() / "plain.dat";
    Measure(state, "read", EntryCount(), [&] { fs::remove(target); },
            [&] {
                // One buffer serves all files, so its storage stops growing once the largest file
                // has been read.
                std::vector<uint8_t> buffer;
                for (const auto &file : output.files) {
                    const int source = open((Scratch() / "first" / file.first).c_str(), O_RDONLY);
                    struct stat status;
                    fstat(source, &status);
                    buffer.resize(static_cast<size_t>(status.st_size));
                    if (source < 0 || read(source, buffer.data(), buffer.size()) != static_cast<ssize_t>(buffer.size()))
                        std::abort();
                    close(source);
                }
                // A single write is enough at this size, roughly 170 MB. Linux moves a little
                // under 2 GiB at most per call, so a much larger archive would come back short and
                // abort here.
                const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
                if (out < 0 || write(out, archive.data(), archive.size()) != static_cast<ssize_t>(archive.size()))
                    std::abort();
                close(out);
            });
}

}  // namespace

int main(int argc, char **argv)
{
    // Comes first because it sets smoke, on which EntryCount() and so every fixture depends; what
    // is left goes to the benchmark library.
    std::vector<char *> arguments = TakeSmoke(argc, argv, &smoke);
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    // Each figure and its reference in turn, round after round, so that a
    // pair sees the same machine.
    for (int round = 0; round < kRounds; ++round) {
        benchmark::RegisterBenchmark("unpack/whole archive", Unpacking)
            ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("unpack/reference: plain writes of the same files", WritingTheSameFiles)
            ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("repack/whole folder", Repacking)
            ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("repack/reference: plain reads of the files, one write of the archive",
                                     ReadingFilesAndWritingTheArchive)
            ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    // Both fixtures are built before the benchmarks start, so that their cost does not fall into
    // whichever one runs first.
    Archive();
    UnpackedOutput();
    benchmark::RunSpecifiedBenchmarks();
    std::printf("%d entries, %zu files unpacked\n", EntryCount(), UnpackedOutput().files.size());
    // These are ratios of two medians, not medians of per-round ratios; the times are in seconds,
    // hence the factor of 1000.
    std::printf("unpack %.0f ms / plain writes of the same files %.0f ms: %.2f (medians of %d rounds)\n",
                1000 * Median(Timings()["unpack"]), 1000 * Median(Timings()["write"]),
                Median(Timings()["unpack"]) / Median(Timings()["write"]), kRounds);
    std::printf("repack %.0f ms / plain reads of the files and one write of the archive %.0f ms: %.2f "
                "(medians of %d rounds)\n",
                1000 * Median(Timings()["repack"]), 1000 * Median(Timings()["read"]),
                Median(Timings()["repack"]) / Median(Timings()["read"]), kRounds);
    // Only after the last use of the fixtures: the cached paths remain valid objects, but nothing
    // is behind them any more.
    fs::remove_all(Scratch());
    return 0;
}
