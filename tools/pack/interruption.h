// An interruption (SIGINT, SIGTERM) during a long run: the handler only
// notes it, the work stops at its next item, every temporary file goes
// with the objects that own it, and then the process ends by the same
// signal, as a program interrupted without a handler would.
#pragma once

class InterruptionGuard {
public:
    InterruptionGuard();   // installs the handlers
    ~InterruptionGuard();  // puts the earlier ones back
    InterruptionGuard(const InterruptionGuard &) = delete;
    InterruptionGuard &operator=(const InterruptionGuard &) = delete;

    // Whether a signal came since the guard was made.
    static bool Interrupted();
    // Ends the process by the signal that came (after the caller cleaned up).
    [[noreturn]] static void EndByTheSignal();
};
