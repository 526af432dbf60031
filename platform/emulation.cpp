// The Windows services of platform/platform.h, emulated on a POSIX system:
// files by ANSI or UTF-16 path, fixed and movable global memory blocks,
// critical sections, ANSI and UTF-16 strings, the ANSI code page's lead bytes
// and its conversion to UTF-16. Written from what the module relies on, plus
// the fault injection and counters of emulation_control.h for tests.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "base/code_pages.h"
#include "base/unicode.h"
#include "platform/emulation_control.h"
#include "platform/platform.h"

namespace {

// ---- fault injection and counters -------------------------------------------

constexpr int kCallKinds = static_cast<int>(PlatformCall::Any) + 1;

std::atomic<uint64_t> callCounts[kCallKinds];
std::atomic<uint64_t> bytesRead{0};
std::atomic<int64_t> liveBlocks{0};
std::atomic<int64_t> liveFileHandles{0};
std::atomic<int64_t> liveBlockBytes{0};
std::atomic<int64_t> peakBlockBytes{0};

void AddLiveBytes(int64_t bytes)
{
    const int64_t now = liveBlockBytes.fetch_add(bytes) + bytes;
    int64_t peak = peakBlockBytes.load();
    while (now > peak && !peakBlockBytes.compare_exchange_weak(peak, now)) {
    }
}
std::atomic<int> allocationFill{-1};

struct ArmedFault {
    bool armed = false;
    bool fired = false;
    PlatformCall kind = PlatformCall::Any;
    uint64_t remaining = 0;  // matching calls still to pass before the one that fails
    PlatformFault fault = PlatformFault::Fail;
};

std::mutex faultMutex;
ArmedFault armedFault;
std::atomic<bool> anyFaultArmed{false};  // spares unarmed calls the mutex

// Counts a call of this kind and tells whether it is the one that must fail,
// and how.
bool CountCall(PlatformCall kind, PlatformFault *fault)
{
    callCounts[static_cast<int>(kind)].fetch_add(1, std::memory_order_relaxed);
    callCounts[static_cast<int>(PlatformCall::Any)].fetch_add(1, std::memory_order_relaxed);
    if (!anyFaultArmed.load(std::memory_order_acquire))
        return false;
    std::lock_guard<std::mutex> guard(faultMutex);
    if (!armedFault.armed || (armedFault.kind != kind && armedFault.kind != PlatformCall::Any))
        return false;
    if (--armedFault.remaining != 0)
        return false;
    armedFault.armed = false;
    armedFault.fired = true;
    anyFaultArmed.store(false, std::memory_order_release);
    if (fault != nullptr)
        *fault = armedFault.fault;
    return true;
}

thread_local DWORD lastError = NO_ERROR;

// ---- files ------------------------------------------------------------------

// A file opened on this system, or the bytes a test serves from memory under
// a path (PlatformServeFileFromMemory).
struct EmulatedFile {
    uint32_t magic;
    int descriptor;  // -1 for bytes in memory
    const uint8_t *bytes;
    uint64_t size;   // of the bytes in memory
    uint64_t position;
};

constexpr uint32_t kFileMagic = 0x454C4946;  // "FILE"

EmulatedFile *FileFromHandle(HANDLE handle)
{
    auto *file = static_cast<EmulatedFile *>(handle);
    if (file == nullptr || handle == INVALID_HANDLE_VALUE || file->magic != kFileMagic)
        return nullptr;
    return file;
}

struct MemoryFile {
    std::mutex mutex;
    std::string path;
    const uint8_t *bytes = nullptr;
    size_t size = 0;
};
MemoryFile memoryFile;
std::atomic<bool> servingFromMemory{false};  // spares other opens the mutex

// The bytes served under this path, if any.
bool ServedFromMemory(const char *path, const uint8_t **bytes, size_t *size)
{
    if (!servingFromMemory.load(std::memory_order_acquire))
        return false;
    std::lock_guard<std::mutex> guard(memoryFile.mutex);
    if (memoryFile.path != path)
        return false;
    *bytes = memoryFile.bytes;
    *size = memoryFile.size;
    return true;
}

HANDLE NewFileHandle(const EmulatedFile &opened)
{
    auto *file = static_cast<EmulatedFile *>(std::malloc(sizeof(EmulatedFile)));
    if (file == nullptr) {
        lastError = ERROR_NOT_ENOUGH_MEMORY;
        return INVALID_HANDLE_VALUE;
    }
    *file = opened;
    liveFileHandles.fetch_add(1);
    return file;
}

// Opens an existing file, not a folder, by its path on this system.
HANDLE OpenForReading(const char *path)
{
    const uint8_t *bytes = nullptr;
    size_t size = 0;
    if (ServedFromMemory(path, &bytes, &size))
        return NewFileHandle(EmulatedFile{kFileMagic, -1, bytes, size, 0});
    const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    struct stat status;
    if (fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode)) {
        close(descriptor);
        lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE file = NewFileHandle(EmulatedFile{kFileMagic, descriptor, nullptr, 0, 0});
    if (file == INVALID_HANDLE_VALUE)
        close(descriptor);
    return file;
}

// The file's size now; false when it cannot be had.
bool SizeOf(const EmulatedFile &file, uint64_t *size)
{
    if (file.descriptor < 0) {
        *size = file.size;
        return true;
    }
    struct stat status;
    if (fstat(file.descriptor, &status) != 0)
        return false;
    *size = static_cast<uint64_t>(status.st_size);
    return true;
}

// Up to wanted bytes at offset into out: how many there were, or -1 for an
// error of the system.
ssize_t ReadAt(const EmulatedFile &file, unsigned char *out, size_t wanted, uint64_t offset)
{
    if (file.descriptor >= 0)
        return pread(file.descriptor, out, wanted, static_cast<off_t>(offset));
    if (offset >= file.size)
        return 0;
    const size_t count = static_cast<size_t>(file.size - offset < wanted ? file.size - offset : wanted);
    std::memcpy(out, file.bytes + offset, count);
    return static_cast<ssize_t>(count);
}

// The checks of both forms of CreateFile: an injected fault, and only what
// the module asks for (an existing file, opened for reading). True when the
// open fails here.
bool RefuseOpen(const void *name, DWORD access, DWORD disposition)
{
    if (CountCall(PlatformCall::Open, nullptr)) {
        lastError = ERROR_FILE_NOT_FOUND;
        return true;
    }
    if (name == nullptr || access != GENERIC_READ || disposition != OPEN_EXISTING) {
        lastError = ERROR_INVALID_PARAMETER;
        return true;
    }
    return false;
}

// The UTF-8 form of a NUL-terminated UTF-16 path, in which this system's
// file names are, in a block of malloc. Null when memory is short, or when
// the path holds an unpaired surrogate (*unpaired): UTF-8 has no form for
// one, so no file here has such a name.
char *Utf8PathOf(LPCWSTR path, bool *unpaired)
{
    const size_t count = static_cast<size_t>(lstrlenW(path));
    size_t bytes = 0;
    for (size_t i = 0; i < count;) {
        const uint32_t character = NextUtf16Character(path, count, &i);
        if (IsSurrogate(character)) {
            *unpaired = true;
            return nullptr;
        }
        bytes += Utf8Length(character);
    }
    auto *utf8 = static_cast<char *>(std::malloc(bytes + 1));
    if (utf8 == nullptr)
        return nullptr;
    char *out = utf8;
    for (size_t i = 0; i < count;)
        out += EncodeUtf8(NextUtf16Character(path, count, &i), out);
    *out = 0;
    return utf8;
}

// ---- memory blocks ----------------------------------------------------------

// Every block is one allocation: this header, then the data. A fixed block's
// handle is the address of its data; a movable block's handle is the address
// of its header plus one, so the two kinds can never be taken for each other
// and a movable handle is never a usable pointer.
struct BlockHeader {
    uint32_t magic;
    uint32_t lockCount;
    size_t size;
    bool movable;
};

constexpr uint32_t kBlockMagic = 0x4B4C4F42;  // "BLOK"
constexpr size_t kDataOffset = (sizeof(BlockHeader) + 15) / 16 * 16;

unsigned char *DataOf(BlockHeader *header)
{
    return reinterpret_cast<unsigned char *>(header) + kDataOffset;
}

BlockHeader *BlockFromHandle(HGLOBAL handle)
{
    const auto bits = reinterpret_cast<uintptr_t>(handle);
    if (bits == 0)
        return nullptr;
    BlockHeader *header = (bits & 1u) != 0
                              ? reinterpret_cast<BlockHeader *>(bits - 1)
                              : reinterpret_cast<BlockHeader *>(bits - kDataOffset);
    if (header->magic != kBlockMagic || header->movable != ((bits & 1u) != 0))
        return nullptr;
    return header;
}

// ---- ANSI code page -----------------------------------------------------------

std::atomic<uint32_t> ansiCodePage{1252};

// Converts length bytes under the emulated code page, as Wine converts with
// flags 0 (base/code_pages.h). No byte makes more than one unit, so a name of
// at most 199 bytes always fits 200 units with its NUL.
size_t AnsiToUtf16(const unsigned char *bytes, size_t length, WCHAR *out, size_t capacity)
{
    const CodePage page = ansiCodePage.load(std::memory_order_relaxed) == 932 ? CodePage::Japanese
                                                                                : CodePage::Western;
    return CodePageToUtf16(page, bytes, length, out, capacity);
}

}  // namespace

