// The interactive mode's own exits: "run" hands back without touching the device, and a failed
// device read ends the process with status 2.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "interact.h"
#include "signals.h"

namespace {

// A descriptor that cannot be read: the write end of a pipe.
int unreadable_device() {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return -1;
    close(p[0]);
    return p[1];
}

TEST(Interact, RunLeavesTheModeAndStaysPendingWithoutReadingTheDevice) {
    int fd = unreadable_device();
    ASSERT_GE(fd, 0);
    std::strcpy(cmdbuf, "run\n");
    cmdbuf_len = 4;
    reading = 1;
    interacting = 1;
    testing::internal::CaptureStdout();
    interact(fd);  // a read of fd would end the process
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "interact\n");
    EXPECT_TRUE(pending_is("run\n"));
    EXPECT_EQ(interacting, 0);
    EXPECT_EQ(reading, 1);
    cmdbuf_len = 0;
    close(fd);
}

TEST(InteractDeathTest, FailedDeviceReadEndsWithStatus2AndTheErrno) {
    int fd = unreadable_device();
    ASSERT_GE(fd, 0);
    cmdbuf_len = 0;
    reading = 1;
    interacting = 1;
    const std::string msg = "errno=" + std::to_string(EBADF) + " \\(" + strerror(EBADF) + "\\)";
    EXPECT_EXIT(interact(fd), testing::ExitedWithCode(2), msg);
    close(fd);
}

}  // namespace
