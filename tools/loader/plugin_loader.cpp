/*
 * Opens a plug-in library, looks up its exports by name and gathers them as function pointers in a
 * PluginModule. The platform half at the top supplies the same helpers for either system, and the
 * Load template picks among their overloads by the path's character type. The caller's module is
 * filled only when every required export is found; otherwise the library is closed again and the
 * module stays empty. TakeBlockBytes works through the memory functions Load stored, so it needs a
 * loaded module.
 */
#include "tools/loader/plugin_loader.h"

#include <cstring>
#include <utility>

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
void *OpenLibrary(const wchar_t *path) { return reinterpret_cast<void *>(LoadLibraryW(path)); }
void CloseLibrary(void *library) { FreeLibrary(static_cast<HMODULE>(library)); }
void *FindSymbol(void *library, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
}
// The parameter only selects the overload that goes with the path's character type.
std::string LastLoadError(const char *)
{
    return "LoadLibraryA failed with error " + std::to_string(GetLastError());
}
std::string LastLoadError(const wchar_t *)
{
    return "LoadLibraryW failed with error " + std::to_string(GetLastError());
}
std::string Shown(const char *path) { return path; }
// For the message: the path in UTF-8.
std::string Shown(const wchar_t *path)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr, nullptr);
    // The size counts the closing null, because the length passed is -1: for a path of one ASCII
    // letter it is 2, and the resize below cuts the text to 1. A failed conversion gives size 0,
    // one filler byte and so an empty text.
    std::string text(size > 0 ? static_cast<size_t>(size) : 1, '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, path, -1, &text[0], size, nullptr, nullptr);
    text.resize(text.size() - 1);
    return text;
}
std::string LibraryPath(void *library)
{
    char path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameA(static_cast<HMODULE>(library), path, sizeof path);
    // GetModuleFileNameA returns the full buffer size when the path does not fit, so that length
    // means a cut path and gives an empty string.
    return length > 0 && length < sizeof path ? std::string(path, length) : std::string();
}

#else

// RTLD_NOW makes a module with unresolved functions fail here and not at a later call. RTLD_LOCAL
// keeps its exports out of the symbol lookup of libraries loaded later.
void *OpenLibrary(const char *path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
void CloseLibrary(void *library) { dlclose(library); }
void *FindSymbol(void *library, const char *name) { return dlsym(library, name); }
std::string LastLoadError(const char *)
{
    // dlerror clears the message it returns, so it is asked once and the result kept.
    const char *message = dlerror();
    return message != nullptr ? message : "dlopen failed";
}
std::string Shown(const char *path) { return path; }
std::string LibraryPath(void *library)
{
    // dladdr wants an address inside the module, not a handle, so a required export serves as one.
    void *symbol = dlsym(library, "GetPluginInfo");
    Dl_info info;
    if (symbol != nullptr && dladdr(symbol, &info) != 0 && info.dli_fname != nullptr)
        return info.dli_fname;
    return std::string();
}

#endif

// The function named, or null when the module does not export it.
template <typename Function>
void Find(void *library, const char *name, Function *function)
{
    void *symbol = FindSymbol(library, name);
    static_assert(sizeof symbol == sizeof *function, "function and data pointers differ in size");
    // The pointer's bits are copied because C++ does not promise a cast from a data pointer to a
    // function pointer; the assertion above keeps the copy from running past either one.
    std::memcpy(function, &symbol, sizeof symbol);
}

template <typename Function>
bool Resolve(void *library, const char *name, Function *function, std::string *error)
{
    Find(library, name, function);
    if (*function == nullptr) {
        *error = std::string("the module does not export ") + name;
        return false;
    }
    return true;
}

template <typename Char>
bool Load(const Char *path, PluginModule *module, std::string *error)
{
    *module = PluginModule{};
    void *library = OpenLibrary(path);
    if (library == nullptr) {
        *error = "cannot load " + Shown(path) + ": " + LastLoadError(path);
        return false;
    }
    PluginModule loaded;
    loaded.library = library;
    // The chain stops at the first export that is missing, so the message names that one. Resolve
    // leaves the error text alone on success.
    bool resolved = Resolve(library, "GetPluginInfo", &loaded.GetPluginInfo, error) &&
                    Resolve(library, "IsSupported", &loaded.IsSupported, error) &&
                    Resolve(library, "GetArchiveInfo", &loaded.GetArchiveInfo, error) &&
                    Resolve(library, "GetFileInfo", &loaded.GetFileInfo, error) &&
                    Resolve(library, "GetFile", &loaded.GetFile, error);
    Find(library, "GetPluginInfoW", &loaded.GetPluginInfoW);
    Find(library, "IsSupportedW", &loaded.IsSupportedW);
    Find(library, "GetArchiveInfoW", &loaded.GetArchiveInfoW);
    Find(library, "GetFileInfoW", &loaded.GetFileInfoW);
    Find(library, "GetFileW", &loaded.GetFileW);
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
    Find(library, "PlatformSetAnsiCodePage", &loaded.SetAnsiCodePage);
#endif
    if (!resolved) {
        // The pointers gathered so far die with the library; they exist only in the local copy, so
        // the caller never sees them.
        CloseLibrary(library);
        return false;
    }
    loaded.path = LibraryPath(library);
    *module = loaded;
    return true;
}

}  // namespace

bool HasWideForm(const PluginModule &module) { return MissingWideExports(module).empty(); }

std::string MissingWideExports(const PluginModule &module)
{
    // This order is the order of the names in the result. With only GetFileW and IsSupportedW
    // missing, the text is "GetFileW, IsSupportedW".
    const std::pair<const char *, bool> exports[] = {
        {"GetArchiveInfoW", module.GetArchiveInfoW != nullptr}, {"GetFileInfoW", module.GetFileInfoW != nullptr},
        {"GetFileW", module.GetFileW != nullptr},               {"GetPluginInfoW", module.GetPluginInfoW != nullptr},
        {"IsSupportedW", module.IsSupportedW != nullptr},
    };
    std::string missing;
    for (const auto &entry : exports)
        if (!entry.second)
            missing += (missing.empty() ? "" : ", ") + std::string(entry.first);
    return missing;
}

bool LoadPluginModule(const char *path, PluginModule *module, std::string *error)
{
    return Load(path, module, error);
}

#if defined(_WIN32)
bool LoadPluginModule(const wchar_t *path, PluginModule *module, std::string *error)
{
    return Load(path, module, error);
}
#endif

void UnloadPluginModule(PluginModule *module)
{
    // An empty module is accepted, and the reset below makes a second unload do nothing. Copies of
    // the struct made earlier keep pointers into the unloaded library and must not be used.
    if (module->library != nullptr)
        CloseLibrary(module->library);
    *module = PluginModule{};
}

// Takes over the block: it is freed on every path, so the caller must not use the handle again. An
// empty result can mean an empty block or one that could not be locked.
std::string TakeBlockBytes(const PluginModule &module, SpiHandle block)
{
    std::string bytes;
    const size_t size = module.BlockSize(block);
    if (size > 0) {
        const void *data = module.LockBlock(block);
        if (data != nullptr) {
            // The copy is made while the block is locked, since the address is good only until the
            // unlock. Its length is what BlockSize reports, and zero bytes inside are kept.
            bytes.assign(static_cast<const char *>(data), size);
            module.UnlockBlock(block);
        }
    }
    module.FreeBlock(block);
    return bytes;
}
