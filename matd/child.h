// matd's children (portscout, the padstreams) on the floor's child-process module: our ends
// non-blocking for the event loop, and a SIGTERM for the child should matd end without stopping
// it (a crash, SIGKILL), so that no padstream goes on holding a mat's line.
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

// Starts argv[0] (a path) with argv; with out_pty its standard output is a raw pty (see
// child_process.h). On failure pid is -1 and error says what failed.
ChildFds start_child(const std::vector<std::string> &argv, bool out_pty, std::string &error);

}  // namespace matd

#endif
