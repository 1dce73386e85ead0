// /dev/hdXn in fstab and lilo.conf after a logical partition of disk X was
// created or deleted.
#include <string>

#include "engine/bootfiles.h"

namespace {

constexpr int kDeleted = 4;
constexpr u32 kLowestLogical = 5;
constexpr u32 kHighest = 98;

using std::string;

// The search starts one character before at, so a newline at that very position is not taken as
// the start of its own line. With no newline before it, the line begins at 0.
std::size_t LineStart(const string& s, std::size_t at) {
    std::size_t nl = s.rfind('\n', at == 0 ? 0 : at - 1);
    return at == 0 || nl == string::npos ? 0 : nl + 1;
}

bool IsComment(const string& s, std::size_t lineStart) {
    std::size_t i = lineStart;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return i < s.size() && s[i] == '#';
}

}  // namespace

bool RenumberLinuxText(string& text, u32 diskIndex, u32 partition, int change) {
    if (diskIndex > 3 || partition > kHighest) return false;
    string device = "/dev/hda";
    device.back() = static_cast<char>('a' + diskIndex);
    bool changed = false;
    for (std::size_t at = text.find(device); at != string::npos; at = text.find(device, at)) {
        std::size_t num = at + device.size(), end = num;
        u32 n = 0;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
            // Once n passes 98 it stops growing while end still runs over the digits, so a long
            // run cannot overflow: 123 is read in full, 1234567 stops at 123.
            if (n <= kHighest) n = n * 10 + static_cast<u32>(text[end] - '0');
            ++end;
        }
        if (end == num || n < kLowestLogical || n < partition) {
            at = end;
            continue;
        }
        if (n > kHighest) {
            at = num;
            continue;
        }
        if (change == kDeleted && n == partition) {
            // The partition is gone; its number now names the one after it.
            std::size_t line = LineStart(text, at);
            if (!IsComment(text, line)) {
                text.insert(line, 1, '#');
                // The inserted '#' moves everything after the line start up by one, so end must
                // move too or the scan would resume inside the number.
                ++end;
                changed = true;
            }
            at = end;
            continue;
        }
        // Any change other than kDeleted raises the number. The text may change length, as when 10
        // becomes 9, so the scan resumes after the new digits.
        const string now = std::to_string(change == kDeleted ? n - 1 : n + 1);
        text.replace(num, end - num, now);
        at = num + now.size();
        changed = true;
    }
    return changed;
}
