// Loading an archive plug-in at run time, as a viewer does, and reaching its
// five exports, the five of the wide-character form where it has them, and
// the memory functions that go with its blocks: the module's own on Linux,
// the kernel's on Windows; on Linux also the module's code page switch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "plugin/zelpine.h"

struct PluginModule {
    void *library = nullptr;
    std::string path;  // as the system reports the loaded module's file

    SpiGetPluginInfoFn GetPluginInfo = nullptr;
    SpiIsSupportedFn IsSupported = nullptr;
    SpiGetArchiveInfoFn GetArchiveInfo = nullptr;
    SpiGetFileInfoFn GetFileInfo = nullptr;
    SpiGetFileFn GetFile = nullptr;

    // The wide-character form: each null where the module does not export it,
    // since plug-ins of the interface need not have it.
    SpiGetPluginInfoWFn GetPluginInfoW = nullptr;
    SpiIsSupportedWFn IsSupportedW = nullptr;
    SpiGetArchiveInfoWFn GetArchiveInfoW = nullptr;
    SpiGetFileInfoWFn GetFileInfoW = nullptr;
    SpiGetFileWFn GetFileW = nullptr;

    // The host's side of the blocks the module hands out, with the meaning of
    // GlobalLock, GlobalUnlock, GlobalFree, GlobalSize and GlobalFlags.
    void *(SPI_CALL *LockBlock)(SpiHandle block) = nullptr;
    int(SPI_CALL *UnlockBlock)(SpiHandle block) = nullptr;  // nonzero while still locked
    SpiHandle(SPI_CALL *FreeBlock)(SpiHandle block) = nullptr;
    size_t(SPI_CALL *BlockSize)(SpiHandle block) = nullptr;
    uint32_t(SPI_CALL *BlockFlags)(SpiHandle block) = nullptr;  // lock count in the low byte

    // libzelpine.so's switch of the emulated system's ANSI code page (932,
    // or 1252 for any other value); null on Windows, where the system has
    // one, and for a module without it.
    void (*SetAnsiCodePage)(uint32_t codePage) = nullptr;
};

// All five of the wide form are there.
bool HasWideForm(const PluginModule &module);

// The names of the wide form's exports the module lacks, in the order of
// the module's export table, separated by ", "; empty when it has them all.
std::string MissingWideExports(const PluginModule &module);

// Loads the module at path and resolves every function; the wide form's are
// looked for, not required. On failure returns false with a message in
// *error, and nothing stays loaded.
bool LoadPluginModule(const char *path, PluginModule *module, std::string *error);
#if defined(_WIN32)
// The same with the path in UTF-16, for a module in a folder whose name the
// ANSI code page cannot spell.
bool LoadPluginModule(const wchar_t *path, PluginModule *module, std::string *error);
#endif

// Unloads it; the module's attach state goes with it.
void UnloadPluginModule(PluginModule *module);

// The bytes of a block the module handed out, copied, and the block freed.
std::string TakeBlockBytes(const PluginModule &module, SpiHandle block);
