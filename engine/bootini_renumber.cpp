// boot.ini's ARC paths after a partition of their disk was created or deleted.
#include <algorithm>
#include <string>

#include "engine/bootfiles.h"

namespace {

constexpr int kCreated = 3;
constexpr int kDeleted = 4;
constexpr char kEntry[] = "multi(0)disk(0)rdisk(";
constexpr char kPartition[] = "partition(";
constexpr char kDefault[] = "default=";
constexpr char kSection[] = "[operating systems]";

using std::string;
constexpr auto npos = string::npos;

// A line ends at a carriage return or, as a Unix editor leaves it, at a
// line feed alone.
std::size_t LineEnd(const string& s, std::size_t from) {
    std::size_t end = s.find_first_of("\r\n", from);
    return end == npos ? s.size() : end;
}

// The decimal number from `at` closed by ")" on the same line; false for
// anything else (no digits, too many, no ")").
bool ReadNumber(const string& s, std::size_t at, std::size_t lineEnd, u32* value, std::size_t* end) {
    u32 v = 0;
    std::size_t i = at;
    while (i < lineEnd && s[i] >= '0' && s[i] <= '9') {
        if (i - at >= 9) return false;
        v = v * 10 + static_cast<u32>(s[i] - '0');
        ++i;
    }
    if (i == at || i >= lineEnd || s[i] != ')') return false;
    *value = v;
    *end = i;
    return true;
}

enum class DefaultChange { none, deleted, down, up };

// The "default=" line of out rebuilt after its entry changed.
string FollowDefault(const string& out, DefaultChange how) {
    std::size_t d = out.find(kDefault);
    if (d == npos) return out;
    std::size_t value = d + sizeof kDefault - 1, end = LineEnd(out, value);
    if (how == DefaultChange::deleted) {
        string path = "C:\\";
        std::size_t m = out.find("multi(0)", end);
        if (m != npos) {
            std::size_t stop = std::min(out.find('=', m), LineEnd(out, m));
            path = out.substr(m, stop - m);
        }
        return out.substr(0, value) + path + out.substr(end);
    }
    std::size_t p = out.find(kPartition, value);
    u32 n = 0;
    std::size_t numEnd = 0;
    if (p == npos || p >= end || !ReadNumber(out, p + sizeof kPartition - 1, end, &n, &numEnd)) return out;
    if (how == DefaultChange::down && n == 0) return out;
    std::size_t numAt = p + sizeof kPartition - 1;
    return out.substr(0, numAt) + std::to_string(how == DefaultChange::up ? n + 1 : n - 1) + out.substr(numEnd);
}

}  // namespace

string RenumberBootIni(const string& text, int change, u32 rdisk, u32 partition) {
    string def;
    std::size_t defValue = npos;
    if (std::size_t d = text.find(kDefault); d != npos) {
        defValue = d + sizeof kDefault - 1;
        def = text.substr(defValue, LineEnd(text, defValue) - defValue);
    }
    std::size_t pos = text.find(kSection);
    const bool section = pos != npos;
    if (!section) pos = 0;
    string out = text.substr(0, pos);

    DefaultChange remembered = DefaultChange::none;
    for (std::size_t e; (e = text.find(kEntry, pos)) != npos;) {
        out.append(text, pos, e - pos);
        const std::size_t lineEnd = LineEnd(text, e);
        pos = lineEnd;
        u32 r = 0, p = 0;
        std::size_t rEnd = 0, pEnd = 0;
        std::size_t pAt = text.find(kPartition, e);
        const bool parsed = ReadNumber(text, e + sizeof kEntry - 1, lineEnd, &r, &rEnd) && pAt != npos &&
                            pAt < lineEnd && ReadNumber(text, pAt + sizeof kPartition - 1, lineEnd, &p, &pEnd);
        if (!parsed || r != rdisk || p < partition || (change != kCreated && change != kDeleted)) {
            out.append(text, e, lineEnd - e);
            continue;
        }
        const bool isDefault = !def.empty() && text.compare(e, def.size(), def) == 0;
        // Without a section the default line's own value is scanned as an
        // entry; dropping it would glue "default=" to the next line.
        if (change == kDeleted && p == partition && e != defValue) {
            if (isDefault) remembered = DefaultChange::deleted;
            while (pos < text.size() && (text[pos] == '\r' || text[pos] == '\n')) ++pos;
            continue;
        }
        if (change == kDeleted && p == partition) {
            out.append(text, e, lineEnd - e);
            continue;
        }
        const std::size_t numAt = pAt + sizeof kPartition - 1;
        out.append(text, e, numAt - e);
        out += std::to_string(change == kDeleted ? p - 1 : p + 1);
        out.append(text, pEnd, lineEnd - pEnd);
        if (isDefault) remembered = change == kDeleted ? DefaultChange::down : DefaultChange::up;
    }
    out.append(text, pos, npos);
    if (remembered != DefaultChange::none && section) out = FollowDefault(out, remembered);
    return out;
}
