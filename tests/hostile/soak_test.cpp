// Many host threads at once on one loaded module: a random mix of all five
// exports over three archives and files that fail in every way, for a fixed
// time. Every answer must be the one a single thread gets for the same call.
//   usage: zelpine_soak_test --module=PATH [--threads=8] [--seconds=3]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/hostile/module_host.h"

int main(int argc, char **argv)
{
    const std::string modulePath = SystemPath(ArgumentValue(argc, argv, "module", ""));
    const int threadCount = std::stoi(ArgumentValue(argc, argv, "threads", "8"));
    const double seconds = std::stod(ArgumentValue(argc, argv, "seconds", "3"));
    if (modulePath.empty() || threadCount < 1) {
        std::fprintf(stderr, "usage: %s --module=PATH [--threads=N] [--seconds=S]\n", argv[0]);
        return 2;
    }
    PluginModule module = LoadModuleOrExit(modulePath);
    HostileFiles files;
    WriteHostileFiles(&files);
    const std::vector<ModuleCall> calls = HostileCalls(module, files);

    // One thread alone, twice over, from a different cache each time: the
    // answers must not depend on what was cached.
    std::vector<ModuleAnswer> expected;
    for (const ModuleCall &call : calls)
        expected.push_back(CallModule(module, call));
    for (size_t i = calls.size(); i-- > 0;) {
        if (CallModule(module, calls[i]) != expected[i]) {
            std::fprintf(stderr, "one thread alone: %s answers differently after other calls\n",
                         Describe(calls[i]).c_str());
            return 1;
        }
    }

    std::atomic<bool> stop{false};
    std::atomic<long> mismatches{0};
    std::vector<long> callsMade(static_cast<size_t>(threadCount), 0);
    std::mutex reportMutex;
    std::string firstMismatch;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            uint32_t state = 0x9E3779B9u * static_cast<uint32_t>(t + 1);
            while (!stop.load(std::memory_order_relaxed)) {
                state = state * 1664525u + 1013904223u;
                const size_t i = (state >> 8) % calls.size();
                if (CallModule(module, calls[i]) != expected[i]) {
                    ++mismatches;
                    std::lock_guard<std::mutex> guard(reportMutex);
                    if (firstMismatch.empty())
                        firstMismatch = Describe(calls[i]);
                }
                ++callsMade[static_cast<size_t>(t)];
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    long total = 0;
    long fewest = -1;
    for (int t = 0; t < threadCount; ++t) {
        threads[static_cast<size_t>(t)].join();
        total += callsMade[static_cast<size_t>(t)];
        if (fewest < 0 || callsMade[static_cast<size_t>(t)] < fewest)
            fewest = callsMade[static_cast<size_t>(t)];
    }
    UnloadPluginModule(&module);

    std::printf("soak: %d threads x %ld calls (%ld in all, at least %ld per thread) over %zu distinct calls in %.1f s, "
                "%ld answers differed\n",
                threadCount, total / threadCount, total, fewest, calls.size(), seconds, mismatches.load());
    if (mismatches.load() != 0) {
        std::fprintf(stderr, "first differing answer: %s\n", firstMismatch.c_str());
        return 1;
    }
    // Every thread must have got its turn, or the run proved little.
    return fewest > 0 ? 0 : 1;
}
