// Starting a child program with its standard streams on descriptors matd reads and writes.
#ifndef MATD_CHILD_H
#define MATD_CHILD_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace matd {

struct ChildFds {
    pid_t pid = -1;
    int in = -1;   // write end of the child's standard input (a pipe)
    int out = -1;  // read end of its standard output: a pipe, or a raw pty's master
    int err = -1;  // read end of its standard error (a pipe)
};

// Starts argv[0] with argv. With out_pty the child's standard output is the slave of a new
// pseudo-terminal in raw mode (so its stdio is line-buffered and each line arrives when it is
// written). The child gets its own process group, so a Ctrl-C at matd's terminal reaches matd
// alone, and the default action of every signal. All returned descriptors are close-on-exec and
// non-blocking. On failure pid is -1 and error says what failed.
ChildFds start_child(const std::vector<std::string> &argv, bool out_pty, std::string &error);

}  // namespace matd

#endif
