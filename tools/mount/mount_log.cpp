/*
 * Writes each message to standard error and, once they are set up, to the system log and a log
 * file as well. The two destinations are held in atomics, which ReportToSystemLog and OpenMountLog
 * set and each report reads afresh; -1 stands for no log file.
 */
#include "tools/mount/mount_log.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

std::atomic<bool> toSystemLog{false};
std::atomic<int> logFile{-1};

}  // namespace

void ReportToSystemLog(bool enabled)
{
    // openlog comes before the flag is set, so a thread that sees the flag logs under the
    // program's name.
    if (enabled && !toSystemLog.load())
        openlog("zelpine-mount", LOG_PID, LOG_USER);
    toSystemLog.store(enabled);
}

bool OpenMountLog(const std::string &path, std::string *error)
{
    const int file = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0) {
        *error = std::strerror(errno);
        return false;
    }
    const int before = logFile.exchange(file);
    if (before >= 0)
        close(before);
    return true;
}

std::string MountLogLine(const std::string &message)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Stays empty when the local time cannot be had; the line then starts with the space.
    char when[64] = "";
    if (localtime_r(&now, &local) != nullptr)
        std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S%z", &local);
    std::string line = std::string(when) + " zelpine-mount[" + std::to_string(getpid()) + "]: " + message;
    for (char &c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    return line + "\n";
}

void ReportMountProblem(const std::string &message)
{
    std::fprintf(stderr, "zelpine-mount: %s\n", message.c_str());
    std::fflush(stderr);
    if (toSystemLog.load())
        syslog(LOG_ERR, "%s", message.c_str());
    const int file = logFile.load();
    if (file >= 0) {
        // One write for the line: lines of several threads do not mix.
        const std::string line = MountLogLine(message);
        (void)!write(file, line.data(), line.size());
    }
}
