// The operating-system services the module uses, under their Windows names.
// On Windows they are the kernel's own; elsewhere platform/emulation.cpp
// provides them with the meaning the module relies on. Module code includes
// this header and nothing platform-specific.
#pragma once

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include "platform/emulated_windows.h"
#endif

#include <cstdint>

// Takes the lead-byte set of the system's ANSI code page. Called once, when
// the module is attached; the table answers from what it took: entry b is
// true when byte b begins a two-byte character.
void CaptureAnsiLeadBytes();
const bool *AnsiLeadByteTable();
