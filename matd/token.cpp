/*
 * Cuts an access token out of header or file text and compares two tokens. The extracting
 * functions share trim, so blanks and line ends around a token do not count. bearer_token and
 * cookie_value return views into their argument, whose characters have to outlive the result;
 * token_from_file_text returns a copy.
 */
#include "token.h"

namespace matd {

bool token_equal(std::string_view a, std::string_view b) {
    // Walk the longer length whatever happens, so the time tells nothing about the contents.
    size_t n = a.size() > b.size() ? a.size() : b.size();
    // Unequal lengths need this mark: missing bytes are read as 0, so "ab" against "ab" plus a
    // null byte would show no difference in the loop. Two empty strings compare equal.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned char>(x ^ y);
    }
    volatile unsigned char result = diff;  // keep the compiler from ending the loop early
    return result == 0;
}

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() &&
           (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

std::string_view bearer_token(std::string_view authorization) {
    constexpr std::string_view PREFIX = "Bearer ";
    if (authorization.substr(0, PREFIX.size()) != PREFIX) return {};
    return trim(authorization.substr(PREFIX.size()));
}

std::string_view cookie_value(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        size_t semi = header.find(';');
        std::string_view pair = trim(header.substr(0, semi));
        size_t eq = pair.find('=');
        // The split is at the first '=', so a value may hold more of them: t=ab== gives ab==. The
        // first cookie of that name wins.
        if (eq != std::string_view::npos && trim(pair.substr(0, eq)) == name)
            return trim(pair.substr(eq + 1));
        if (semi == std::string_view::npos) break;
        header.remove_prefix(semi + 1);
    }
    return {};
}

std::string token_from_file_text(std::string_view text) {
    return std::string(trim(text));
}

}  // namespace matd
