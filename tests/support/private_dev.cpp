#include "private_dev.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace testsupport {

namespace {

// Runs in the helper child: builds the private /dev. Returns an error text, empty on success.
std::string build_private_dev(const std::string &staging) {
    auto fail = [](const std::string &what) { return what + ": " + strerror(errno); };
    if (unshare(CLONE_NEWNS) != 0) return fail("unshare(CLONE_NEWNS)");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return fail("make / rprivate");
    if (mount("tmpfs", staging.c_str(), "tmpfs", 0, "mode=755") != 0) return fail("mount tmpfs");
    const std::string pts = staging + "/pts";
    if (mkdir(pts.c_str(), 0755) != 0) return fail("mkdir pts");
    if (mount("/dev/pts", pts.c_str(), nullptr, MS_BIND, nullptr) != 0) return fail("bind pts");
    // ptmx as a link into the bound devpts: a bind of the host's node would make the kernel
    // look for its pts beside the host's /dev/ptmx.
    if (symlink("pts/ptmx", (staging + "/ptmx").c_str()) != 0) return fail("symlink ptmx");
    const std::string null_node = staging + "/null";
    int fd = open(null_node.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return fail("create null");
    close(fd);
    if (mount("/dev/null", null_node.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return fail("bind null");
    if (mount(staging.c_str(), "/dev", nullptr, MS_MOVE, nullptr) != 0)
        return fail("move tmpfs to /dev");
    return "";
}

}  // namespace

PrivateDev::PrivateDev() {
    char tmpl[] = "/tmp/private_dev.XXXXXX";
    if (!mkdtemp(tmpl)) {
        reason_ = std::string("mkdtemp: ") + strerror(errno);
        return;
    }
    staging_ = tmpl;

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        reason_ = std::string("pipe2: ") + strerror(errno);
        return;
    }
    int hold[2];
    if (pipe2(hold, O_CLOEXEC) != 0) {
        reason_ = std::string("pipe2: ") + strerror(errno);
        close(report[0]);
        close(report[1]);
        return;
    }
    pid_t helper = fork();
    if (helper < 0) {
        reason_ = std::string("fork: ") + strerror(errno);
        for (int fd : {report[0], report[1], hold[0], hold[1]})
            close(fd);
        return;
    }
    if (helper == 0) {
        close(report[0]);
        close(hold[1]);
        std::string err = build_private_dev(staging_);
        std::string msg = err.empty() ? "ok" : err;
        if (write(report[1], msg.data(), msg.size()) < 0) _exit(1);
        close(report[1]);
        // Keep the namespace alive until the test process has joined it.
        char c;
        while (read(hold[0], &c, 1) > 0) {
        }
        _exit(0);
    }
    close(report[1]);
    close(hold[0]);
    std::string msg;
    char buf[512];
    for (ssize_t n; (n = read(report[0], buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        msg.append(buf, static_cast<size_t>(n));
    }
    close(report[0]);

    if (msg == "ok") {
        home_ns_ = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
        home_cwd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const std::string path = "/proc/" + std::to_string(helper) + "/ns/mnt";
        int ns = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (home_ns_ < 0 || home_cwd_ < 0 || ns < 0) {
            reason_ = std::string("open namespace files: ") + strerror(errno);
        } else if (setns(ns, CLONE_NEWNS) != 0) {
            reason_ = std::string("setns: ") + strerror(errno);
        } else {
            entered_ = true;
            // setns moves the working directory to the namespace's root; the same folder
            // exists there, since only /dev differs.
            if (fchdir(home_cwd_) != 0) reason_ = std::string("fchdir: ") + strerror(errno);
        }
        if (ns >= 0) close(ns);
    } else {
        reason_ = msg.empty() ? "helper ended without a word" : msg;
    }
    close(hold[1]);
    int st;
    waitpid(helper, &st, 0);
}

PrivateDev::~PrivateDev() {
    if (entered_) {
        // Back home; the namespace goes away with its last member.
        bool home = setns(home_ns_, CLONE_NEWNS) == 0 && fchdir(home_cwd_) == 0;
        (void)home;  // nothing more to do; each test case runs in a process of its own
    }
    if (home_ns_ >= 0) close(home_ns_);
    if (home_cwd_ >= 0) close(home_cwd_);
    if (!staging_.empty()) rmdir(staging_.c_str());
}

bool PrivateDev::link(const std::string &name, const std::string &target) const {
    return symlink(target.c_str(), ("/dev/" + name).c_str()) == 0;
}

bool PrivateDev::remove(const std::string &name) const {
    return unlink(("/dev/" + name).c_str()) == 0;
}

std::vector<std::string> PrivateDev::entries() const {
    std::vector<std::string> names;
    DIR *d = opendir("/dev");
    if (!d) return names;
    for (dirent *e; (e = readdir(d)) != nullptr;)
        names.emplace_back(e->d_name);
    closedir(d);
    return names;
}

}  // namespace testsupport
