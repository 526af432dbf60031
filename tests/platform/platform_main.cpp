// Runs the platform tests. Under Windows, --code-page=N names the ANSI code
// page the run's locale must have given the system, so that a run meant for
// one code page cannot pass by skipping the cases of another.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const char *prefix = "--code-page=";
        if (std::strncmp(argv[i], prefix, std::strlen(prefix)) != 0) {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
#if defined(_WIN32)
        const unsigned expected = static_cast<unsigned>(std::atoi(argv[i] + std::strlen(prefix)));
        if (GetACP() != expected) {
            std::fprintf(stderr, "the system's ANSI code page is %u, not %u\n", GetACP(), expected);
            return 1;
        }
#endif
    }
    return RUN_ALL_TESTS();
}