// ---- emulation control ----------------------------------------------------------

void PlatformInjectFault(PlatformCall kind, uint64_t nth, PlatformFault fault)
{
    std::lock_guard<std::mutex> guard(faultMutex);
    armedFault.armed = nth != 0;
    armedFault.fired = false;
    armedFault.kind = kind;
    armedFault.remaining = nth;
    armedFault.fault = fault;
    anyFaultArmed.store(armedFault.armed, std::memory_order_release);
}

void PlatformClearFault()
{
    std::lock_guard<std::mutex> guard(faultMutex);
    armedFault = ArmedFault{};
    anyFaultArmed.store(false, std::memory_order_release);
}

bool PlatformFaultFired()
{
    std::lock_guard<std::mutex> guard(faultMutex);
    return armedFault.fired;
}

uint64_t PlatformCallCount(PlatformCall kind)
{
    return callCounts[static_cast<int>(kind)].load(std::memory_order_relaxed);
}

uint64_t PlatformBytesRead() { return bytesRead.load(std::memory_order_relaxed); }

void PlatformResetCallCounts()
{
    for (auto &count : callCounts)
        count.store(0, std::memory_order_relaxed);
    bytesRead.store(0, std::memory_order_relaxed);
}

int64_t PlatformLiveBlocks() { return liveBlocks.load(); }
int64_t PlatformLiveFileHandles() { return liveFileHandles.load(); }
int64_t PlatformLiveBlockBytes() { return liveBlockBytes.load(); }
int64_t PlatformPeakBlockBytes() { return peakBlockBytes.load(); }
void PlatformResetPeakBlockBytes() { peakBlockBytes.store(liveBlockBytes.load()); }
void PlatformSetAllocationFill(int byte) { allocationFill.store(byte < 0 ? -1 : (byte & 0xFF)); }

