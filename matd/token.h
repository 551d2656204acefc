// The access token: compared in constant time, taken from a request's Authorization header or
// its matd_token cookie.
#ifndef MATD_TOKEN_H
#define MATD_TOKEN_H

#include <string>
#include <string_view>

namespace matd {

// Equal in a time that depends on the lengths only, never on where the first difference is.
bool token_equal(std::string_view a, std::string_view b);

// "Bearer TOKEN" -> TOKEN; empty when the header has another form.
std::string_view bearer_token(std::string_view authorization);

// The value of cookie `name` in a Cookie header ("a=1; matd_token=xyz"); empty when absent.
std::string_view cookie_value(std::string_view cookie_header, std::string_view name);

// A token file's contents: surrounding white space dropped. Empty when the file holds none.
std::string token_from_file_text(std::string_view text);

}  // namespace matd

#endif
