/*
 * Routes a run's messages, progress and stop requests through one process-wide set of callbacks,
 * falling back to the standard streams, or to doing nothing, where a callback is empty.
 */
#include "roundtrip/run_console.h"

#include <atomic>
#include <cstdio>

namespace {

class NoProgress final : public RunProgress {
public:
    void Advance(uint64_t) override {}
    void Clear() override {}
};

RunConsole &Current()
{
    static RunConsole console;
    return console;
}

std::atomic<bool> quietRun{false};

}  // namespace

// Swaps the callbacks without a lock, so call it before starting threads that report or poll
// Interrupted.
void SetRunConsole(RunConsole console) { Current() = std::move(console); }

void Complain(const std::string &message)
{
    if (Current().complain)
        Current().complain(message);
    else
        std::fprintf(stderr, "%s\n", message.c_str());
}

void Say(const std::string &line)
{
    if (Quiet())
        return;
    if (Current().say)
        Current().say(line);
    else
        std::printf("%s\n", line.c_str());
}

void SetQuiet(bool quiet) { quietRun = quiet; }
bool Quiet() { return quietRun; }

bool Interrupted() { return Current().interrupted && Current().interrupted(); }

std::unique_ptr<RunProgress> StartProgress(const std::string &what, uint64_t total, const std::string &unit)
{
    std::unique_ptr<RunProgress> progress;
    if (Current().progress && !Quiet())
        progress = Current().progress(what, total, unit);
    // Null here means quiet, no callback, or a callback that itself returned null.
    return progress != nullptr ? std::move(progress) : std::make_unique<NoProgress>();
}
