/*
 * Converts between UTF-16 and UTF-8, checks and escapes UTF-8, and shortens UTF-16 text without
 * splitting a surrogate pair. Bad input never fails a conversion: a lone surrogate or an invalid
 * byte becomes U+FFFD. decodeAt is the one UTF-8 decoder that fromUtf8, isUtf8 and escaped share,
 * so they agree on what is valid.
 */
#include "platform/Text.h"

#include <cstdio>

namespace text {

std::string toUtf8(const std::u16string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        // A high surrogate followed by a low one joins into one code point: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;   // a lone surrogate has no UTF-8 form
        }
        // Uses 1 to 4 bytes by range; e.g. U+00E9 gives C3 A9.
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

namespace {
// The code point of the UTF-8 sequence at s[i] and its length in bytes; 0 when the bytes
// there are not a valid sequence (overlong forms and surrogates are invalid too).
std::size_t decodeAt(const std::string& s, std::size_t i, char32_t& c) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    std::size_t len;
    if (b < 0x80) {
        c = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        c = b & 0x1F;
        len = 2;
    } else if ((b & 0xF0) == 0xE0) {
        c = b & 0x0F;
        len = 3;
    } else if ((b & 0xF8) == 0xF0) {
        c = b & 0x07;
        len = 4;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the string is invalid and is not read past the end.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        unsigned char cb = static_cast<unsigned char>(s[i + k]);
        if ((cb & 0xC0) != 0x80) return 0;
        c = (c << 6) | (cb & 0x3F);
    }
    // Holds the smallest code point each length may carry, so an overlong form such as C0 80
    // (value 0) is rejected.
    static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return len;
}
}  // namespace

std::u16string fromUtf8(const std::string& s) {
    std::u16string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t c = 0;
        std::size_t len = decodeAt(s, i, c);
        // Only the one bad byte is replaced and skipped, so decoding picks up again at the next
        // byte.
        if (len == 0) {
            out += char16_t(0xFFFD);
            ++i;
            continue;
        }
        // Code points from 0x10000 up go out as a surrogate pair, the reverse of the joining in
        // toUtf8.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            out += char16_t(c);
        }
        i += len;
    }
    return out;
}

bool isUtf8(const std::string& s) {
    char32_t c = 0;
    for (std::size_t i = 0, len = 0; i < s.size(); i += len)
        if ((len = decodeAt(s, i, c)) == 0) return false;
    return true;
}

std::string escaped(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    auto hex = [&out](unsigned char u) {
        char text[8];
        std::snprintf(text, sizeof text, "\\x%02X", u);
        out += text;
    };
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = 0;
        std::size_t len = decodeAt(s, i, c);
        // Invalid bytes and control characters become \xNN one byte at a time, e.g. a tab gives
        // \x09. Valid non-ASCII text is copied as it is.
        if (len == 0 || c < 0x20 || c == 0x7F) {
            hex(static_cast<unsigned char>(s[i]));
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') out += '\\';
        out.append(s, i, len);
        i += len;
    }
    return out;
}

std::u16string cutUnits(const std::u16string& s, std::size_t maxUnits) {
    if (s.size() <= maxUnits) return s;
    std::size_t n = maxUnits;
    // Never keep the high half of a pair whose low half is cut off.
    if (n > 0 && s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF) --n;
    return s.substr(0, n);
}

}  // namespace text
