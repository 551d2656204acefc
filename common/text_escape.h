// Making outside text safe to show: every byte a policy does not keep becomes a mark, so that
// nothing a device or a client sent reaches a terminal, a log or a report as control bytes.
// Header only and libc only.
#ifndef MAT_TEXT_ESCAPE_H
#define MAT_TEXT_ESCAPE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mat {

struct EscapePolicy {
    enum class Keep {
        NOT_CONTROL,     // all but the C0 controls and DEL (bytes from 0x80 pass as they are)
        PRINTABLE_UTF8,  // printable ASCII and whole UTF-8 characters that are no C1 control
        GRAPHIC_ASCII,   // 0x21 .. 0x7E: printable ASCII without the blank
    };
    enum class Mark {
        HEX,            // \xNN, lower-case digits
        QUESTION_MARK,  // ?
    };
    Keep keep;
    Mark mark;
};

// The length of the printable UTF-8 character that starts s (a shortest form, no surrogate, no
// C1 control, at most U+10FFFF), or 0.
inline std::size_t printable_utf8_len(std::string_view s) {
    const auto c = static_cast<unsigned char>(s.empty() ? 0 : s[0]);
    const std::size_t len = c >= 0xc2 && c <= 0xdf   ? 2
                            : c >= 0xe0 && c <= 0xef ? 3
                            : c >= 0xf0 && c <= 0xf4 ? 4
                                                     : 0;
    if (len == 0 || len > s.size()) return 0;
    std::uint32_t cp = c & (len == 2 ? 0x1f : (len == 3 ? 0x0f : 0x07));
    for (std::size_t k = 1; k < len; ++k) {
        const auto d = static_cast<unsigned char>(s[k]);
        if ((d & 0xc0) != 0x80) return 0;
        cp = cp << 6 | (d & 0x3f);
    }
    static constexpr std::uint32_t MIN[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < MIN[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    if (cp <= 0x9f) return 0;  // C1 controls (U+0080 .. U+009F)
    return len;
}

// Walks text and hands it on to put(const char *p, std::size_t n) one character at a time: a
// kept one as itself, any other byte as its mark. put returns false when it has no room; the
// walk then ends, so no character or mark is cut in two. Returns how many bytes of text went
// out.
template <class Put>
std::size_t escape_text(std::string_view text, EscapePolicy policy, Put &&put) {
    using Keep = EscapePolicy::Keep;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t keep = 0;
        if (policy.keep == Keep::GRAPHIC_ASCII)
            keep = c > 0x20 && c < 0x7f;
        else if (c >= 0x20 && c < 0x7f)
            keep = 1;
        else if (c >= 0x80)
            keep = policy.keep == Keep::NOT_CONTROL ? 1 : printable_utf8_len(text.substr(i));
        if (keep > 0) {
            if (!put(text.data() + i, keep)) return i;
            i += keep;
            continue;
        }
        static const char HEX[] = "0123456789abcdef";
        const char mark[4] = {'\\', 'x', HEX[c >> 4], HEX[c & 0xf]};
        const bool ok = policy.mark == EscapePolicy::Mark::HEX ? put(mark, 4) : put("?", 1);
        if (!ok) return i;
        ++i;
    }
    return i;
}

// The escaped text as a string.
inline std::string escaped(std::string_view text, EscapePolicy policy) {
    std::string out;
    out.reserve(text.size());
    escape_text(text, policy, [&out](const char *p, std::size_t n) {
        out.append(p, n);
        return true;
    });
    return out;
}

// The escaped text into out (size bytes, NUL-terminated); what does not fit is left out.
inline void escape_into(std::string_view text, EscapePolicy policy, char *out, std::size_t size) {
    if (size == 0) return;
    std::size_t n = 0;
    escape_text(text, policy, [&](const char *p, std::size_t k) {
        if (n + k >= size) return false;
        for (std::size_t j = 0; j < k; ++j)
            out[n + j] = p[j];
        n += k;
        return true;
    });
    out[n] = '\0';
}

}  // namespace mat

#endif
