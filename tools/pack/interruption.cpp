#include "tools/pack/interruption.h"

#include <csignal>
#include <cstdlib>

namespace {

volatile std::sig_atomic_t caught = 0;

using Handler = void (*)(int);
Handler earlierInterrupt = SIG_DFL;
Handler earlierTerminate = SIG_DFL;

extern "C" void NoteSignal(int signal) { caught = signal; }

}  // namespace

InterruptionGuard::InterruptionGuard()
{
    caught = 0;
    earlierInterrupt = std::signal(SIGINT, NoteSignal);
    earlierTerminate = std::signal(SIGTERM, NoteSignal);
}

InterruptionGuard::~InterruptionGuard()
{
    std::signal(SIGINT, earlierInterrupt == SIG_ERR ? SIG_DFL : earlierInterrupt);
    std::signal(SIGTERM, earlierTerminate == SIG_ERR ? SIG_DFL : earlierTerminate);
}

bool InterruptionGuard::Interrupted() { return caught != 0; }

void InterruptionGuard::EndByTheSignal()
{
    const int signal = caught != 0 ? caught : SIGTERM;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    std::_Exit(128 + signal);
}
