// The fitting records over HTTP: each collection's requests (list, create, read, change,
// delete), a fitting's recordings, turned into the store's records and its results into
// replies. The route table in api.cpp finds the request; this knows the JSON of the records.
#ifndef MATD_FITTING_API_H
#define MATD_FITTING_API_H

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "api_reply.h"
#include "fitting_store.h"
#include "recordings.h"

namespace matd {

// Shared by the records' routes and a fitting's archive: a record as JSON (its columns by name,
// its id, a fitting's saddles), and the store's result as the reply it calls for.
nlohmann::json record_json(const Record &r);
ApiReply store_reply(const StoreResult &r);

class FittingApi {
  public:
    // store null: the records are off (why says so) and every request answers 503.
    // rec: null without --record-dir (no recording can be linked then).
    FittingApi(FittingStore *store, Recordings *rec, std::string why = "")
        : store_(store), rec_(rec), why_(std::move(why)) {}

    // parts: the path's segments after "/api" ("riders", "3"); method as the request has it.
    ApiReply handle(const std::string &method, const std::vector<std::string> &parts,
                    const std::string &query, const std::string &body);
    // A recording's answer gains its fitting and saddle (null when in none) and its segments.
    void add_recording_fields(const std::string &recording, nlohmann::json &j);
    // One tap during a ride, on the recording running at at_s: {"label":"walk"} or null.
    ApiReply mark(const std::string &recording, double at_s, const std::string &body);
    // Where a fitting's archive is built before it is sent (matd's state folder); none: no
    // archives.
    void set_export_dir(std::string dir);

  private:
    ApiReply collection(const EntityDef &s, const std::string &method, const std::string &query,
                        const std::string &body);
    ApiReply one(const EntityDef &s, int64_t id, const std::string &method,
                 const std::string &body);
    ApiReply links(int64_t fitting, const std::string &method, const std::string &body);
    ApiReply record_reply(unsigned status, Entity e, int64_t id);
    ApiReply segments(const std::string &recording, const std::string &method,
                      const std::vector<std::string> &parts, const std::string &body);
    ApiReply export_fitting(int64_t fitting);

    FittingStore *store_;
    Recordings *rec_;
    std::string why_;
    std::string export_dir_;
};

}  // namespace matd

#endif
