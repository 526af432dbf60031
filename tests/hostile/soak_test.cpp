// Many host threads at once on one loaded module: the call mix of all five
// exports (tests/support/call_mix.h) over three archives and files that fail
// in every way, a fixed number of calls per thread, the threads released
// together. Every answer must be the one a single thread gets for the same call.
//   usage: zelpine_soak_test --module=PATH [--threads=8] [--calls=1000]

#include <cstdio>
#include <string>
#include <vector>

#include "tests/hostile/module_host.h"

int main(int argc, char **argv)
{
    const std::string modulePath = SystemPath(ArgumentValue(argc, argv, "module", ""));
    const int threadCount = std::stoi(ArgumentValue(argc, argv, "threads", "8"));
    const long callsPerThread = std::stol(ArgumentValue(argc, argv, "calls", "1000"));
    if (modulePath.empty() || threadCount < 1 || callsPerThread < 1) {
        std::fprintf(stderr, "usage: %s --module=PATH [--threads=N] [--calls=N per thread]\n", argv[0]);
        return 2;
    }
    PluginModule module = LoadModuleOrExit(modulePath);
    HostileFiles files;
    WriteHostileFiles(&files);
    const std::vector<ModuleCall> calls = HostileCalls(module, files);

    std::vector<ModuleAnswer> expected;
    std::string error;
    if (!AnswersOfOneThread(module, calls, &expected, &error)) {
        std::fprintf(stderr, "one thread alone: %s\n", error.c_str());
        return 1;
    }
    const MixRun run = RunCallMix(module, calls, expected, threadCount, callsPerThread);
    UnloadPluginModule(&module);

    std::printf("soak: %d threads x %ld calls (%ld in all) over %zu distinct calls, %ld answers differed\n",
                threadCount, callsPerThread, run.calls, calls.size(), run.mismatches);
    if (run.mismatches != 0) {
        std::fprintf(stderr, "first differing answer: %s\n", run.firstMismatch.c_str());
        return 1;
    }
    return 0;
}