void PlatformServeFileFromMemory(const char *path, const uint8_t *bytes, size_t size)
{
    std::lock_guard<std::mutex> guard(memoryFile.mutex);
    // Nothing kept once nothing is served: a fuzz target's input must not
    // leave memory allocated.
    std::string(path != nullptr ? path : "").swap(memoryFile.path);
    memoryFile.bytes = bytes;
    memoryFile.size = size;
    servingFromMemory.store(path != nullptr, std::memory_order_release);
}

extern "C" PLATFORM_HOST_EXPORT void PlatformSetAnsiCodePage(uint32_t codePage)
{
    ansiCodePage.store(codePage);
}

// ---- lead bytes ---------------------------------------------------------------

// The emulated system's code page is whatever PlatformSetAnsiCodePage made
// it, as if the module had been loaded on such a system.
void CaptureAnsiLeadBytes() {}

namespace {

struct LeadByteTables {
    bool none[256] = {};
    bool codePage932[256] = {};
    LeadByteTables()
    {
        for (int byte = 0; byte < 256; ++byte)
            codePage932[byte] = IsCodePage932LeadByte(static_cast<uint8_t>(byte));
    }
};

const LeadByteTables leadByteTables;

}  // namespace

const bool *AnsiLeadByteTable()
{
    return ansiCodePage.load(std::memory_order_relaxed) == 932 ? leadByteTables.codePage932
                                                                : leadByteTables.none;
}

