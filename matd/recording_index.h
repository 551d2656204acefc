// The database's index of record files, kept in step with the recorder: a recording that ends
// is written (and its open segment closed at its end), a file of an earlier run the index does
// not have yet is imported once it has been read, a removed one goes with its links and
// segments. Failures are logged: the files stay the recordings, the index follows them.
#ifndef MATD_RECORDING_INDEX_H
#define MATD_RECORDING_INDEX_H

#include <cstddef>
#include <string>

#include "fitting_store.h"
#include "recordings.h"

namespace matd {

class RecordingIndex : public RecordingsListener {
  public:
    // record_dir: for the log's word on where the imported files are.
    RecordingIndex(FittingStore &store, std::string record_dir)
        : store_(store), record_dir_(std::move(record_dir)) {}

    void recording_done(const RecordingInfo &info, const RecordingSummary &s,
                        const std::string &file, bool ended) override;
    void earlier_read() override;
    void recording_removed(const std::string &id) override;
    size_t imported() const { return imported_; }

  private:
    FittingStore &store_;
    std::string record_dir_;
    size_t imported_ = 0;
};

}  // namespace matd

#endif
