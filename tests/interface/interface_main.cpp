// Runs the interface tests against the module named by --module=PATH. Under
// Windows, --code-page=N names the ANSI code page the run's locale must have
// given the system, so that the run meant for code page 932 cannot pass by
// skipping its cases; natively the tests switch the emulated code page
// themselves, and the option is not needed.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/interface/loaded_module.h"
#include "tests/support/system_path.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

PluginModule loadedModule;
std::string modulePath;
unsigned loadedCodePage = 1252;  // natively: the emulation's, as each load starts it

void Load()
{
    std::string error;
    if (!LoadPluginModule(modulePath.c_str(), &loadedModule, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::abort();
    }
}

}  // namespace

void SetModulePath(const std::string &path) { modulePath = SystemPath(path); }

const PluginModule &Module()
{
    if (loadedModule.library == nullptr)
        Load();
    return loadedModule;
}

const PluginModule &ReloadModule()
{
    UnloadPluginModule(&loadedModule);
    Load();
    loadedCodePage = 1252;
    return loadedModule;
}

unsigned ModuleCodePage()
{
#if defined(_WIN32)
    return GetACP();
#else
    return loadedCodePage;
#endif
}

bool ReloadModuleWithCodePage(unsigned codePage)
{
#if defined(_WIN32)
    (void)codePage;
    return false;
#else
    // The emulated code page lives in the module, and every load starts it
    // single-byte: attach afresh, then set it.
    ReloadModule();
    using SetCodePageFn = void (*)(uint32_t);
    void *symbol = dlsym(loadedModule.library, "PlatformSetAnsiCodePage");
    if (symbol == nullptr)
        return false;
    SetCodePageFn setCodePage;
    std::memcpy(&setCodePage, &symbol, sizeof symbol);
    setCodePage(codePage);
    loadedCodePage = codePage == 932 ? 932 : 1252;
    return true;
#endif
}

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const char *codePagePrefix = "--code-page=";
        if (std::strncmp(argv[i], "--module=", 9) == 0) {
            SetModulePath(argv[i] + 9);
        } else if (std::strncmp(argv[i], codePagePrefix, std::strlen(codePagePrefix)) == 0) {
            if (!SystemCodePageIs(argv[i] + std::strlen(codePagePrefix)))
                return 1;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (modulePath.empty()) {
        std::fprintf(stderr, "usage: %s --module=PATH [gtest options]\n", argv[0]);
        return 2;
    }
    const int status = RUN_ALL_TESTS();
    UnloadPluginModule(&loadedModule);
    return status;
}
