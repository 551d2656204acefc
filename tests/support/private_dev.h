// A private /dev for process-level tests of programs that look at /dev themselves.
//
// A helper child unshares its mount namespace, makes every mount private, and moves a tmpfs
// over /dev that holds `pts` (a bind of the host's /dev/pts), `ptmx` (a link to pts/ptmx) and
// `null` (a bind of the host's node). The test process then joins that namespace, so every program
// it starts sees the private /dev; the destructor returns to the original namespace. The host's
// /dev is never touched. Where namespaces are not permitted, ok() is false and skip_reason() says
// why.
#ifndef MAT_TEST_PRIVATE_DEV_H
#define MAT_TEST_PRIVATE_DEV_H

#include <string>
#include <vector>

namespace testsupport {

class PrivateDev {
  public:
    PrivateDev();
    ~PrivateDev();
    PrivateDev(const PrivateDev &) = delete;
    PrivateDev &operator=(const PrivateDev &) = delete;

    bool ok() const { return reason_.empty(); }
    const std::string &skip_reason() const { return reason_; }

    // Entry /dev/<name> as a symlink to target (e.g. "pts/3"); false on failure.
    bool link(const std::string &name, const std::string &target) const;
    bool remove(const std::string &name) const;
    // The names in /dev in the order the directory yields them.
    std::vector<std::string> entries() const;

  private:
    std::string reason_;
    std::string staging_;
    int home_ns_ = -1;
    int home_cwd_ = -1;
    bool entered_ = false;
};

}  // namespace testsupport

// Declares a PrivateDev named var, or skips the test with the reason.
#define PRIVATE_DEV_OR_SKIP(var)                                                    \
    testsupport::PrivateDev var;                                                    \
    if (!var.ok()) {                                                                \
        GTEST_SKIP() << "no private /dev (mount namespace): " << var.skip_reason(); \
    }

#endif
