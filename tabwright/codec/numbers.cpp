/*
 * Reads typed numbers and formats text. The three public readers share parse, which trims blanks
 * and refuses an empty text or a foreign character; they differ in base and in whether a value
 * past 64 bits is refused or wraps.
 */
#include "codec/numbers.h"

#include <cstdarg>
#include <cstdio>

namespace codec {
namespace {

// Strips spaces but not tabs, so a tab makes the text no number.
std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::uint64_t> parse(const std::string& text, unsigned base, bool keepLow) {
    const std::string t = trimmed(text);
    if (t.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : t) {
        const int d = base == 16 ? hexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (d < 0) return std::nullopt;
        // Tested before multiplying, since the product could wrap unseen. For 18446744073709551615
        // the last step compares 1844674407370955161 with the same limit and passes; a final 6
        // would fail.
        if (!keepLow && v > (UINT64_MAX - static_cast<unsigned>(d)) / base) return std::nullopt;
        v = v * base + static_cast<unsigned>(d);
    }
    return v;
}

}  // namespace

std::optional<std::uint64_t> ParseDecimal(const std::string& text) { return parse(text, 10, false); }
std::optional<std::uint64_t> ParseHex(const std::string& text) { return parse(text, 16, false); }
std::optional<std::uint64_t> ParseHexLow(const std::string& text) { return parse(text, 16, true); }

std::string Format(const char* format, ...) {
    // A longer result is cut to 255 characters.
    char buf[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

}  // namespace codec
