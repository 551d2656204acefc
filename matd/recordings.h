// What the rest of matd may ask of the recordings, in the model's own terms: results and error
// kinds, no JSON, no HTTP (the API turns them into replies). The recorder is the one maker.
#ifndef MATD_RECORDINGS_H
#define MATD_RECORDINGS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame.h"
#include "mat.h"
#include "recording_summary.h"

namespace matd {

// A recording's id as matd makes them: letters, digits, '-' and '_', not starting with '.'.
bool valid_recording_id(const std::string &id);

// One recording file as the list shows it.
struct RecordingInfo {
    std::string id, mat, name, note, type, start;
    std::optional<std::string> end;  // none while it is being written
    long speed = 0;
    bool active = false;
    uint64_t images = 0;
    double duration_s = 0;
    uint64_t size_bytes = 0;
};

enum class RecordingError {
    NONE,
    ALREADY_RECORDING,
    NOT_STREAMING,
    NOT_RECORDING,
    CANNOT_WRITE,   // the file could not be made, or moved aside (text says why)
    NOT_FOUND,      // no recording of that id
    BEING_WRITTEN,  // it is still recording
};

struct RecordingResult {
    RecordingError error = RecordingError::NONE;
    std::string text;    // why, for CANNOT_WRITE
    RecordingInfo info;  // the recording started or stopped
};

// A recorded image, numbered in the file's order from 0.
struct RecordedFrame {
    uint64_t index = 0, time_us = 0;
    matimage::Frame values{};
};

struct FrameSlice {
    uint64_t from = 0, total = 0;
    // The tare's baseline the values were taken less (they are shown less its pressure).
    std::optional<matimage::Frame> baseline;
    std::vector<RecordedFrame> frames;
};

// The recording a mat is writing, and where it is: the time of its latest image from its first.
struct RunningRecording {
    std::string id;
    double at_s = 0;
};

// Hears what becomes of the recordings' files (the database's index keeps in step with them).
class RecordingsListener {
  public:
    virtual ~RecordingsListener() = default;
    // A recording has ended (ended), or a file of an earlier run has been read whole.
    virtual void recording_done(const RecordingInfo &info, const RecordingSummary &s,
                                const std::string &file, bool ended) = 0;
    // Every earlier run's file has been read once.
    virtual void earlier_read() {}
    // The recording is gone: deleted on request (its file moved aside) or by the keep limit.
    virtual void recording_removed(const std::string &id) = 0;
};

class Recordings {
  public:
    virtual ~Recordings() = default;
    virtual RecordingResult start_recording(Mat &m, const std::string &name,
                                            const std::string &note) = 0;
    virtual RecordingResult stop_recording(Mat &m) = 0;
    // Every recording, the newest first.
    virtual std::vector<RecordingInfo> list() = 0;
    // One recording and its summary; null when there is none of that id. The summary lives
    // until the recordings next change.
    virtual const RecordingSummary *find(const std::string &id, RecordingInfo &info) = 0;
    // Up to count frames from the from-th; false when there is no such recording.
    virtual bool frames(const std::string &id, uint64_t from, uint64_t count, FrameSlice &out) = 0;
    // The recording's file; empty when there is none of that id.
    virtual std::string file(const std::string &id) = 0;
    // What the mat is recording now; none when it records nothing.
    virtual std::optional<RunningRecording> running(const Mat &) { return std::nullopt; }
    // Moves the recording's file into the record folder's deleted/ (never over another file)
    // and forgets it; info.id, and text the file's new name under the record folder.
    virtual RecordingResult remove(const std::string &) {
        return {RecordingError::NOT_FOUND, "", {}};
    }
};

}  // namespace matd

#endif
