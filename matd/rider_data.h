// Everything the board holds about one rider, for the fitter's duties towards the rider's
// personal data: an export of it all (the rider, each fitting with its horse, fitter and
// saddles, the recordings and their segments) and its erasure (the recordings' files deleted
// for good, their links and segments, the fittings, the rider). Built on the store's and the
// recordings' public interfaces.
#ifndef MATD_RIDER_DATA_H
#define MATD_RIDER_DATA_H

#include <string>

#include "api_reply.h"
#include "fitting_store.h"
#include "recordings.h"

namespace matd {

class RiderData {
  public:
    // rec: null without --record-dir.
    RiderData(FittingStore *store, Recordings *rec) : store_(store), rec_(rec) {}

    // 200 with the JSON document as a download; 404 for an unknown rider.
    ApiReply export_rider(int64_t id, const std::string &exported_at);
    // 200 with what was erased; 409 while one of the rider's recordings is being written.
    // what: set to a line for the audit log (counts and ids, no personal data).
    ApiReply erase_rider(int64_t id, std::string &what);

  private:
    FittingStore *store_;
    Recordings *rec_;
};

}  // namespace matd

#endif
