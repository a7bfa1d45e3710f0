// The simulator program and the test's child processes end with the test that
// started them.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "TestSupport.h"
#include "support/ChildProcess.h"

namespace {

// Gone, or a zombie waiting for its new parent to reap it.
bool Ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidField, name, state;
    return !(stat >> pidField >> name >> state) || state == "Z";
}

TEST(SimProgram, EndsOnEndOfInputWhenAsked) {
    // The child's standard input is /dev/null: its end comes at once.
    const auto result =
        pyl71test::runChild({PYL71_SIM_PATH, "--end-on-eof", "--scenario", "idle"}, {}, 20000);
    ASSERT_TRUE(result.started);
    EXPECT_FALSE(result.timedOut) << result.out << result.err;
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.out.find("ready"), std::string::npos) << result.out;
}

TEST(ChildProcess, EndsWithEverythingItStarted) {
    pid_t grandchild = 0;
    {
        pyl71test::Child child({"/bin/sh", "-c", "sleep 60 & echo $!; wait"});
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(child.waitForOutput("\n", 10000)) << child.out();
        grandchild = static_cast<pid_t>(std::stol(child.out()));
        ASSERT_GT(grandchild, 0);
        EXPECT_FALSE(Ended(grandchild));
    }
    EXPECT_TRUE(pyl71test::WaitFor([&] { return Ended(grandchild); }, 10000));
}

}  // namespace
