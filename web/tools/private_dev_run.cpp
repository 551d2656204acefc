// Runs a command inside a private /dev: a mount namespace of its own whose /dev holds only pts,
// ptmx, null, zero, random, urandom, shm and the links the command makes itself. Every program the
// command starts sees the same private /dev, so simulated mats linked there as ttyACM<n> are the
// only ones a service finds. The host's /dev is never touched.
//
//   web_private_dev_run [--need PATH]... -- COMMAND [ARG]...
//
// Exit status: the command's; 77 (a skipped test) when no private /dev can be had or a needed
// file is missing; 2 for a bad command line.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "private_dev.h"

namespace {

constexpr int SKIP = 77;

volatile sig_atomic_t child_pid = 0;

// Passes an ending signal on to the command, which then ends and is reaped as usual.
void forward(int sig) {
    if (child_pid > 0) kill(child_pid, sig);
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> needed;
    int first = 1;
    for (; first < argc; ++first) {
        std::string a = argv[first];
        if (a == "--") {
            ++first;
            break;
        }
        if (a == "--need" && first + 1 < argc) {
            needed.emplace_back(argv[++first]);
        } else if (a == "--help") {
            printf("usage: web_private_dev_run [--need PATH]... -- COMMAND [ARG]...\n");
            return 0;
        } else {
            fprintf(stderr, "web_private_dev_run: unknown argument %s (try --help)\n", a.c_str());
            return 2;
        }
    }
    if (first >= argc) {
        fprintf(stderr, "web_private_dev_run: no command given (try --help)\n");
        return 2;
    }
    for (const auto &path : needed) {
        if (access(path.c_str(), X_OK) != 0) {
            printf("skipped: %s is not there (%s)\n", path.c_str(), strerror(errno));
            return SKIP;
        }
    }

    testsupport::PrivateDev dev;
    if (!dev.ok()) {
        printf("skipped: no private /dev (mount namespace): %s\n", dev.skip_reason().c_str());
        return SKIP;
    }
    // A browser keeps its shared memory in /dev/shm and reads the memory and random devices.
    if (mkdir("/dev/shm", 01777) != 0 ||
        mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
        fprintf(stderr, "web_private_dev_run: /dev/shm: %s\n", strerror(errno));
        return 1;
    }
    struct Node {
        const char *path;
        unsigned minor;
    };
    for (Node n : {Node{"/dev/zero", 5}, Node{"/dev/random", 8}, Node{"/dev/urandom", 9}}) {
        if (mknod(n.path, S_IFCHR | 0666, makedev(1, n.minor)) != 0 || chmod(n.path, 0666) != 0) {
            fprintf(stderr, "web_private_dev_run: %s: %s\n", n.path, strerror(errno));
            return 1;
        }
    }

    struct sigaction sa {};
    sa.sa_handler = forward;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);

    pid_t pid = fork();
    if (pid < 0) {
        fprintf(stderr, "web_private_dev_run: fork: %s\n", strerror(errno));
        return 1;
    }
    if (pid == 0) {
        execvp(argv[first], argv + first);
        fprintf(stderr, "web_private_dev_run: cannot run %s: %s\n", argv[first], strerror(errno));
        _exit(127);
    }
    child_pid = pid;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            fprintf(stderr, "web_private_dev_run: waitpid: %s\n", strerror(errno));
            return 1;
        }
    }
    umount("/dev/shm");
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}
