// The reader padview runs (padstream, given after "--"): its standard output on a raw
// pseudo-terminal, so the C library line-buffers it and every image arrives as soon as it is
// printed (into a pipe it would come in 4 KiB blocks); its standard input on a pipe that only
// padview writes, so the keyboard belongs to padview alone; its standard error on a second pipe,
// whose lines padview shows and repeats at the end.
#ifndef PADVIEW_READER_PROCESS_H
#define PADVIEW_READER_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace padview {

class ReaderProcess {
  public:
    ReaderProcess() = default;
    ~ReaderProcess();
    ReaderProcess(const ReaderProcess &) = delete;
    ReaderProcess &operator=(const ReaderProcess &) = delete;

    // Starts argv (looked up in PATH). False with a message in err.
    bool start(const std::vector<std::string> &argv, std::string &err);

    int output_fd() const { return out_; }  // the pty's master: the reader's standard output
    int error_fd() const { return err_; }   // the reader's standard error
    // One line to the reader's standard input ("\n" added). False when it cannot take it.
    bool send_line(const std::string &line);
    // Ends the reader by the floor's stop plan: quit_line (if any) and the end of its standard
    // input first, then SIGTERM after a while, SIGKILL last; returns its wait status (-1 when
    // none was started, or when it outlived SIGKILL's wait).
    int stop(const char *quit_line);
    // Reaps the reader if it has ended; its wait status, or -1 while it runs.
    int poll_exit();
    void close_error() { close_fd(err_); }
    const std::string &name() const { return name_; }

  private:
    static void close_fd(int &fd);
    pid_t pid_ = -1;
    int out_ = -1, in_ = -1, err_ = -1;
    int status_ = -1;
    std::string name_;
};

}  // namespace padview

#endif
