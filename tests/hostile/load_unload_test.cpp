// Loading and unloading the module many times with calls in between, as a
// viewer that opens and closes its plug-ins does. Each load must attach
// afresh (an empty cache), each unload must take the module out of the
// process, and the process must not grow: file descriptors natively, handles
// and private memory on Windows, from the first hundred cycles to the last.
//   usage: zelpine_load_unload_test --module=PATH [--cycles=1000]

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/hostile/module_host.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <psapi.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

namespace {

struct ProcessResources {
    long handles = 0;            // file descriptors natively; kernel handles on Windows
    long long nextHandle = 0;    // Windows: the value a new handle gets, the lowest free slot
    long long privateBytes = 0;  // Windows: committed private memory
};

ProcessResources MeasureProcess()
{
    ProcessResources resources;
#if defined(_WIN32)
    // Wine answers the handle count and the private usage with 0, so the
    // handle slot a new handle gets and the committed private regions are
    // measured as well: a leaked handle or block moves both, on either system.
    DWORD handles = 0;
    GetProcessHandleCount(GetCurrentProcess(), &handles);
    resources.handles = static_cast<long>(handles);
    HANDLE probe = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    resources.nextHandle = static_cast<long long>(reinterpret_cast<uintptr_t>(probe));
    CloseHandle(probe);
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters), sizeof counters);
    resources.privateBytes = static_cast<long long>(counters.PrivateUsage);
    if (resources.privateBytes == 0) {
        MEMORY_BASIC_INFORMATION region;
        for (const char *address = nullptr;
             VirtualQuery(address, &region, sizeof region) == sizeof region && region.RegionSize != 0;
             address = static_cast<const char *>(region.BaseAddress) + region.RegionSize) {
            if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
                resources.privateBytes += static_cast<long long>(region.RegionSize);
        }
    }
#else
    DIR *descriptors = opendir("/proc/self/fd");
    if (descriptors != nullptr) {
        while (readdir(descriptors) != nullptr)
            ++resources.handles;
        closedir(descriptors);
        resources.handles -= 3;  // ".", ".." and the descriptor of the listing itself
    }
#endif
    return resources;
}

// Whether the module is still mapped into the process.
bool ModuleStillLoaded(const std::string &loadedPath)
{
#if defined(_WIN32)
    const size_t slash = loadedPath.find_last_of("\\/");
    const std::string file = slash == std::string::npos ? loadedPath : loadedPath.substr(slash + 1);
    return GetModuleHandleA(file.c_str()) != nullptr;
#else
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(loadedPath) != std::string::npos)
            return true;
    return false;
#endif
}

// The calls of one cycle: list, look up and extract, plain and image.
std::string OneCycle(const PluginModule &module, const std::vector<ModuleCall> &calls)
{
    std::string seen;
    for (const ModuleCall &call : calls) {
        const ModuleAnswer answer = CallModule(module, call);
        seen += std::to_string(answer.result) + ":" + answer.bytes + "\n";
    }
    return seen;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string modulePath = SystemPath(ArgumentValue(argc, argv, "module", ""));
    const int cycles = std::stoi(ArgumentValue(argc, argv, "cycles", "1000"));
    if (modulePath.empty() || cycles < 200) {
        std::fprintf(stderr, "usage: %s --module=PATH [--cycles=N, at least 200]\n", argv[0]);
        return 2;
    }
    HostileFiles files;
    WriteHostileFiles(&files);

    // The calls: every listed entry of the first archive, by name and position.
    PluginModule module = LoadModuleOrExit(modulePath);
    std::vector<ModuleCall> calls;
    for (const ModuleCall &call : HostileCalls(module, files)) {
        if (call.path == files.archives[0] && call.kind != ModuleCall::Supported)
            calls.push_back(call);
    }
    const std::string loadedPath = module.path;
    UnloadPluginModule(&module);

#if defined(_WIN32)
    // The measures must be able to show growth, or comparing them says nothing.
    {
        const ProcessResources before = MeasureProcess();
        HANDLE kept = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        void *block = VirtualAlloc(nullptr, 1 << 20, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        const ProcessResources after = MeasureProcess();
        CloseHandle(kept);
        VirtualFree(block, 0, MEM_RELEASE);
        if (after.nextHandle <= before.nextHandle || after.privateBytes < before.privateBytes + (1 << 20)) {
            std::fprintf(stderr, "a handle or a megabyte kept does not show in the measures\n");
            return 1;
        }
    }
#endif

    const ProcessResources start = MeasureProcess();
    ProcessResources afterWarmUp;
    std::string expected;
    int failures = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        module = LoadModuleOrExit(modulePath);
        fileInfo record;
        // An empty path matches only the empty cache of a fresh attach.
        if (module.GetFileInfo("", 0, "x", 0, &record) != SPI_UNKNOWN_FORMAT) {
            std::fprintf(stderr, "cycle %d: the load did not start with an empty cache\n", cycle);
            ++failures;
        }
        const std::string seen = OneCycle(module, calls);
        if (cycle == 0)
            expected = seen;
        else if (seen != expected && failures++ < 5)
            std::fprintf(stderr, "cycle %d: the calls answer differently from the first cycle\n", cycle);
        if (!ModuleStillLoaded(loadedPath)) {
            std::fprintf(stderr, "the loaded module %s cannot be found in the process\n", loadedPath.c_str());
            return 1;
        }
        UnloadPluginModule(&module);
        if (ModuleStillLoaded(loadedPath) && failures++ < 5)
            std::fprintf(stderr, "cycle %d: the module is still loaded after unloading it\n", cycle);
        if (cycle == 99)
            afterWarmUp = MeasureProcess();
    }
    const ProcessResources end = MeasureProcess();

    std::printf("load/unload: %d cycles of %zu calls each\n", cycles, calls.size());
#if defined(_WIN32)
    std::printf("handles: %ld at the start, %ld after 100 cycles, %ld after %d (0: not reported)\n", start.handles,
                afterWarmUp.handles, end.handles, cycles);
    std::printf("next handle value: %lld at the start, %lld after 100 cycles, %lld after %d\n", start.nextHandle,
                afterWarmUp.nextHandle, end.nextHandle, cycles);
    std::printf("private memory: %lld KiB at the start, %lld KiB after 100 cycles, %lld KiB after %d\n",
                start.privateBytes / 1024, afterWarmUp.privateBytes / 1024, end.privateBytes / 1024, cycles);
    // Growth after the first hundred cycles: a few handles or pages of the
    // runtime's own at most, never one per cycle.
    if (end.handles - afterWarmUp.handles > 4 || end.nextHandle - afterWarmUp.nextHandle > 4 * 4) {
        std::fprintf(stderr, "handles grew\n");
        ++failures;
    }
    if (end.privateBytes - afterWarmUp.privateBytes > 256 * 1024) {
        std::fprintf(stderr, "private memory grew from %lld to %lld bytes\n", afterWarmUp.privateBytes,
                     end.privateBytes);
        ++failures;
    }
#else
    std::printf("open file descriptors: %ld at the start, %ld after 100 cycles, %ld after %d\n", start.handles,
                afterWarmUp.handles, end.handles, cycles);
    if (end.handles != start.handles || afterWarmUp.handles != start.handles) {
        std::fprintf(stderr, "open file descriptors changed\n");
        ++failures;
    }
#endif
    return failures == 0 ? 0 : 1;
}
