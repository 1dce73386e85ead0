/*
 * Folds, compares and splits key names without regard to locale; both comparisons go through
 * upcase, so a sorted list puts names that count as equal next to each other.
 */
#include "key.h"

namespace hive::detail {

char16_t upcase(char16_t c) {
    if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
    // Latin-1 small letters, except the division sign.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
    // Subtracting 0x20 would give ß; the real capital lies outside Latin-1.
    if (c == 0xFF) return 0x178;
    return c;
}

bool name_less(std::u16string_view a, std::u16string_view b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        char16_t x = upcase(a[i]), y = upcase(b[i]);
        if (x != y) return x < y;
    }
    // A prefix sorts first: "AB" before "abc".
    return a.size() < b.size();
}

bool name_equal(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upcase(a[i]) != upcase(b[i])) return false;
    return true;
}

bool split_path(const std::u16string& path, std::vector<std::u16string>& parts) {
    parts.clear();
    std::size_t begin = 0, end = path.size();
    while (begin < end && path[begin] == u'\\') ++begin;
    while (end > begin && path[end - 1] == u'\\') --end;
    // The root: success with no parts.
    if (begin == end) return true;
    std::size_t pos = begin;
    while (true) {
        std::size_t sep = path.find(u'\\', pos);
        if (sep == std::u16string::npos || sep > end) sep = end;
        // On refusal parts keeps what came before, so "A\\B" with its doubled backslash leaves
        // "A".
        if (sep == pos) return false;
        parts.push_back(path.substr(pos, sep - pos));
        if (sep == end) return true;
        pos = sep + 1;
    }
}

}  // namespace hive::detail
