// Declarations of the Windows services that the module uses, for builds on
// other systems. Types, constants and meanings follow the Windows API.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

// The memory functions are the module's exports too: a host on Linux locks,
// reads and frees the blocks it receives with them.
#if defined(ZELPINE_BUILDING_MODULE)
#define PLATFORM_HOST_EXPORT __attribute__((visibility("default")))
#else
#define PLATFORM_HOST_EXPORT
#endif

using BOOL = int;
using BYTE = uint8_t;
using DWORD = uint32_t;
using LONG = int32_t;
using UINT = uint32_t;
using SIZE_T = size_t;
using HANDLE = void *;
using HGLOBAL = void *;
using HINSTANCE = void *;
using HMODULE = void *;
using LPVOID = void *;
using LPCSTR = const char *;
using LPSTR = char *;
// A UTF-16 code unit. On Windows WCHAR is a 16-bit wchar_t: module code names
// the type WCHAR only, never char16_t or wchar_t.
using WCHAR = char16_t;
using LPCWSTR = const WCHAR *;
using LPWSTR = WCHAR *;
using LPDWORD = DWORD *;
using PLONG = LONG *;
// Left incomplete: callers can pass a pointer, such as null, but cannot create one or read its
// fields.
struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES *;
struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED *;

#define WINAPI
#define TRUE 1
#define FALSE 0
// A failed open yields this value and not null, so a null test would miss the failure.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD FILE_SHARE_READ = 0x00000001u;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000u;
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
// Also the low half of some valid sizes; where that matters, GetLastError tells the two apart.
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr DWORD NO_ERROR = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;

constexpr UINT CP_ACP = 0;

// The handle of a fixed block is its address; a moveable block's handle must go through GlobalLock
// to get one.
constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
// Masks the lock count out of what GlobalFlags returns.
constexpr UINT GMEM_LOCKCOUNT = 0x00FF;

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;

// Windows lets the owning thread enter again, which a pthread mutex permits only when initialised
// as recursive.
struct CRITICAL_SECTION {
    pthread_mutex_t mutex;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION *;

extern "C" {
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// Returns the low 32 bits and stores the high ones through the pointer: 5 GiB comes back as
// 0x40000000 with a high half of 1.
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
// With a null high pointer the distance is a signed 32-bit value, so one move forward covers less
// than 2 GiB.
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                     DWORD dwMoveMethod);
// Reading at the end of the file succeeds with zero bytes, so callers must compare the count as
// well as the result.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
BOOL CloseHandle(HANDLE hObject);
DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
PLATFORM_HOST_EXPORT LPVOID GlobalLock(HGLOBAL hMem);
// Zero means either that the last lock is gone or that the call failed; GetLastError gives
// NO_ERROR in the first case.
PLATFORM_HOST_EXPORT BOOL GlobalUnlock(HGLOBAL hMem);
// Returns null on success and the handle itself on failure.
PLATFORM_HOST_EXPORT HGLOBAL GlobalFree(HGLOBAL hMem);
PLATFORM_HOST_EXPORT SIZE_T GlobalSize(HGLOBAL hMem);
PLATFORM_HOST_EXPORT UINT GlobalFlags(HGLOBAL hMem);

// Must come before the first enter, and the delete only once no thread holds or awaits the
// section.
void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

int lstrlenA(LPCSTR lpString);
int lstrlenW(LPCWSTR lpString);

// A byte count of -1 reads up to the NUL and counts it, so "abc" gives 4; a cchWideChar of 0
// writes nothing and returns the length needed.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);

BOOL DisableThreadLibraryCalls(HMODULE hLibModule);
}
