// A child process with its standard streams on pipes, for tests that run the built programs.
#ifndef MAT_TEST_PROCESS_H
#define MAT_TEST_PROCESS_H

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// Path of a built program: MAT_BIN_DIR/name.
std::string bin(const std::string &name);

class Process {
  public:
    struct Options {
        std::vector<std::string> argv;  // argv[0] is the program path
        std::string cwd;                // empty: the test's own
        std::vector<std::string> env;   // extra NAME=VALUE entries
        int stdin_fd = -1;   // given fd becomes stdin; -1: a pipe (write_stdin); -2: closed
        int stdout_fd = -1;  // given fd becomes stdout; -1: a pipe collected in out(); -2: closed
        int stderr_fd = -1;  // given fd becomes stderr; -1: a pipe collected in err(); -2: closed
        bool new_session = false;  // setsid() in the child
    };

    explicit Process(const Options &opt);
    // Shorthand: all three streams on pipes.
    explicit Process(std::vector<std::string> argv);
    ~Process();  // kills (SIGKILL) and reaps a child that is still running
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    pid_t pid() const { return pid_; }
    bool write_stdin(std::string_view data);  // whole write; false on error
    void close_stdin();
    void signal(int sig);

    // Collect whatever the child has written, for at most timeout_s seconds.
    void pump(double timeout_s);
    // Pump until pred(out()) holds or the time is up; returns whether it holds.
    bool wait_out(const std::function<bool(const std::string &)> &pred, double timeout_s);
    bool wait_out_contains(std::string_view needle, double timeout_s);
    bool wait_err_contains(std::string_view needle, double timeout_s);
    // Pump until pred() holds, the time is up or both pipes have ended; returns whether it holds.
    bool pump_until(const std::function<bool()> &pred, double timeout_s);

    // Wait for the child to end (collecting its output); the raw wait status, or nullopt on
    // time-out.
    std::optional<int> wait(double timeout_s);
    bool running();

    const std::string &out() const { return out_; }
    const std::string &err() const { return err_; }

  private:
    void start(const Options &opt);
    pid_t pid_ = -1;
    int in_ = -1, out_fd_ = -1, err_fd_ = -1;
    std::string out_, err_;
    std::optional<int> status_;
};

// Wait status helpers.
bool exited_with(int status, int code);
bool killed_by(int status, int sig);
std::string describe_status(int status);

}  // namespace testsupport

#endif
