#include "tools/pack/interruption.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

namespace {

// Set in the handler, read by every thread of the run: an atomic, which a
// handler may store to when it is lock-free, and which the threads see.
std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may store only to a lock-free atomic");

using Handler = void (*)(int);
Handler earlierInterrupt = SIG_DFL;
Handler earlierTerminate = SIG_DFL;

extern "C" void NoteSignal(int signal) { caught.store(signal, std::memory_order_relaxed); }

}  // namespace

InterruptionGuard::InterruptionGuard()
{
    caught.store(0, std::memory_order_relaxed);
    earlierInterrupt = std::signal(SIGINT, NoteSignal);
    earlierTerminate = std::signal(SIGTERM, NoteSignal);
}

InterruptionGuard::~InterruptionGuard()
{
    std::signal(SIGINT, earlierInterrupt == SIG_ERR ? SIG_DFL : earlierInterrupt);
    std::signal(SIGTERM, earlierTerminate == SIG_ERR ? SIG_DFL : earlierTerminate);
}

bool InterruptionGuard::Interrupted() { return caught.load(std::memory_order_relaxed) != 0; }

void InterruptionGuard::EndByTheSignal()
{
    const int noted = caught.load(std::memory_order_relaxed);
    const int signal = noted != 0 ? noted : SIGTERM;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    std::_Exit(128 + signal);
}
