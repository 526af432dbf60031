// Writing a file whole or not at all, and removing the one being written
// when the host is interrupted. The temporary file is made in the output
// folder itself, so that the rename stays on one file system and replaces
// the old file in one step.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

#include "tools/host/command_line.h"
#include "tools/host/console.h"
#include "tools/host/output_files.h"

namespace {

// A name of ours that no other run takes at the same time; attempt counts
// up past names that are taken already.
template <typename Path>
Path TemporaryName(const Path &folder, unsigned long process, unsigned attempt)
{
    const std::string name = ".zelpine-" + std::to_string(process) + "-" + std::to_string(attempt) + ".part";
    return folder + Literal<Path>(name.c_str());
}

constexpr unsigned kNameAttempts = 100;
constexpr size_t kLargestWrite = size_t{1} << 30;  // one call's worth, within every system's limit

const char kInterruptedWhileWriting[] = "zelpine-host: interrupted; the file being written is removed\n";
const char kInterrupted[] = "zelpine-host: interrupted\n";

}  // namespace

#if defined(_WIN32)

namespace {

// The console's handler runs on a thread of its own: the lock keeps it from
// removing a file that is being renamed into place.
SRWLOCK pendingLock = SRWLOCK_INIT;
bool hasPending = false;
bool pendingIsWide = false;
std::string pendingAnsi;
std::wstring pendingWide;

void SetPending(const std::string &path)
{
    pendingAnsi = path;
    pendingIsWide = false;
    hasPending = true;
}

void SetPending(const std::wstring &path)
{
    pendingWide = path;
    pendingIsWide = true;
    hasPending = true;
}

// Shared for deleting, so that the handler can remove the file while it is
// still open here; it goes once the process ends.
HANDLE CreateNew(const std::string &path)
{
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE CreateNew(const std::wstring &path)
{
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

BOOL Replace(const std::string &from, const std::string &to)
{
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING);
}

BOOL Replace(const std::wstring &from, const std::wstring &to)
{
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING);
}

void Remove(const std::string &path) { DeleteFileA(path.c_str()); }
void Remove(const std::wstring &path) { DeleteFileW(path.c_str()); }

// The system's words for an error, without the full stop and line end: in
// the ANSI code page for the ANSI form's messages, in UTF-8 for the wide
// form's.
std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

std::string SystemReason(DWORD code, const std::string &)
{
    char text[512];
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                        text, sizeof text, nullptr);
    return length > 0 ? Trimmed(std::string(text, length)) : "error " + std::to_string(code);
}

std::string SystemReason(DWORD code, const std::wstring &)
{
    wchar_t text[512];
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                        text, sizeof text / sizeof text[0], nullptr);
    return length > 0 ? Trimmed(Shown(std::wstring(text, length))) : "error " + std::to_string(code);
}

template <typename Path>
bool WriteWhole(const Path &folder, const Path &path, const uint8_t *bytes, size_t size, std::string *error)
{
    HANDLE file = INVALID_HANDLE_VALUE;
    Path temporary;
    AcquireSRWLockExclusive(&pendingLock);
    for (unsigned attempt = 1; attempt <= kNameAttempts && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = TemporaryName(folder, GetCurrentProcessId(), attempt);
        file = CreateNew(temporary);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD failure = GetLastError();
        ReleaseSRWLockExclusive(&pendingLock);
        *error = "cannot create \"" + Shown(path) + "\": " + SystemReason(failure, path);
        return false;
    }
    SetPending(temporary);
    ReleaseSRWLockExclusive(&pendingLock);

    DWORD failure = 0;
    for (size_t done = 0; done < size && failure == 0;) {
        DWORD wrote = 0;
        const DWORD chunk = static_cast<DWORD>(std::min(size - done, kLargestWrite));
        if (WriteFile(file, bytes + done, chunk, &wrote, nullptr) && wrote > 0)
            done += wrote;
        else
            failure = GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT;
    }
    if (!CloseHandle(file) && failure == 0)
        failure = GetLastError();
    AcquireSRWLockExclusive(&pendingLock);
    if (failure == 0 && !Replace(temporary, path))
        failure = GetLastError();
    if (failure != 0)
        Remove(temporary);
    hasPending = false;
    ReleaseSRWLockExclusive(&pendingLock);
    if (failure != 0)
        *error = "cannot write \"" + Shown(path) + "\": " + SystemReason(failure, path);
    return failure == 0;
}

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    // Held to the end: the main thread never gets to rename the file now.
    AcquireSRWLockExclusive(&pendingLock);
    if (ProgressShown())
        std::fputs("\n", stderr);
    if (hasPending) {
        if (pendingIsWide)
            Remove(pendingWide);
        else
            Remove(pendingAnsi);
    }
    std::fputs(hasPending ? kInterruptedWhileWriting : kInterrupted, stderr);
    std::fflush(stderr);
    // Not ExitProcess: the main thread may be inside the plug-in, holding
    // its lock, which the module's detach would wait for.
    TerminateProcess(GetCurrentProcess(), kExitInterrupted);
    return TRUE;
}

}  // namespace

