/*
 * Routes the module's block requests through a size limit, turns a failed check into an abort with
 * a message, and brackets an input between an attach and a detach. Both ends of that bracket count
 * live blocks and file handles, so a leak is caught at the input that caused it.
 */
#include "fuzz/fuzz_host.h"

#include <cstdio>
#include <cstdlib>

#include "platform/emulation_control.h"
#include "plugin/module_entry.h"
#include "plugin/zelpine.h"

// The module's calls to GlobalAlloc come here (the targets link with
// --wrap=GlobalAlloc); the emulation's own definition is __real_GlobalAlloc.
extern "C" HGLOBAL __real_GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
extern "C" HGLOBAL __wrap_GlobalAlloc(UINT uFlags, SIZE_T dwBytes)
{
    if (dwBytes > kFuzzBlockLimit)
        return nullptr;
    return __real_GlobalAlloc(uFlags, dwBytes);
}

void FailInvariant(const char *what)
{
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

void FailCode(int32_t actual, int32_t expected, const char *what)
{
    std::fprintf(stderr, "broken invariant: %s: result %d, expected %d\n", what, actual, expected);
    std::fflush(stderr);
    std::abort();
}

void AttachModule(bool codePage932, int fillByte)
{
    Require(PlatformLiveBlocks() == 0 && PlatformLiveFileHandles() == 0,
            "blocks or handles alive before the module is attached");
    PlatformSetAnsiCodePage(codePage932 ? 932 : 1252);
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
    // Set only once DllMain has returned, so the fill is for blocks allocated from here on.
    PlatformSetAllocationFill(fillByte);
}

void DetachModuleLeavingNothing()
{
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    PlatformSetAllocationFill(-1);
    PlatformSetAnsiCodePage(1252);
    // Counted after the detach, so that blocks the module holds until then do not pass for leaks.
    Require(PlatformLiveBlocks() == 0, "a memory block is left alive");
    Require(PlatformLiveFileHandles() == 0, "a file handle is left open");
}
