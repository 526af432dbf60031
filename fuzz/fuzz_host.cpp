#include "fuzz/fuzz_host.h"

#include <unistd.h>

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

namespace {

std::string scratchPath;

void RemoveScratchFile()
{
    if (!scratchPath.empty())
        unlink(scratchPath.c_str());
}

}  // namespace

void Require(bool condition, const char *what)
{
    if (condition)
        return;
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

void RequireCode(int32_t actual, int32_t expected, const char *what)
{
    if (actual == expected)
        return;
    std::fprintf(stderr, "broken invariant: %s: result %d, expected %d\n", what, actual, expected);
    std::fflush(stderr);
    std::abort();
}

const std::string &WriteScratchArchive(const ByteString &bytes)
{
    if (scratchPath.empty()) {
        const char *directory = std::getenv("TMPDIR");
        std::string pattern = std::string(directory != nullptr && *directory != '\0' ? directory : "/tmp") +
                              "/zelpine-fuzz-XXXXXX";
        const int descriptor = mkstemp(pattern.data());
        Require(descriptor >= 0, "cannot create the scratch archive");
        close(descriptor);
        scratchPath = pattern;
        std::atexit(RemoveScratchFile);
    }
    FILE *out = std::fopen(scratchPath.c_str(), "wb");
    Require(out != nullptr, "cannot write the scratch archive");
    const size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), out);
    Require(std::fclose(out) == 0 && written == bytes.size(), "cannot write the scratch archive");
    return scratchPath;
}

void AttachModule(bool codePage932, int fillByte)
{
    Require(PlatformLiveBlocks() == 0 && PlatformLiveFileHandles() == 0,
            "blocks or handles alive before the module is attached");
    PlatformSetAnsiCodePage(codePage932 ? 932 : 1252);
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
    PlatformSetAllocationFill(fillByte);
}

void DetachModuleLeavingNothing()
{
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    PlatformSetAllocationFill(-1);
    PlatformSetAnsiCodePage(1252);
    Require(PlatformLiveBlocks() == 0, "a memory block is left alive");
    Require(PlatformLiveFileHandles() == 0, "a file handle is left open");
}
