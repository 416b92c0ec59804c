// Death tests of gtest's "threadsafe" style start the test program again (execv of argv[0])
// and run the one death test in that fresh process. A program of a cross build runs under an
// emulator (qemu-user) that cannot exec a program of the emulated architecture by itself
// (without binfmt_misc the kernel refuses it: "Exec format error"), so here the fresh process
// is started through the emulator, the same way as the test program itself. The hook is linked
// into every test program of a cross build only (tests/CMakeLists.txt).
#ifdef APPBRIDGE_TEST_EMULATOR
#include "ChildProcess.h"

#include <gtest/gtest.h>

namespace
{
class EmulatedDeathTests : public testing::Environment
{
public:
    // Runs once the command line has been parsed and before the first test.
    void SetUp() override
    {
        // gtest starts the death test's process with these words, its own flags appended
        // (testing::internal: gtest offers no public way to prefix that command line).
        std::vector<std::string> command = TestSupport::Emulator();
        for (const std::string& word : testing::internal::GetArgvs())
            command.push_back(word);
        testing::internal::SetInjectableArgvs(command);
    }
};
} // namespace

// Referenced by the linker option that pulls this file out of the support library.
extern "C" const bool AppBridgeTestEmulatedDeathTests =
    (testing::AddGlobalTestEnvironment(new EmulatedDeathTests), true);
#endif