bool WriteWholeFile(const std::string &folder, const std::string &path, const uint8_t *bytes, size_t size,
                    std::string *error)
{
    return WriteWhole(folder, path, bytes, size, error);
}

bool WriteWholeFile(const std::wstring &folder, const std::wstring &path, const uint8_t *bytes, size_t size,
                    std::string *error)
{
    return WriteWhole(folder, path, bytes, size, error);
}

void RemoveTemporaryFileOnInterruption() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

void RemovePendingTemporaryFile()
{
    AcquireSRWLockExclusive(&pendingLock);
    if (hasPending) {
        if (pendingIsWide)
            Remove(pendingWide);
        else
            Remove(pendingAnsi);
    }
    hasPending = false;
    ReleaseSRWLockExclusive(&pendingLock);
}

#else

namespace {

constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Set and cleared only while the interruptions are blocked, so the handler
// never sees them half made.
std::string pendingPath;
volatile std::sig_atomic_t hasPending = 0;

// Holds the interruptions back for its life; one that came meanwhile is
// handled once it ends.
class InterruptionsBlocked {
public:
    InterruptionsBlocked()
    {
        sigset_t set;
        sigemptyset(&set);
        for (const int signal : kInterruptions)
            sigaddset(&set, signal);
        sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    ~InterruptionsBlocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    InterruptionsBlocked(const InterruptionsBlocked &) = delete;
    InterruptionsBlocked &operator=(const InterruptionsBlocked &) = delete;

private:
    sigset_t previous_;
};

void WriteToStandardError(const char *text, size_t length)
{
    const ssize_t wrote = write(STDERR_FILENO, text, length);
    (void)wrote;  // nothing more to be done about it here
}

extern "C" void OnInterruption(int signal)
{
    if (hasPending)
        unlink(pendingPath.c_str());
    if (signal != SIGPIPE) {
        if (ProgressShown())
            WriteToStandardError("\n", 1);
        if (hasPending)
            WriteToStandardError(kInterruptedWhileWriting, sizeof kInterruptedWhileWriting - 1);
        else
            WriteToStandardError(kInterrupted, sizeof kInterrupted - 1);
    }
    // Ended by the signal, as the shell and the parent expect (SA_RESETHAND
    // put the default action back; the signal is held until we return).
    raise(signal);
}

}  // namespace

bool WriteWholeFile(const std::string &folder, const std::string &path, const uint8_t *bytes, size_t size,
                    std::string *error)
{
    int descriptor = -1;
    std::string temporary;
    {
        InterruptionsBlocked blocked;
        for (unsigned attempt = 1; attempt <= kNameAttempts && descriptor < 0; ++attempt) {
            temporary = TemporaryName(folder, static_cast<unsigned long>(getpid()), attempt);
            descriptor = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (descriptor < 0 && errno != EEXIST)
                break;
        }
        if (descriptor < 0) {
            *error = "cannot create \"" + path + "\": " + std::strerror(errno);
            return false;
        }
        pendingPath = temporary;
        hasPending = 1;
    }
    int failure = 0;
    for (size_t done = 0; done < size && failure == 0;) {
        const ssize_t wrote = write(descriptor, bytes + done, std::min(size - done, kLargestWrite));
        if (wrote > 0)
            done += static_cast<size_t>(wrote);
        else if (wrote == 0)
            failure = EIO;  // no progress: never wait for it
        else if (errno != EINTR)
            failure = errno;
    }
    if (close(descriptor) != 0 && failure == 0)
        failure = errno;
    InterruptionsBlocked blocked;
    if (failure == 0 && std::rename(temporary.c_str(), path.c_str()) != 0)
        failure = errno;
    if (failure != 0)
        unlink(temporary.c_str());
    hasPending = 0;
    if (failure != 0)
        *error = "cannot write \"" + path + "\": " + std::strerror(failure);
    return failure == 0;
}

void RemoveTemporaryFileOnInterruption()
{
    struct sigaction action = {};
    action.sa_handler = OnInterruption;
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : kInterruptions)
        sigaddset(&action.sa_mask, signal);
    for (const int signal : kInterruptions) {
        // One the parent ignores stays ignored (nohup, a SIGPIPE that is
        // to come back as a failed write and be reported as one).
        struct sigaction before = {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
}

void RemovePendingTemporaryFile()
{
    InterruptionsBlocked blocked;
    if (hasPending)
        unlink(pendingPath.c_str());
    hasPending = 0;
}

#endif
