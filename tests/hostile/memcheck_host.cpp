// The host's main scenarios, to run under valgrind's memcheck: list, look up,
// extract plain and image entries, switch archives, fail on files that are
// no archive, are cut short or do not exist, and unload and load the module
// again. Every byte handed to the host must be one the module wrote:
// memcheck is asked about each answer, and a byte it does not know to be
// defined is an error, as a leak is.
//   usage: valgrind ... zelpine_memcheck_host --module=PATH

#include <valgrind/memcheck.h>

#include <cstdio>
#include <string>

#include "tests/hostile/module_host.h"

int main(int argc, char **argv)
{
    const std::string modulePath = ArgumentValue(argc, argv, "module", "");
    if (modulePath.empty()) {
        std::fprintf(stderr, "usage: %s --module=PATH\n", argv[0]);
        return 2;
    }
    HostileFiles files;
    WriteHostileFiles(&files);

    long answers = 0;
    long undefined = 0;
    long differing = 0;
    std::vector<ModuleAnswer> first;
    for (int load = 0; load < 3; ++load) {
        PluginModule module = LoadModuleOrExit(modulePath);
        const std::vector<ModuleCall> calls = HostileCalls(module, files);
        for (size_t i = 0; i < calls.size(); ++i) {
            const ModuleAnswer answer = CallModule(module, calls[i]);
            ++answers;
            if (!answer.bytes.empty() &&
                VALGRIND_CHECK_MEM_IS_DEFINED(answer.bytes.data(), answer.bytes.size()) != 0) {
                ++undefined;
                std::fprintf(stderr, "undefined bytes handed over by %s\n", Describe(calls[i]).c_str());
            }
            if (load == 0)
                first.push_back(answer);
            else if (i >= first.size() || first[i] != answer)
                ++differing;
        }
        UnloadPluginModule(&module);
    }
    std::printf("memcheck host: %ld answers over 3 loads, %ld with undefined bytes, %ld differing between loads%s\n",
                answers, undefined, differing, RUNNING_ON_VALGRIND ? "" : " (not under valgrind)");
    return undefined == 0 && differing == 0 ? 0 : 1;
}
