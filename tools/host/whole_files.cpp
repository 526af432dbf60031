// Writing a file whole or not at all through the folder adapter's temporary
// file, and removing the one being written when the host is interrupted.
// The temporary file is made in the output folder itself, so that it takes
// its name on one file system and replaces the old file in one step.

#include <algorithm>
#include <cstdio>
#include <string>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#else
#include <csignal>
#include <unistd.h>
#endif

#include "roundtrip/folder/folder_links.h"
#include "roundtrip/folder/temporary_file.h"
#include "roundtrip/text/utf_strings.h"
#include "tools/host/command_line.h"
#include "tools/host/console.h"
#include "tools/host/whole_files.h"

namespace {

const char kInterruptedWhileWriting[] = "zelpine-host: interrupted; the file being written is removed\n";
const char kInterrupted[] = "zelpine-host: interrupted\n";

std::filesystem::path NamePath(const std::u16string &fileName)
{
#if defined(_WIN32)
    return std::filesystem::path(std::wstring(fileName.begin(), fileName.end()));
#else
    return std::filesystem::path(Utf8FromUtf16(fileName));
#endif
}

}  // namespace

#if defined(_WIN32)

namespace {

// The console's handler runs on a thread of its own, and the temporary file
// cannot be removed while it is open: the handler asks the writing thread
// to stop, which removes the file and ends the host at its next piece. The
// lock keeps the handler from ending the host while a file is being given
// its name.
SRWLOCK pendingLock = SRWLOCK_INIT;
bool writing = false;
std::atomic<bool> stopWriting{false};

void EndInterrupted(const char *message)
{
    if (ProgressShown())
        std::fputs("\n", stderr);
    std::fputs(message, stderr);
    std::fflush(stderr);
    // Not ExitProcess: the main thread may be inside the plug-in, holding
    // its lock, which the module's detach would wait for.
    TerminateProcess(GetCurrentProcess(), kExitInterrupted);
}

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    AcquireSRWLockExclusive(&pendingLock);
    if (!writing)
        EndInterrupted(kInterrupted);  // held to the end: no file takes its name now
    stopWriting = true;
    ReleaseSRWLockExclusive(&pendingLock);
    Sleep(INFINITE);  // the writing thread ends the host
    return TRUE;
}

// Keeps the console's handler out for its life.
class HandlerHeldOff {
public:
    HandlerHeldOff() { AcquireSRWLockExclusive(&pendingLock); }
    ~HandlerHeldOff() { ReleaseSRWLockExclusive(&pendingLock); }
    HandlerHeldOff(const HandlerHeldOff &) = delete;
    HandlerHeldOff &operator=(const HandlerHeldOff &) = delete;
};

void NoteWriting(const TemporaryFile &) { writing = true; }
void NoteNotWriting() { writing = false; }

// Where the handler asked the writing to stop: the file goes, and the host ends.
void StopIfAsked(TemporaryFile *file)
{
    if (!stopWriting)
        return;
    *file = TemporaryFile();  // closed and removed
    EndInterrupted(kInterruptedWhileWriting);
}

}  // namespace

void RemoveTemporaryFileOnInterruption() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

#else

namespace {

constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Set and cleared only while the interruptions are blocked, so the handler
// never sees them half made. The path is empty while the temporary file has
// no name (the system removes an unnamed one with the process).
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
    if (hasPending && !pendingPath.empty())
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

using HandlerHeldOff = InterruptionsBlocked;

void NoteWriting(const TemporaryFile &file)
{
    pendingPath = file.TemporaryPath().native();
    hasPending = 1;
}

void NoteNotWriting() { hasPending = 0; }

// The handler itself removes the file and ends the host.
void StopIfAsked(TemporaryFile *) {}

}  // namespace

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

#endif

namespace {

constexpr size_t kPiece = size_t{16} << 20;  // how much is written between looks at StopIfAsked

// The temporary file of one write, known to the interruption's handler: it
// is made, given its name and removed with the handler held off.
class GuardedFile {
public:
    GuardedFile() = default;
    GuardedFile(const GuardedFile &) = delete;
    GuardedFile &operator=(const GuardedFile &) = delete;
    ~GuardedFile()
    {
        const HandlerHeldOff held;
        file_ = TemporaryFile();
        NoteNotWriting();
    }

    bool Open(const std::filesystem::path &path, std::string *error)
    {
        const HandlerHeldOff held;
        if (!file_.Open(path, error))
            return false;
        NoteWriting(file_);
        return true;
    }
    bool Write(const uint8_t *bytes, size_t size, std::string *error)
    {
        for (size_t done = 0; done < size; done += kPiece) {
            StopIfAsked(&file_);
            if (!file_.Write(bytes + done, std::min(kPiece, size - done), error))
                return false;
        }
        return true;
    }
    bool Commit(std::string *error)
    {
        const HandlerHeldOff held;
        StopIfAsked(&file_);
        const bool committed = file_.Commit(error);
        NoteNotWriting();
        return committed;
    }

private:
    TemporaryFile file_;
};

}  // namespace

bool WriteWholeFile(const OutputFolder &folder, const std::u16string &fileName, const std::string &shown,
                    const uint8_t *bytes, size_t size, std::string *error)
{
    const std::filesystem::path relative = NamePath(fileName);
    std::string reason;
    if (!CheckNoLinkOnTheWay(folder.top, relative, PathEnd::File, &reason)) {
        *error = "cannot write \"" + shown + "\": " + reason;
        return false;
    }
    GuardedFile file;
    if (!file.Open(folder.top / relative, &reason)) {
        *error = "cannot create \"" + shown + "\": " + reason;
        return false;
    }
    if (!file.Write(bytes, size, &reason) || !file.Commit(&reason)) {
        *error = "cannot write \"" + shown + "\": " + reason;
        return false;
    }
    return true;
}
