// On Linux the loader runs these when the shared object is loaded and
// unloaded: the same attach and detach handling as the Windows entry point.

#include "plugin/module_entry.h"

namespace {

__attribute__((constructor)) void OnLoad() { DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr); }
__attribute__((destructor)) void OnUnload() { DllMain(nullptr, DLL_PROCESS_DETACH, nullptr); }

}  // namespace
