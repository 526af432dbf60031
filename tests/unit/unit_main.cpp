// The module linked in statically: attached before the tests as a loader
// would, detached after them.

#include <gtest/gtest.h>

#include "plugin/module_entry.h"
#include "plugin/zelpine.h"
#include "tests/unit/module_state.h"

void ReattachModule()
{
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
}

void PlatformTest::TearDown()
{
    PlatformClearFault();
    PlatformSetAllocationFill(-1);
    PlatformSetAnsiCodePage(1252);
}

namespace {

class AttachedModule : public testing::Environment {
public:
    void SetUp() override { DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr); }
    void TearDown() override { DllMain(nullptr, DLL_PROCESS_DETACH, nullptr); }
};

}  // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new AttachedModule);
    return RUN_ALL_TESTS();
}
