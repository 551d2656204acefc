#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "pseudo_terminal.h"

extern char **environ;

namespace mat {

namespace {

void close_fd(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// The child's ends, numbered 3 or more: dup2 onto 0, 1 and 2 then cannot overwrite one another
// (a parent started with a standard stream closed gets such low numbers from pipe2).
bool above_std(int &fd) {
    if (fd > 2) return true;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return false;
    close(fd);
    fd = moved;
    return true;
}

bool set_nonblocking(int fd) {
    const int fl = fcntl(fd, F_GETFL);
    return fl >= 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0;
}

struct Ends {
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    void close_child_side() {
        close_fd(in[0]);
        close_fd(out[1]);
        close_fd(err[1]);
    }
    void close_all() {
        close_child_side();
        close_fd(in[1]);
        close_fd(out[0]);
        close_fd(err[0]);
    }
};

ChildStart fail(Ends &e, const char *step, int error) {
    e.close_all();
    return {error, step};
}

// The raw pty for standard output: out[0] the master, out[1] the slave (not our controlling
// terminal, nor the child's: the child keeps the session it inherits).
bool open_out_pty(Ends &e) {
    char name[128];
    e.out[0] = open_pty_master(O_CLOEXEC, name, sizeof name);
    if (e.out[0] < 0) return false;
    e.out[1] = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    return e.out[1] >= 0 && set_raw(e.out[1]);
}

// posix_spawn: the process group, the signals and the descriptors are all attributes.
int spawn(const char *const argv[], const ChildOptions &opt, const Ends &e, pid_t &pid) {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t fa;
    int r = posix_spawnattr_init(&attr);
    if (r != 0) return r;
    r = posix_spawn_file_actions_init(&fa);
    if (r != 0) {
        posix_spawnattr_destroy(&attr);
        return r;
    }
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    if (r == 0)
        r = posix_spawnattr_setflags(
            &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (r == 0) r = posix_spawnattr_setpgroup(&attr, 0);
    if (r == 0) r = posix_spawnattr_setsigdefault(&attr, &all);
    if (r == 0) r = posix_spawnattr_setsigmask(&attr, &none);
    if (r == 0) r = posix_spawn_file_actions_adddup2(&fa, e.in[0], 0);
    if (r == 0) r = posix_spawn_file_actions_adddup2(&fa, e.out[1], 1);
    if (r == 0) r = posix_spawn_file_actions_adddup2(&fa, e.err[1], 2);
    // glibc only (2.34 on): closes everything from 3 on in the child.
    if (r == 0) r = posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    if (r == 0) {
        char *const *args = const_cast<char *const *>(argv);
        r = opt.search_path ? posix_spawnp(&pid, argv[0], &fa, &attr, args, environ)
                            : posix_spawn(&pid, argv[0], &fa, &attr, args, environ);
    }
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    return r;
}

// fork and exec, for what posix_spawn cannot do: PR_SET_PDEATHSIG is set in the child itself.
// A failed exec reports its errno through a close-on-exec pipe, so it fails the start as it
// does with posix_spawn. Only async-signal-safe calls between fork and exec.
int fork_exec(const char *const argv[], const ChildOptions &opt, const Ends &e, pid_t &pid) {
    int status[2];
    if (pipe2(status, O_CLOEXEC) != 0) return errno;
    const pid_t parent = getpid();
    pid = fork();
    if (pid < 0) {
        const int err = errno;
        close(status[0]);
        close(status[1]);
        return err;
    }
    if (pid == 0) {
        int err = 0;
        // The parent may have ended before the death signal was set up: then it never comes.
        if (prctl(PR_SET_PDEATHSIG, static_cast<unsigned long>(opt.death_signal)) != 0 ||
            getppid() != parent)
            _exit(127);
        setpgid(0, 0);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s)
            sigaction(s, &dfl, nullptr);  // fails harmlessly for SIGKILL, SIGSTOP and the like
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (dup2(e.in[0], 0) < 0 || dup2(e.out[1], 1) < 0 || dup2(e.err[1], 2) < 0) {
            err = errno;
        } else {
            // Everything from 3 on but the status pipe, which exec closes.
            const int keep = status[1];
            if (keep > 3) close_range(3, static_cast<unsigned>(keep) - 1, 0);
            close_range(static_cast<unsigned>(keep) + 1, ~0U, 0);
            char *const *args = const_cast<char *const *>(argv);
            if (opt.search_path)
                execvp(argv[0], args);
            else
                execv(argv[0], args);
            err = errno;
        }
        ssize_t ignored = write(status[1], &err, sizeof err);
        (void)ignored;
        _exit(127);
    }
    close(status[1]);
    int err = 0;
    ssize_t n;
    do {
        n = read(status[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    close(status[0]);
    if (n != static_cast<ssize_t>(sizeof err)) return 0;  // exec closed the pipe: it runs
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return err ? err : ECHILD;
}

}  // namespace

ChildStart start_child(const char *const argv[], const ChildOptions &opt, ChildProcess &child) {
    Ends e;
    if (pipe2(e.in, O_CLOEXEC) != 0 || pipe2(e.err, O_CLOEXEC) != 0) return fail(e, "pipe2", errno);
    if (opt.out_pty ? !open_out_pty(e) : pipe2(e.out, O_CLOEXEC) != 0)
        return fail(e, opt.out_pty ? "pty" : "pipe2", errno);
    if (!above_std(e.in[0]) || !above_std(e.out[1]) || !above_std(e.err[1]))
        return fail(e, "fcntl", errno);

    pid_t pid = -1;
    const int r = opt.death_signal ? fork_exec(argv, opt, e, pid) : spawn(argv, opt, e, pid);
    if (r != 0) return fail(e, !opt.death_signal ? "posix_spawn" : pid < 0 ? "fork" : "exec", r);
    e.close_child_side();
    if (opt.nonblocking &&
        (!set_nonblocking(e.in[1]) || !set_nonblocking(e.out[0]) || !set_nonblocking(e.err[0]))) {
        const int err = errno;
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return fail(e, "fcntl", err);
    }
    child.pid = pid;
    child.in = e.in[1];
    child.out = e.out[0];
    child.err = e.err[0];
    return {};
}

void close_child_fds(ChildProcess &child) {
    close_fd(child.in);
    close_fd(child.out);
    close_fd(child.err);
}

}  // namespace mat
