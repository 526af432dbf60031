/*
 * Fills a console object with callbacks for messages, report lines, progress and interruption,
 * then hands it over whole through SetRunConsole. The callbacks capture nothing, so they can
 * outlive the call that made them.
 */
#include "tools/pack/pack_common.h"

#include <cstdio>

#include "tools/pack/interruption.h"
#include "tools/pack/progress.h"

void UsePackConsole()
{
    RunConsole console;
    console.complain = [](const std::string &message) { std::fprintf(stderr, "zelpine-pack: %s\n", message.c_str()); };
    console.say = [](const std::string &line) { std::printf("%s\n", line.c_str()); };
    console.interrupted = [] { return InterruptionGuard::Interrupted(); };
    console.progress = [](const std::string &what, uint64_t total, const std::string &unit) {
        return std::unique_ptr<RunProgress>(std::make_unique<ProgressLine>(what, total, unit));
    };
    SetRunConsole(std::move(console));
}
