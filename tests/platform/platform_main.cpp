// Runs the platform tests. Under Windows, --code-page=N names the ANSI code
// page the run's locale must have given the system, so that a run meant for
// one code page cannot pass by skipping the cases of another.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "tests/support/system_path.h"

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const char *prefix = "--code-page=";
        if (std::strncmp(argv[i], prefix, std::strlen(prefix)) != 0) {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
        if (!SystemCodePageIs(argv[i] + std::strlen(prefix)))
            return 1;
    }
    return RUN_ALL_TESTS();
}
