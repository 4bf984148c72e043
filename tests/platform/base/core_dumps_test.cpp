// A process that may hold keys writes no core file.
#include "platform/base/core_dumps.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// In a child, so this test process keeps its own settings.
TEST(CoreDumps, TurnedOffForTheProcessAndTheChildrenItStarts)
{
    const pid_t child = fork();
    if (child == 0) {
        if (!lz::DisableCoreDumps()) _exit(2);
        rlimit limit{};
        if (prctl(PR_GET_DUMPABLE) != 0 || getrlimit(RLIMIT_CORE, &limit) != 0 || limit.rlim_cur != 0 ||
            limit.rlim_max != 0)
            _exit(1);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
