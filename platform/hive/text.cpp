/*
 * Converts between UTF-8 and UTF-16 and builds Text from either. Neither direction reports an
 * error: what cannot be decoded becomes U+FFFD and the scan goes on. The Text constructors send
 * narrow strings through utf16 but copy UTF-16 as it is, so a lone surrogate stays in the Text.
 */
#include "hive/hive.h"

namespace hive {

std::u16string utf16(std::string_view s) {
    std::u16string out;
    // Each byte yields at most one code unit, so this is always enough.
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        std::uint32_t cp;
        std::size_t len;
        if (b < 0x80) { cp = b; len = 1; }
        else if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; len = 2; }
        else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; len = 3; }
        else if ((b & 0xF8) == 0xF0) { cp = b & 0x07; len = 4; }
        else { out += u'\uFFFD'; ++i; continue; }
        bool good = i + len <= s.size();
        for (std::size_t k = 1; good && k < len; ++k) {
            auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) good = false;
            else cp = cp << 6 | (c & 0x3F);
        }
        // The smallest code point that needs each length, to refuse overlong forms: C0 AF decodes
        // to 0x2F, which is below 0x80.
        static const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (!good || cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += u'\uFFFD';
            // Skips only the lead byte, so a valid character right after a broken sequence is
            // still read.
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, whose top ten bits give 0xD83D and low ten bits 0xDE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += len;
    }
    return out;
}

std::string utf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        std::uint32_t cp = s[i];
        // A high surrogate counts only with a low one right after it; the pair then uses up two
        // units.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// A null pointer gives an empty text.
Text::Text(const char* s) : s_(utf16(s ? std::string_view(s) : std::string_view())) {}
Text::Text(std::string_view s) : s_(utf16(s)) {}
Text::Text(const std::string& s) : s_(utf16(s)) {}
Text::Text(const char16_t* s) : s_(s ? s : u"") {}
Text::Text(std::u16string_view s) : s_(s) {}
Text::Text(const std::u16string& s) : s_(s) {}

}  // namespace hive