// ---- Windows services -----------------------------------------------------------

extern "C" {

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD dwErrCode) { lastError = dwErrCode; }

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD /*dwShareMode*/,
                   LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, DWORD dwCreationDisposition,
                   DWORD /*dwFlagsAndAttributes*/, HANDLE /*hTemplateFile*/)
{
    if (RefuseOpen(lpFileName, dwDesiredAccess, dwCreationDisposition))
        return INVALID_HANDLE_VALUE;
    return OpenForReading(lpFileName);
}

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD /*dwShareMode*/,
                   LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, DWORD dwCreationDisposition,
                   DWORD /*dwFlagsAndAttributes*/, HANDLE /*hTemplateFile*/)
{
    if (RefuseOpen(lpFileName, dwDesiredAccess, dwCreationDisposition))
        return INVALID_HANDLE_VALUE;
    bool unpaired = false;
    char *path = Utf8PathOf(lpFileName, &unpaired);
    if (path == nullptr) {
        lastError = unpaired ? ERROR_FILE_NOT_FOUND : ERROR_NOT_ENOUGH_MEMORY;
        return INVALID_HANDLE_VALUE;
    }
    HANDLE file = OpenForReading(path);
    std::free(path);
    return file;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh)
{
    if (CountCall(PlatformCall::Size, nullptr)) {
        lastError = ERROR_READ_FAULT;
        return INVALID_FILE_SIZE;
    }
    EmulatedFile *file = FileFromHandle(hFile);
    uint64_t size = 0;
    if (file == nullptr || !SizeOf(*file, &size)) {
        lastError = ERROR_INVALID_HANDLE;
        return INVALID_FILE_SIZE;
    }
    if (lpFileSizeHigh != nullptr)
        *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
    lastError = NO_ERROR;
    return static_cast<DWORD>(size);
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                     DWORD dwMoveMethod)
{
    if (CountCall(PlatformCall::Seek, nullptr)) {
        lastError = ERROR_NEGATIVE_SEEK;
        return INVALID_SET_FILE_POINTER;
    }
    EmulatedFile *file = FileFromHandle(hFile);
    if (file == nullptr || dwMoveMethod > FILE_END) {
        lastError = file == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER;
        return INVALID_SET_FILE_POINTER;
    }
    // Without a high part the distance is a signed 32-bit number and the new
    // position must fit in 32 bits; with one, the two form a signed 64-bit distance.
    int64_t distance = lDistanceToMove;
    if (lpDistanceToMoveHigh != nullptr)
        distance = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(
                                             *lpDistanceToMoveHigh))
                                         << 32) |
                                        static_cast<uint32_t>(lDistanceToMove));
    int64_t base = 0;
    if (dwMoveMethod == FILE_CURRENT) {
        base = static_cast<int64_t>(file->position);
    } else if (dwMoveMethod == FILE_END) {
        uint64_t size = 0;
        if (!SizeOf(*file, &size)) {
            lastError = ERROR_INVALID_HANDLE;
            return INVALID_SET_FILE_POINTER;
        }
        base = static_cast<int64_t>(size);
    }
    const int64_t target = base + distance;
    if (target < 0 || (lpDistanceToMoveHigh == nullptr && target > 0xFFFFFFFFll)) {
        lastError = target < 0 ? ERROR_NEGATIVE_SEEK : ERROR_INVALID_PARAMETER;
        return INVALID_SET_FILE_POINTER;
    }
    file->position = static_cast<uint64_t>(target);
    if (lpDistanceToMoveHigh != nullptr)
        *lpDistanceToMoveHigh = static_cast<LONG>(file->position >> 32);
    lastError = NO_ERROR;
    return static_cast<DWORD>(file->position);
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED /*lpOverlapped*/)
{
    if (lpNumberOfBytesRead != nullptr)
        *lpNumberOfBytesRead = 0;
    PlatformFault fault = PlatformFault::Fail;
    const bool injected = CountCall(PlatformCall::Read, &fault);
    if (injected && fault == PlatformFault::Fail) {
        lastError = ERROR_READ_FAULT;
        return FALSE;
    }
    EmulatedFile *file = FileFromHandle(hFile);
    if (file == nullptr || (lpBuffer == nullptr && nNumberOfBytesToRead != 0)) {
        lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    DWORD wanted = nNumberOfBytesToRead;
    if (injected && wanted > 0)
        --wanted;
    DWORD delivered = 0;
    auto *destination = static_cast<unsigned char *>(lpBuffer);
    while (delivered < wanted) {
        const ssize_t got = ReadAt(*file, destination + delivered, wanted - delivered, file->position + delivered);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            file->position += delivered;
            if (lpNumberOfBytesRead != nullptr)
                *lpNumberOfBytesRead = delivered;
            lastError = ERROR_READ_FAULT;
            return FALSE;
        }
        if (got == 0)
            break;
        delivered += static_cast<DWORD>(got);
    }
    file->position += delivered;
    bytesRead.fetch_add(delivered, std::memory_order_relaxed);
    if (lpNumberOfBytesRead != nullptr)
        *lpNumberOfBytesRead = delivered;
    lastError = NO_ERROR;
    return TRUE;  // reaching the end of the file is no failure, as on Windows
}

