// The reader padview runs, as the loop sees it: its start (and the --commands file whose lines
// go to it), what it says on standard error (the last line is shown under the picture, the last
// READER_LINES are repeated at the end), the command lines sent to it, and its end: quit, then
// SIGTERM, then SIGKILL, and a word on how it ended.
#ifndef PADVIEW_READER_LINK_H
#define PADVIEW_READER_LINK_H

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "keys.h"
#include "line_reader.h"
#include "reader_process.h"

namespace padview {

class ReaderLink {
  public:
    static constexpr size_t READER_LINES = 20;  // the reader's last lines kept for the end
    static constexpr size_t READER_LINE_MAX = 1024;

    // Starts argv and opens the --commands file (when not empty); false with the reason logged.
    bool start(const std::vector<std::string> &argv, const std::string &commands);
    bool started() const { return started_; }
    const std::string &name() const { return process_.name(); }

    int output_fd() const { return process_.output_fd(); }
    int error_fd() const { return process_.error_fd(); }
    int commands_fd() const { return commands_fd_; }

    // Reads what the reader wrote on standard error / what came from the --commands file (each
    // of its lines is sent). True when the note to show changed.
    bool read_errors();
    bool read_commands();
    // Sends a line typed after ':'; the note says whether it went.
    void send(const std::string &line);
    // The text for the line under the picture after the last event.
    const std::string &note() const { return note_; }
    // The reader printed a line that is no image (text; already made safe).
    void printed(const std::string &text);

    // Stops the reader at a failed start of padview.
    void abandon();
    // Ends the reader, passes its last lines on and says how it ended. input_ended: its output
    // has ended (it ended by itself); had_image: an image came. False when it ended by itself
    // before any image came (padview then ends with status 1).
    bool finish(bool input_ended, bool had_image);

  private:
    ReaderProcess process_;
    bool started_ = false;
    int commands_fd_ = -1;
    // Lines of the --commands file and of the reader's standard error, each cut at its bound.
    mat::LineReader<CommandLine::MAX> commands_{mat::Overlong::CUT, true};
    mat::LineReader<READER_LINE_MAX> errors_{mat::Overlong::CUT, true};
    std::deque<std::string> last_lines_;
    std::string note_;
};

}  // namespace padview

#endif
