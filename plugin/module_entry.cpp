// Module attach and detach.

#include "archive/directory_cache.h"
#include "plugin/module_entry.h"
#include "plugin/records.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        // Turns off the thread attach and detach notices, since only the two process reasons have
        // work to do here.
        DisableThreadLibraryCalls(static_cast<HMODULE>(instance));
        CaptureAnsiLeadBytes();
        AttachDirectoryCache(kLargestRecordSize);
        break;
    case DLL_PROCESS_DETACH:
        DetachDirectoryCache();
        break;
    default:
        break;
    }
    // On attach, FALSE would make Windows fail the load.
    return TRUE;
}
