// Runs a scenario once to count the platform calls it makes, then once more
// for every one of them failing: each call of each kind in turn, and each
// read also delivering one byte short.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/emulation_control.h"
#include "plugin/zelpine.h"
#include "tests/unit/module_state.h"

struct InjectedFault {
    PlatformCall kind;
    uint64_t nth;
    PlatformFault mode;
};

inline std::string Describe(const InjectedFault &fault)
{
    static const char *const kinds[] = {"open", "size", "seek", "read", "allocate", "lock", "any"};
    return std::string(kinds[static_cast<int>(fault.kind)]) + " call " + std::to_string(fault.nth) +
           (fault.mode == PlatformFault::ShortRead ? " delivers one byte short" : " fails");
}

// The code a failure of this kind of call calls for.
inline int32_t CodeFor(PlatformCall kind)
{
    return kind == PlatformCall::Allocate || kind == PlatformCall::Lock ? SPI_NO_MEMORY
                                                                        : SPI_FILE_READ_ERROR;
}

// Whether the run failed as the injected fault calls for. A read that comes
// up one byte short may also do no harm, when it was reading ahead beyond the
// bytes needed: the call then succeeds, and must be as if nothing happened.
// Returns true for a failure (with its code checked), false for such a
// harmless success, which the caller checks against a run without faults.
inline bool FailedAsItMust(const InjectedFault &fault, int32_t result)
{
    if (result == SPI_SUCCESS && fault.mode == PlatformFault::ShortRead)
        return false;
    EXPECT_EQ(result, CodeFor(fault.kind));
    return true;
}

// prepare() sets the scene without faults; run() is the scenario and returns
// its result code; check(fault, result) judges one run. Every run must also
// leave no block or file handle behind. Returns the number of faults that
// fired.
template <typename Prepare, typename Run, typename Check>
int SweepFaults(Prepare prepare, Run run, Check check)
{
    constexpr PlatformCall kKinds[] = {PlatformCall::Open, PlatformCall::Size, PlatformCall::Seek,
                                       PlatformCall::Read, PlatformCall::Allocate, PlatformCall::Lock};
    prepare();
    PlatformResetCallCounts();
    run();
    uint64_t counts[6];
    for (int i = 0; i < 6; ++i)
        counts[i] = PlatformCallCount(kKinds[i]);

    int fired = 0;
    for (int i = 0; i < 6; ++i) {
        for (uint64_t nth = 1; nth <= counts[i]; ++nth) {
            for (PlatformFault mode : {PlatformFault::Fail, PlatformFault::ShortRead}) {
                if (mode == PlatformFault::ShortRead && kKinds[i] != PlatformCall::Read)
                    continue;
                const InjectedFault fault{kKinds[i], nth, mode};
                SCOPED_TRACE(Describe(fault));
                prepare();
                const LeakCheck leaks;
                PlatformInjectFault(fault.kind, fault.nth, fault.mode);
                const int32_t result = run();
                const bool didFire = PlatformFaultFired();
                PlatformClearFault();
                EXPECT_TRUE(didFire) << "the scenario made fewer calls than when counted";
                fired += didFire ? 1 : 0;
                check(fault, result);
                leaks.Verify();
            }
        }
    }
    return fired;
}
