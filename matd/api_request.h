// Pieces of a request the API's handlers share: the JSON body, its text fields, and a web view
// file's content type (numbers: the floor's parse_number.h). (query_param, json_reply and
// error_reply are in api_reply.h.)
#ifndef MATD_API_REQUEST_H
#define MATD_API_REQUEST_H

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "api_reply.h"
#include "parse_number.h"

namespace matd {

// The request body as a JSON object; false with err set to the 400 reply.
bool body_object(const ApiRequest &req, nlohmann::json &j, ApiReply &err);
// A text field of a body, cut to 200 bytes; empty when absent or no text.
std::string text_field(const nlohmann::json &body, const char *key);
// By the file name's ending; application/octet-stream when unknown.
const char *content_type_of(const std::string &path);

}  // namespace matd

#endif
