#include "tools/loader/plugin_loader.h"

#include <cstring>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

#if defined(_WIN32)

// On Windows the blocks are the kernel's, whatever module made them.
void *SPI_CALL LockWithKernel(SpiHandle block) { return GlobalLock(block); }
int SPI_CALL UnlockWithKernel(SpiHandle block) { return GlobalUnlock(block); }
SpiHandle SPI_CALL FreeWithKernel(SpiHandle block) { return GlobalFree(block); }
size_t SPI_CALL SizeWithKernel(SpiHandle block) { return GlobalSize(block); }
uint32_t SPI_CALL FlagsWithKernel(SpiHandle block) { return GlobalFlags(block); }

void *OpenLibrary(const char *path) { return reinterpret_cast<void *>(LoadLibraryA(path)); }
void CloseLibrary(void *library) { FreeLibrary(static_cast<HMODULE>(library)); }
void *FindSymbol(void *library, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}
std::string LastLoadError()
{
    return "LoadLibraryA failed with error " + std::to_string(GetLastError());
}
std::string LibraryPath(void *library)
{
    char path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameA(static_cast<HMODULE>(library), path, sizeof path);
    return length > 0 && length < sizeof path ? std::string(path, length) : std::string();
}

#else

void *OpenLibrary(const char *path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void CloseLibrary(void *library) { dlclose(library); }
void *FindSymbol(void *library, const char *name) { return dlsym(library, name); }
std::string LastLoadError()
{
    const char *message = dlerror();
    return message != nullptr ? message : "dlopen failed";
}
std::string LibraryPath(void *library)
{
    void *symbol = dlsym(library, "GetPluginInfo");
    Dl_info info;
    if (symbol != nullptr && dladdr(symbol, &info) != 0 && info.dli_fname != nullptr)
        return info.dli_fname;
    return std::string();
}

#endif

template <typename Function>
bool Resolve(void *library, const char *name, Function *function, std::string *error)
{
    void *symbol = FindSymbol(library, name);
    if (symbol == nullptr) {
        *error = std::string("the module does not export ") + name;
        return false;
    }
    static_assert(sizeof symbol == sizeof *function, "function and data pointers differ in size");
    std::memcpy(function, &symbol, sizeof symbol);
    return true;
}

}  // namespace

bool LoadPluginModule(const char *path, PluginModule *module, std::string *error)
{
    *module = PluginModule{};
    void *library = OpenLibrary(path);
    if (library == nullptr) {
        *error = "cannot load " + std::string(path) + ": " + LastLoadError();
        return false;
    }
    PluginModule loaded;
    loaded.library = library;
    bool resolved = Resolve(library, "GetPluginInfo", &loaded.GetPluginInfo, error) &&
                    Resolve(library, "IsSupported", &loaded.IsSupported, error) &&
                    Resolve(library, "GetArchiveInfo", &loaded.GetArchiveInfo, error) &&
                    Resolve(library, "GetFileInfo", &loaded.GetFileInfo, error) &&
                    Resolve(library, "GetFile", &loaded.GetFile, error);
#if defined(_WIN32)
    loaded.LockBlock = LockWithKernel;
    loaded.UnlockBlock = UnlockWithKernel;
    loaded.FreeBlock = FreeWithKernel;
    loaded.BlockSize = SizeWithKernel;
    loaded.BlockFlags = FlagsWithKernel;
#else
    // A module on Linux brings the memory functions that go with its blocks.
    resolved = resolved && Resolve(library, "GlobalLock", &loaded.LockBlock, error) &&
               Resolve(library, "GlobalUnlock", &loaded.UnlockBlock, error) &&
               Resolve(library, "GlobalFree", &loaded.FreeBlock, error) &&
               Resolve(library, "GlobalSize", &loaded.BlockSize, error) &&
               Resolve(library, "GlobalFlags", &loaded.BlockFlags, error);
#endif
    if (!resolved) {
        CloseLibrary(library);
        return false;
    }
    loaded.path = LibraryPath(library);
    *module = loaded;
    return true;
}

void UnloadPluginModule(PluginModule *module)
{
    if (module->library != nullptr)
        CloseLibrary(module->library);
    *module = PluginModule{};
}

std::string TakeBlockBytes(const PluginModule &module, SpiHandle block)
{
    std::string bytes;
    const size_t size = module.BlockSize(block);
    if (size > 0) {
        const void *data = module.LockBlock(block);
        if (data != nullptr) {
            bytes.assign(static_cast<const char *>(data), size);
            module.UnlockBlock(block);
        }
    }
    module.FreeBlock(block);
    return bytes;
}
