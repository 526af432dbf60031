// Naming many entries that share one name, against the same number of
// entries with names of their own, measured in the same run:
//   naming        MapEntryNames alone, in this process;
//   unpack        a whole `zelpine-pack unpack` process;
//   host extract  a whole `zelpine-host extract` process.
// Every colliding entry gets the next free ~N; that must cost about what a
// distinct name costs, so each ratio stays near 1 however many collide. The
// archives (16,000 entries of a few bytes each) are made by our own tools.
//
// usage: zelpine_names_bench [--smoke] [--bin DIR] [benchmark options]
//   --smoke    2,000 entries, for a quick check
//   --bin DIR  where zelpine-pack and zelpine-host are (default: the build's)

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/code_pages.h"
#include "bench/bench_archives.h"
#include "bench/bench_timing.h"
#include "roundtrip/text/entry_paths.h"
#include "roundtrip/stored_entries.h"

namespace fs = std::filesystem;

namespace {

bool smoke = false;
fs::path binaries = ZELPINE_BENCH_BIN_DIR;
constexpr int kRounds = 5;

int EntryCount() { return smoke ? 2000 : 16000; }

const fs::path &Scratch()
{
    static const fs::path root = MakeBenchScratch("zelpine-names-bench");
    return root;
}

std::string StoredName(bool oneName, int k)
{
    return oneName ? "same.txt" : "file" + std::to_string(k) + ".txt";
}

fs::path WriteArchive(bool oneName)
{
    std::vector<DatEntry> entries;
    for (int k = 0; k < EntryCount(); ++k)
        entries.push_back({StoredName(oneName, k), {static_cast<uint8_t>('a' + k % 26), '\n'}});
    const fs::path file = Scratch() / (oneName ? "one-name.dat" : "distinct.dat");
    WriteBenchArchive(file, entries);
    return file;
}

const fs::path &Archive(bool oneName)
{
    static const fs::path one = WriteArchive(true), distinct = WriteArchive(false);
    return oneName ? one : distinct;
}

// Runs the program with its output thrown away; ends the benchmark when it
// fails, since a figure of a failed run means nothing.
void Run(const std::vector<std::string> &command)
{
    const pid_t child = fork();
    if (child == 0) {
        std::vector<char *> argv;
        for (const std::string &word : command)
            argv.push_back(const_cast<char *>(word.c_str()));
        argv.push_back(nullptr);
        if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr)
            _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", command[0].c_str(), status);
        std::exit(1);
    }
}

std::string Label(bool oneName) { return oneName ? "one name" : "distinct"; }

void Naming(benchmark::State &state, bool oneName)
{
    std::vector<TreeEntry> entries;
    for (int k = 0; k < EntryCount(); ++k) {
        const std::string name = StoredName(oneName, k);
        entries.push_back(TreeEntry{0, 2, name + '\0', static_cast<uint32_t>(name.size()), EntryKind::Plain, true});
    }
    size_t characters = 0;
    Measure(state, "naming/" + Label(oneName), EntryCount(), [] {},
            [&] {
                for (const MappedName &mapped : MapEntryNames(entries, CodePage::Japanese, {u"zelpine-manifest.json"}))
                    characters += mapped.path.size();
            });
    benchmark::DoNotOptimize(characters);
}

void Unpacking(benchmark::State &state, bool oneName)
{
    const fs::path folder = Scratch() / "unpacked";
    Measure(state, "unpack/" + Label(oneName), EntryCount(), [&] { fs::remove_all(folder); },
            [&] { Run({(binaries / "zelpine-pack").string(), "unpack", Archive(oneName).string(), folder.string()}); });
}

void Extracting(benchmark::State &state, bool oneName)
{
    const fs::path folder = Scratch() / "extracted";
    Measure(state, "host extract/" + Label(oneName), EntryCount(), [&] { fs::remove_all(folder); },
            [&] {
                Run({(binaries / "zelpine-host").string(), "extract", Archive(oneName).string(), "-o",
                     folder.string()});
            });
}

void Register(const std::string &name, void (*run)(benchmark::State &, bool), bool oneName)
{
    benchmark::RegisterBenchmark((name + "/" + Label(oneName)).c_str(), run, oneName)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

void PrintRatio(const std::string &what)
{
    const double one = Median(Timings()[what + "/one name"]), distinct = Median(Timings()[what + "/distinct"]);
    std::printf("%-13s %d entries of one name %.0f ms / of distinct names %.0f ms: %.2f (medians of %d rounds)\n",
                what.c_str(), EntryCount(), 1000 * one, 1000 * distinct, distinct > 0 ? one / distinct : 0, kRounds);
}

}  // namespace

int main(int argc, char **argv)
{
    const std::vector<char *> given = TakeSmoke(argc, argv, &smoke);
    std::vector<char *> arguments;
    for (size_t i = 0; i < given.size(); ++i) {
        if (std::strcmp(given[i], "--bin") == 0 && i + 1 < given.size())
            binaries = given[++i];
        else
            arguments.push_back(given[i]);
    }
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    // Each figure and its reference in turn, round after round, so that a
    // pair sees the same machine.
    for (int round = 0; round < kRounds; ++round) {
        for (const bool oneName : {true, false})
            Register("naming", Naming, oneName);
        for (const bool oneName : {true, false})
            Register("unpack", Unpacking, oneName);
        for (const bool oneName : {true, false})
            Register("host extract", Extracting, oneName);
    }
    Archive(true);
    benchmark::RunSpecifiedBenchmarks();
    PrintRatio("naming");
    PrintRatio("unpack");
    PrintRatio("host extract");
    fs::remove_all(Scratch());
    return 0;
}
