// The supervisor's record of one child (portscout, a probe or a padstream), shared by its files.
#ifndef MATD_SUPERVISOR_CHILD_H
#define MATD_SUPERVISOR_CHILD_H

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <string>

#include "board.h"
#include "line_reader.h"
#include "pad_output.h"
#include "stop_plan.h"
#include "supervisor.h"

namespace matd {

// "exited with status 1", "killed by signal 9".
std::string describe_status(int status);

// Images, status lines and replies of one padstream go to its mat.
struct MatSink : PadOutput::Sink {
    Board *board = nullptr;
    Mat *mat = nullptr;
    void on_image(const matimage::Frame &f, matimage::Layout layout) override;
    void on_status(std::string_view text, std::string_view line) override;
    void on_reply(std::string_view line) override;
    void on_damaged() override { mat->add_damaged(); }
};

struct Supervisor::Child {
    explicit Child(boost::asio::io_context &io) : in(io), out(io), err(io) {}
    Kind kind = Kind::PORTSCOUT;
    std::string name;  // the mat (a padstream's) or the device (a probe's); empty for portscout
    pid_t pid = -1;
    boost::asio::posix::stream_descriptor in, out, err;
    std::array<char, 16384> out_buf{}, err_buf{};
    // portscout's report lines and every child's standard error, each line cut at the bound.
    mat::LineReader<4096> out_lines{mat::Overlong::CUT};
    mat::LineReader<1024> err_lines{mat::Overlong::CUT};
    MatSink sink;
    std::unique_ptr<PadOutput> pad;
    std::unique_ptr<boost::asio::steady_timer> stop_timer, drain_timer;
    uint64_t started_us = 0;
    mat::StopPlan stop{true};  // set up when the stop begins
    bool quit_sent = false, reaped = false, finished = false;
    int status = 0;
    int open_streams = 2;
    // A probe's one report line, acted on once the probe has ended (and left the line).
    std::optional<std::string> result;
};

}  // namespace matd

#endif