BOOL CloseHandle(HANDLE hObject)
{
    EmulatedFile *file = FileFromHandle(hObject);
    if (file == nullptr) {
        lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    if (file->descriptor >= 0)
        close(file->descriptor);
    file->magic = 0;
    std::free(file);
    liveFileHandles.fetch_sub(1);
    return TRUE;
}

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes)
{
    if (CountCall(PlatformCall::Allocate, nullptr)) {
        lastError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    if (dwBytes > SIZE_MAX - kDataOffset) {
        lastError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    // Zero-filled blocks come from calloc, which takes fresh pages as they are.
    const bool zeroed = (uFlags & GMEM_ZEROINIT) != 0;
    auto *header = static_cast<BlockHeader *>(zeroed ? std::calloc(1, kDataOffset + dwBytes)
                                                     : std::malloc(kDataOffset + dwBytes));
    if (header == nullptr) {
        lastError = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    const bool movable = (uFlags & GMEM_MOVEABLE) != 0;
    *header = BlockHeader{kBlockMagic, 0, dwBytes, movable};
    const int fill = allocationFill.load(std::memory_order_relaxed);
    if (!zeroed && fill >= 0)
        std::memset(DataOf(header), fill, dwBytes);
    liveBlocks.fetch_add(1);
    AddLiveBytes(static_cast<int64_t>(dwBytes));
    if (movable)
        return reinterpret_cast<HGLOBAL>(reinterpret_cast<uintptr_t>(header) + 1);
    return DataOf(header);
}

LPVOID GlobalLock(HGLOBAL hMem)
{
    BlockHeader *header = BlockFromHandle(hMem);
    if (CountCall(PlatformCall::Lock, nullptr))
        return nullptr;
    if (header == nullptr) {
        lastError = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    if (!header->movable)
        return DataOf(header);
    // A movable block of zero bytes exists but has no memory to hand out.
    if (header->size == 0 || header->lockCount == GMEM_LOCKCOUNT)
        return nullptr;
    ++header->lockCount;
    return DataOf(header);
}

BOOL GlobalUnlock(HGLOBAL hMem)
{
    BlockHeader *header = BlockFromHandle(hMem);
    if (header == nullptr || !header->movable || header->lockCount == 0)
        return FALSE;
    --header->lockCount;
    return header->lockCount != 0 ? TRUE : FALSE;
}

HGLOBAL GlobalFree(HGLOBAL hMem)
{
    BlockHeader *header = BlockFromHandle(hMem);
    if (header == nullptr) {
        lastError = ERROR_INVALID_HANDLE;
        return hMem;
    }
    header->magic = 0;
    AddLiveBytes(-static_cast<int64_t>(header->size));
    std::free(header);
    liveBlocks.fetch_sub(1);
    return nullptr;
}

SIZE_T GlobalSize(HGLOBAL hMem)
{
    BlockHeader *header = BlockFromHandle(hMem);
    return header == nullptr ? 0 : header->size;
}

UINT GlobalFlags(HGLOBAL hMem)
{
    BlockHeader *header = BlockFromHandle(hMem);
    return header == nullptr ? 0 : (header->lockCount & GMEM_LOCKCOUNT);
}

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    pthread_mutex_init(&lpCriticalSection->mutex, nullptr);
}

void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    pthread_mutex_lock(&lpCriticalSection->mutex);
}

void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    pthread_mutex_unlock(&lpCriticalSection->mutex);
}

void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    pthread_mutex_destroy(&lpCriticalSection->mutex);
}

