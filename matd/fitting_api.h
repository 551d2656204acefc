// The fitting records over HTTP: each collection's requests (list, create, read, change,
// delete), a fitting's recordings, turned into the store's records and its results into
// replies. The route table in api.cpp finds the request; this knows the JSON of the records.
#ifndef MATD_FITTING_API_H
#define MATD_FITTING_API_H

#include <string>
#include <vector>

#include "api_reply.h"
#include "fitting_store.h"
#include "recordings.h"

namespace matd {

class FittingApi {
  public:
    // store null: the records are off (why says so) and every request answers 503.
    // rec: null without --record-dir (no recording can be linked then).
    FittingApi(FittingStore *store, Recordings *rec, std::string why = "")
        : store_(store), rec_(rec), why_(std::move(why)) {}

    // parts: the path's segments after "/api" ("riders", "3"); method as the request has it.
    ApiReply handle(const std::string &method, const std::vector<std::string> &parts,
                    const std::string &query, const std::string &body);

  private:
    ApiReply collection(const EntityDef &s, const std::string &method, const std::string &query,
                        const std::string &body);
    ApiReply one(const EntityDef &s, int64_t id, const std::string &method,
                 const std::string &body);
    ApiReply links(int64_t fitting, const std::string &method, const std::string &body);
    ApiReply record_reply(unsigned status, Entity e, int64_t id);

    FittingStore *store_;
    Recordings *rec_;
    std::string why_;
};

}  // namespace matd

#endif
