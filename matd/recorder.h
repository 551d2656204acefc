// Recordings: per mat, in padview's record format, one file per session under --record-dir,
// named by mat and start time. Started on request or always; a file that reaches its size or age
// bound ends and the recording goes on in a new one; the oldest files go beyond the total bound.
// When a write fails (the disk is full) the recording stops, the file is cut back to its last
// whole line, and the mat shows the error. The shell around RecordWriter and RecordScan.
#ifndef MATD_RECORDER_H
#define MATD_RECORDER_H

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "board.h"
#include "options.h"
#include "record_file.h"
#include "record_scanner.h"
#include "recording_summary.h"
#include "recordings.h"

namespace matd {

class Recorder : public BoardObserver, public Recordings {
  public:
    Recorder(const Options &opt, Board &board);
    ~Recorder() override;
    bool ok(std::string &error) const;

    RecordingResult start_recording(Mat &m, const std::string &name,
                                    const std::string &note) override;
    RecordingResult stop_recording(Mat &m) override;
    std::vector<RecordingInfo> list() override;
    const RecordingSummary *find(const std::string &id, RecordingInfo &info) override;
    bool frames(const std::string &id, uint64_t from, uint64_t count, FrameSlice &out) override;
    std::string file(const std::string &id) override;
    std::optional<RunningRecording> running(const Mat &m) override;
    RecordingResult remove(const std::string &id) override;
    // Who hears of ended, read and removed recordings (null: nobody); it must outlive the
    // recorder, which ends its recordings when it goes.
    void set_listener(RecordingsListener *l) { listener_ = l; }
    void close_all();
    // How a slice of work is put on the event loop: the files of earlier runs are then read in
    // slices between other work from now on, and are listed once read. Without it (tests) a
    // file is read whole when first asked about.
    void scan_in_background(std::function<void(std::function<void()>)> post);

    void on_image(const Mat &m, const std::shared_ptr<const Image> &img) override;
    void on_mat_changed(const Mat &m) override;

  private:
    struct Entry {  // one file, recording or done
        std::string id, path, mat, name, note, type, start, end;
        long speed = 0;
        bool active = false;
        uint64_t images = 0, first_us = 0, last_us = 0, size = 0;
        bool scanned = false;  // offsets and summary are complete
        FrameIndex offsets;
        RecordingSummary summary;
        std::optional<matimage::Frame> baseline;  // of the tare in effect, if any
    };
    struct Active {
        Entry *entry = nullptr;
        FILE *f = nullptr;
        std::unique_ptr<matimage::RecordWriter> w;
        uint64_t start_mono_us = 0;
        size_t tare = 0;  // images of the baseline in effect (0: none)
        uint64_t tare_version = 0;
    };

    std::string start(Mat &m, const std::string &name, const std::string &note);
    void stop(std::string mat, const char *why);  // by value: callers pass active_'s own key
    void write(Active &a, Mat &m, const Image &img);
    void fail(Mat &m, const std::string &error);
    void load_dir();
    Entry &scanned(Entry &e);
    void take_scan(Entry &e, RecordScan &scan);
    void scan_step();
    void tell_earlier_read();
    void enforce_keep();
    static RecordingInfo info_of(const Entry &e);

    Options opt_;
    Board &board_;
    std::string error_;
    std::map<std::string, std::unique_ptr<Entry>> entries_;  // by id
    std::map<std::string, Active> active_;                   // by mat
    std::function<void(std::function<void()>)> post_;
    std::deque<std::string> to_scan_;  // ids of earlier runs' files not read yet
    std::string scanning_id_;          // the one being read, with its scanner
    std::unique_ptr<RecordScanner> scanning_;
    std::map<std::string, bool> held_;  // mats whose recording --record always must not restart
    RecordingsListener *listener_ = nullptr;
    bool earlier_told_ = false;
};

}  // namespace matd

#endif
