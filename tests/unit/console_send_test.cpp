// Complete writes to a non-blocking device: everything arrives in order, or the failure is told.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

#include "device_line.h"

namespace {

struct Pipe {
    int rd = -1, wr = -1;
    Pipe() {
        int p[2];
        if (pipe2(p, O_NONBLOCK | O_CLOEXEC) == 0) {
            rd = p[0];
            wr = p[1];
        }
    }
    ~Pipe() {
        if (rd >= 0) close(rd);
        if (wr >= 0) close(wr);
    }
};

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

TEST(SendToDevice, WaitsForRoomAndDeliversEveryByteInOrder) {
    Pipe p;
    ASSERT_GE(p.rd, 0);
    // Far more than the pipe holds, so the write meets EAGAIN many times.
    const std::string data = pattern(1 << 20);
    std::string got;
    std::thread reader([&] {
        char buf[4096];
        while (got.size() < data.size()) {
            ssize_t n = read(p.rd, buf, sizeof buf);
            if (n > 0) {
                got.append(buf, static_cast<size_t>(n));
            } else {
                pollfd pfd = {p.rd, POLLIN, 0};
                poll(&pfd, 1, 1000);  // wait for the writer's next bytes
            }
        }
    });
    testing::internal::CaptureStderr();
    bool ok = send_to_device(p.wr, data.data(), data.size());
    std::string err = testing::internal::GetCapturedStderr();
    reader.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(got == data) << "bytes lost or reordered: got " << got.size() << " bytes";
}

TEST(SendToDevice, ReportsWhatItCouldNotWrite) {
    std::signal(SIGPIPE, SIG_IGN);
    {
        // The other end is gone: the write fails at once.
        Pipe p;
        close(p.rd);
        p.rd = -1;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(send_to_device(p.wr, "stop\n", 5));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Command to the mat not sent completely: 0 of 5 bytes written.\n"
                  "errno=" +
                      std::to_string(EPIPE) + " (" + strerror(EPIPE) + ")\n");
    }
    {
        // Nobody reads: the pipe fills, then the write gives up after the stall limit.
        Pipe p;
        const std::string data = pattern(1 << 20);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(send_to_device(p.wr, data.data(), data.size(), 100));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(" of 1048576 bytes written.\nerrno=" + std::to_string(EAGAIN)),
                  std::string::npos)
            << err;
    }
}

}  // namespace
