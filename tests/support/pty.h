// A pseudo-terminal pair for tests: the test holds the master, the program opens the slave.
#ifndef MAT_TEST_PTY_H
#define MAT_TEST_PTY_H

#include <termios.h>

#include <string>

namespace testsupport {

class Pty {
  public:
    Pty();  // opens a master, unlocks its slave; throws on failure
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    int master() const { return master_; }
    const std::string &slave_path() const { return slave_path_; }  // "/dev/pts/N"
    std::string slave_name() const;                                // "pts/N", relative to /dev

    // The slave's settings, read through the master (Linux acts on the slave).
    termios slave_settings() const;
    void set_slave_settings(const termios &ts) const;
    // The slave raw (no echo, no translation), so bytes pass as they are.
    void set_slave_raw() const;
    // A descriptor of the slave for a child's standard stream (close-on-exec, not the
    // controlling terminal); -1 on failure.
    int open_slave() const;

    // Write all bytes to the master (the program reads them from the slave).
    bool write_all(const std::string &bytes) const;
    // Read from the master into acc until pred(acc) or the time is up.
    template <class Pred>
    bool read_until(std::string &acc, Pred pred, double timeout_s) const {
        while (!pred(acc)) {
            if (!read_some(acc, timeout_s)) return pred(acc);
        }
        return true;
    }
    // One read of what is waiting, waiting at most timeout_s; false when nothing came.
    bool read_some(std::string &acc, double timeout_s) const;

  private:
    int master_ = -1;
    std::string slave_path_;
};

}  // namespace testsupport

#endif
