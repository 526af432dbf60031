// The module's entry point, which the system calls on attach and detach. On
// Linux the shared object's constructor and destructor call it; tests that
// link the module statically call it to attach and detach it themselves.
#pragma once

#include "platform/platform.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
