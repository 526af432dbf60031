// Loading an archive plug-in at run time, as a viewer does, and reaching its
// five exports and the memory functions that go with its blocks: the module's
// own on Linux, the kernel's on Windows.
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

    // The host's side of the blocks the module hands out, with the meaning of
    // GlobalLock, GlobalUnlock, GlobalFree, GlobalSize and GlobalFlags.
    void *(SPI_CALL *LockBlock)(SpiHandle block) = nullptr;
    int(SPI_CALL *UnlockBlock)(SpiHandle block) = nullptr;  // nonzero while still locked
    SpiHandle(SPI_CALL *FreeBlock)(SpiHandle block) = nullptr;
    size_t(SPI_CALL *BlockSize)(SpiHandle block) = nullptr;
    uint32_t(SPI_CALL *BlockFlags)(SpiHandle block) = nullptr;  // lock count in the low byte
};

// Loads the module at path and resolves every function. On failure returns
// false with a message in *error, and nothing stays loaded.
bool LoadPluginModule(const char *path, PluginModule *module, std::string *error);

// Unloads it; the module's attach state goes with it.
void UnloadPluginModule(PluginModule *module);

// The bytes of a block the module handed out, copied, and the block freed.
std::string TakeBlockBytes(const PluginModule &module, SpiHandle block);
