// What the emulated platform offers tests beyond the Windows services: faults
// on demand, counts of what is alive, and a file served from memory. Not part
// of the module's interface.
#pragma once

#include <cstddef>
#include <cstdint>

enum class PlatformCall : int {
    Open,      // CreateFileA, CreateFileW
    Size,      // GetFileSize
    Seek,      // SetFilePointer
    Read,      // ReadFile
    Allocate,  // GlobalAlloc
    Lock,      // GlobalLock
    Any,       // every one of the kinds above, counted together
};

enum class PlatformFault : int {
    Fail,       // the call fails the way the real one reports failure
    ShortRead,  // a read delivers one byte less than asked for (reads only)
};

// From now on, the nth call (1-based) of that kind fails. One fault is armed
// at a time; arming another replaces it. It fires once.
void PlatformInjectFault(PlatformCall kind, uint64_t nth, PlatformFault fault = PlatformFault::Fail);
void PlatformClearFault();
// True once the armed fault has fired.
bool PlatformFaultFired();

// Calls of a kind, and bytes ReadFile delivered, since the last
// PlatformResetCallCounts.
uint64_t PlatformCallCount(PlatformCall kind);
uint64_t PlatformBytesRead();
void PlatformResetCallCounts();

// Memory blocks allocated and not yet freed; file handles opened and not yet closed.
int64_t PlatformLiveBlocks();
int64_t PlatformLiveFileHandles();

// Bytes in live blocks, and the most there have been since the last reset.
int64_t PlatformLiveBlockBytes();
int64_t PlatformPeakBlockBytes();
void PlatformResetPeakBlockBytes();

// Makes the emulated system's ANSI code page 932, or a single-byte one (any
// other value), as if the module were loaded on such a system. The Linux
// module exports it, so that tests of the loaded module can switch it too.
extern "C" void PlatformSetAnsiCodePage(uint32_t codePage);

// From now on, a file opened by this path (CreateFileA with these bytes,
// CreateFileW with a path whose UTF-8 form they are) reads size bytes at
// bytes in memory instead, and the file system is not touched: for fuzzing,
// which would otherwise write a file per input. The bytes must stay as they
// are while a handle is open; a null path serves nothing any more.
void PlatformServeFileFromMemory(const char *path, const uint8_t *bytes, size_t size);

// Fills every block that is not allocated zero-filled with this byte, so that
// tests can tell written bytes from left-over ones; a negative value leaves
// fresh blocks as the allocator gives them.
void PlatformSetAllocationFill(int byte);
