// Starting a child program with its standard streams on descriptors the parent reads and writes:
// standard input on a pipe, standard output on a pipe or on the slave of a raw pseudo-terminal
// (so the child's stdio line-buffers it and each line arrives as soon as it is written),
// standard error on a pipe. The child runs in a process group of its own (a Ctrl-C at the
// parent's terminal reaches the parent alone), with every signal at its default action and none
// blocked, and with no descriptor of the parent's but the three. libc only (the inline form for
// string lists is only compiled where it is called).
#ifndef MAT_CHILD_PROCESS_H
#define MAT_CHILD_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace mat {

struct ChildOptions {
    bool search_path = false;  // argv[0] looked up in PATH; else it is the program's path
    bool out_pty = false;      // standard output on a raw pty (its master is ours); else a pipe
    // A signal the child gets when the thread that started it ends, however it ends (a signal's
    // default action included); 0 for none. Only a thread that lives as long as the process
    // (the main one) should start a child with it.
    int death_signal = 0;
    bool nonblocking = false;  // our ends O_NONBLOCK (they are close-on-exec in any case)
};

struct ChildProcess {
    pid_t pid = -1;
    int in = -1;   // write end of the child's standard input
    int out = -1;  // read end of its standard output: a pipe, or the pty's master
    int err = -1;  // read end of its standard error
};

struct ChildStart {
    int error = 0;               // 0 on success, else the errno of the failing step
    const char *step = nullptr;  // the failing step: "pipe2", "pty", "posix_spawn", "fork", "exec"
    bool ok() const { return error == 0; }
};

// Starts argv[0] with argv (nullptr-terminated). On success child holds the pid and our three
// ends. On failure nothing is left open or running: a program that cannot be run fails the
// start itself (error ENOENT, EACCES ...), it is not a child that exits.
ChildStart start_child(const char *const argv[], const ChildOptions &opt, ChildProcess &child);

// The same for an argument list of strings (the C++ programs' form).
inline ChildStart start_child(const std::vector<std::string> &argv, const ChildOptions &opt,
                              ChildProcess &child) {
    std::vector<const char *> args;
    for (const std::string &a : argv)
        args.push_back(a.c_str());
    args.push_back(nullptr);
    return start_child(args.data(), opt, child);
}

// Closes our ends that are still open and sets them to -1 (the pid is kept).
void close_child_fds(ChildProcess &child);

}  // namespace mat

#endif
