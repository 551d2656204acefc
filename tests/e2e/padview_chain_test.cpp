// The whole chain as a rider uses it: the simulated mat on a pty, padstream reading it, padview
// reading padstream's standard output through a pipe and recording what it shows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "eventually.h"
#include "files.h"
#include "process.h"

using testsupport::Process;

namespace {

std::vector<std::string> lines_of(const std::string &text, bool skip_comments) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && !(skip_comments && line[0] == '#')) v.push_back(line);
    return v;
}

// The 448 values of a record row: drop frame number and time.
std::string values_of_row(const std::string &row) {
    size_t a = row.find(','), b = a == std::string::npos ? a : row.find(',', a + 1);
    return b == std::string::npos ? "" : row.substr(b + 1);
}

TEST(PadviewChain, MatThroughPadstreamIntoPadviewValueForValue) {
    testsupport::TempDir dir;
    std::string images = dir.file("images.txt"), rec = dir.file("rec.csv");
    Process mat({testsupport::bin("matsim"), "--fast", "--count", "40", "--status-every", "10",
                 "--images", images});
    ASSERT_TRUE(mat.wait_out_contains("\n", 20)) << mat.err();
    std::string pts = mat.out().substr(0, mat.out().find('\n'));

    int pipefd[2];
    ASSERT_EQ(pipe2(pipefd, O_CLOEXEC), 0);  // so neither child keeps the other end
    Process::Options ps;
    ps.argv = {testsupport::bin("padstream"), "-l", "-B", "115200", pts};
    ps.cwd = dir.path();  // its log, padstream.log, goes there
    ps.stdout_fd = pipefd[1];
    Process reader(ps);
    Process::Options pv;
    pv.argv = {testsupport::bin("padview"), "--no-tty", "--record", rec};
    pv.stdin_fd = pipefd[0];
    Process viewer(pv);
    close(pipefd[0]);
    close(pipefd[1]);

    ASSERT_TRUE(mat.wait_out_contains("done", 30)) << mat.err();
    // padstream has read everything once its log echoes the status record that follows the last
    // image; it prints its images when it ends ("quit"), the rest of its buffer included.
    ASSERT_TRUE(testsupport::eventually([&] {
        return testsupport::read_file(dir.file("padstream.log")).find("-> Bild 40 OK\n") !=
               std::string::npos;
    })) << testsupport::read_file(dir.file("padstream.log"));
    ASSERT_TRUE(reader.write_stdin("quit\n"));
    ASSERT_TRUE(reader.wait(20).has_value()) << reader.err();
    auto st = viewer.wait(20);
    ASSERT_TRUE(st && testsupport::exited_with(*st, 0)) << viewer.err();
    EXPECT_NE(viewer.err().find("no lines skipped"), std::string::npos) << viewer.err();

    std::vector<std::string> sent = lines_of(testsupport::read_file(images), false);
    std::vector<std::string> rows = lines_of(testsupport::read_file(rec), true);
    ASSERT_EQ(sent.size(), 40u);
    ASSERT_FALSE(rows.empty());
    EXPECT_NE(viewer.err().find(std::to_string(rows.size()) + " images shown"), std::string::npos);
    // What padview recorded is what the mat sent, in order (the start of the stream may be
    // lost while padstream sets up the line, nothing after it).
    size_t first = 0;
    while (first < sent.size() && sent[first] != values_of_row(rows[0]))
        ++first;
    ASSERT_LT(first, sent.size()) << "first recorded image was never sent";
    ASSERT_EQ(rows.size(), sent.size() - first);
    for (size_t k = 0; k < rows.size(); ++k)
        EXPECT_EQ(values_of_row(rows[k]), sent[first + k]) << "image " << k;
    EXPECT_NE(testsupport::read_file(rec).find("\n# "), std::string::npos);  // a status text
    mat.signal(SIGTERM);
    mat.wait(10);
}

}  // namespace