int lstrlenA(LPCSTR lpString)
{
    return lpString == nullptr ? 0 : static_cast<int>(std::strlen(lpString));
}

int lstrlenW(LPCWSTR lpString)
{
    int length = 0;
    if (lpString != nullptr)
        while (lpString[length] != 0)
            ++length;
    return length;
}

// What a caller converting names needs: the system's ANSI code page with
// flags 0, a NUL-terminated string (the NUL converted and counted; any
// negative count means one, as under Wine) or a byte count, the size query
// (no buffer, or a buffer of 0 units) and a buffer too small. The argument
// checks and what a call leaves behind are those Wine 8.0 showed: bad
// arguments fail with ERROR_INVALID_PARAMETER and write nothing, a buffer
// too small fails with ERROR_INSUFFICIENT_BUFFER holding the units that fit,
// and a call that succeeds leaves the last error as it was.
// Left out: every other code page (CP_OEMCP, CP_UTF8, a code page by its
// number) and every flag (MB_PRECOMPOSED, MB_ERR_INVALID_CHARS, ...): they
// fail here with ERROR_INVALID_PARAMETER, where Wine 8.0 converts with them
// (and answers ERROR_INVALID_FLAGS only for a flag it does not know); and
// strings of INT_MAX bytes or more.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar)
{
    if (lpMultiByteStr == nullptr || cbMultiByte == 0 || (lpWideCharStr == nullptr && cchWideChar != 0) ||
        cchWideChar < 0 || CodePage != CP_ACP || dwFlags != 0) {
        lastError = ERROR_INVALID_PARAMETER;
        return 0;
    }
    const size_t length =
        cbMultiByte < 0 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    if (length > static_cast<size_t>(INT_MAX)) {
        lastError = ERROR_INVALID_PARAMETER;
        return 0;
    }
    const size_t units = AnsiToUtf16(reinterpret_cast<const unsigned char *>(lpMultiByteStr), length,
                                     lpWideCharStr, static_cast<size_t>(cchWideChar));
    if (cchWideChar != 0 && units > static_cast<size_t>(cchWideChar)) {
        lastError = ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    return static_cast<int>(units);
}


BOOL DisableThreadLibraryCalls(HMODULE /*hLibModule*/) { return TRUE; }

}  // extern "C"
