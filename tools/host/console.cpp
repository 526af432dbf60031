#include "tools/host/console.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

volatile std::sig_atomic_t progressWidth = 0;  // characters of the progress line on the screen
int outputFailure = 0;                          // errno of the first write to the standard output that failed

bool StandardErrorIsTerminal()
{
#if defined(_WIN32)
    static const bool terminal = _isatty(_fileno(stderr)) != 0;
#else
    static const bool terminal = isatty(fileno(stderr)) != 0;
#endif
    return terminal;
}

}  // namespace

void ClearProgress()
{
    if (progressWidth == 0)
        return;
    // Spaces over the line rather than an escape sequence: every terminal,
    // the Windows console included, takes them.
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(progressWidth), "");
    std::fflush(stderr);
    progressWidth = 0;
}

void Complain(const std::string &message)
{
    ClearProgress();
    std::fprintf(stderr, "zelpine-host: %s\n", message.c_str());
}

void Report(const std::string &line)
{
    ClearProgress();
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Out now: an interruption ends the host without flushing.
    if (std::fflush(stdout) != 0 && outputFailure == 0)
        outputFailure = errno;
}

bool FinishOutput()
{
    // The reason of a write that failed before this flush, else this one's.
    const int earlier = std::ferror(stdout) ? errno : 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && !std::ferror(stdout))
        return true;
    int reason = outputFailure != 0 ? outputFailure : !flushed ? errno : earlier;
    if (reason == 0)
        reason = EIO;
    Complain(std::string("cannot write to the standard output: ") + std::strerror(reason));
    return false;
}

void ShowProgress(size_t done, size_t total)
{
    if (!StandardErrorIsTerminal())
        return;
    // What went to the standard output first, so that the line lands after it.
    std::fflush(stdout);
    const std::string text = "extracting " + std::to_string(done) + "/" + std::to_string(total);
    std::fprintf(stderr, "\r%s", text.c_str());
    std::fflush(stderr);
    progressWidth = static_cast<std::sig_atomic_t>(text.size());
}

bool ProgressShown() { return progressWidth != 0; }
