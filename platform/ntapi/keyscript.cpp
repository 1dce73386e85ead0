// Key scripts and the keys of characters (a US keyboard's make codes).
#include "keyboard.h"

#include <cctype>
#include <cstdlib>

namespace nt::sim {
namespace {

struct CharKey {
    char plain;
    char shifted;
    USHORT make;
};

// The space key has a blank in both places; key_records tries the plain character first, so it
// never adds Shift.
constexpr CharKey kKeys[] = {
    {'1', '!', 0x02}, {'2', '@', 0x03}, {'3', '#', 0x04}, {'4', '$', 0x05}, {'5', '%', 0x06}, {'6', '^', 0x07},
    {'7', '&', 0x08}, {'8', '*', 0x09}, {'9', '(', 0x0A}, {'0', ')', 0x0B}, {'-', '_', 0x0C}, {'=', '+', 0x0D},
    {'q', 'Q', 0x10}, {'w', 'W', 0x11}, {'e', 'E', 0x12}, {'r', 'R', 0x13}, {'t', 'T', 0x14}, {'y', 'Y', 0x15},
    {'u', 'U', 0x16}, {'i', 'I', 0x17}, {'o', 'O', 0x18}, {'p', 'P', 0x19}, {'[', '{', 0x1A}, {']', '}', 0x1B},
    {'a', 'A', 0x1E}, {'s', 'S', 0x1F}, {'d', 'D', 0x20}, {'f', 'F', 0x21}, {'g', 'G', 0x22}, {'h', 'H', 0x23},
    {'j', 'J', 0x24}, {'k', 'K', 0x25}, {'l', 'L', 0x26}, {';', ':', 0x27}, {'\'', '"', 0x28}, {'`', '~', 0x29},
    {'\\', '|', 0x2B}, {'z', 'Z', 0x2C}, {'x', 'X', 0x2D}, {'c', 'C', 0x2E}, {'v', 'V', 0x2F}, {'b', 'B', 0x30},
    {'n', 'N', 0x31}, {'m', 'M', 0x32}, {',', '<', 0x33}, {'.', '>', 0x34}, {'/', '?', 0x35}, {' ', ' ', 0x39},
};

constexpr USHORT kLeftShift = 0x2A;

struct NamedKey {
    const char* name;
    USHORT make;
};

constexpr NamedKey kNamed[] = {
    {"enter", 0x1C}, {"esc", 0x01}, {"space", 0x39}, {"tab", 0x0F}, {"backspace", 0x0E},
};

KEYBOARD_INPUT_DATA record(USHORT make, USHORT flags) { return {0, make, flags, 0, 0}; }

// Shift goes down before the key and comes up after it, so A gives four records: 2A make, 1E make,
// 1E break, 2A break.
std::vector<KEYBOARD_INPUT_DATA> press(USHORT make, bool shift) {
    std::vector<KEYBOARD_INPUT_DATA> out;
    if (shift) out.push_back(record(kLeftShift, KEY_MAKE));
    out.push_back(record(make, KEY_MAKE));
    out.push_back(record(make, KEY_BREAK));
    if (shift) out.push_back(record(kLeftShift, KEY_BREAK));
    return out;
}

// Reads one to four hex digits, without a sign or 0x, and refuses a value above max: 4D gives 4 *
// 16 + 13 = 77. The length limit keeps the sum far from overflow.
bool parse_hex(std::string_view s, unsigned long max, unsigned long& out) {
    if (s.empty() || s.size() > 4) return false;
    out = 0;
    for (char c : s) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        out = out * 16 + static_cast<unsigned long>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                              : std::tolower(c) - 'a' + 10);
    }
    return out <= max;
}

// Ignores case in a only, so b has to be lower case. Both must end together: neither ent nor
// enters matches enter.
bool same_word(std::string_view a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return i == a.size() && !b[i];
}

}  // namespace

// Control characters are handled before the table because it has none of them. Carriage return and
// line feed both mean Enter, and 0x7F and 0x08 both mean Backspace, as terminals differ in what
// they send.
std::vector<KEYBOARD_INPUT_DATA> key_records(char c) {
    if (c == '\r' || c == '\n') return press(0x1C, false);
    if (c == 0x1B) return press(0x01, false);
    if (c == 0x7F || c == 0x08) return press(0x0E, false);
    if (c == '\t') return press(0x0F, false);
    for (const CharKey& k : kKeys) {
        if (c == k.plain) return press(k.make, false);
        if (c == k.shifted) return press(k.make, true);
    }
    return {};
}

// Turns the text into events in the order of its tokens, each stamped with the last @ time, or 0
// before the first. On failure out keeps the events before the bad token, so only the result tells
// whether it may be used.
bool parse_key_script(std::string_view text, std::vector<KeyEvent>& out, std::string& error) {
    out.clear();
    std::int64_t at = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
        std::string_view tok = text.substr(i, end - i);
        i = end;
        auto add = [&](const std::vector<KEYBOARD_INPUT_DATA>& records) {
            for (const auto& r : records) out.push_back({at, r});
        };
        // Single characters come first, so @, + and - alone are keys to type and not a time or a
        // make code.
        if (tok.size() == 1) {
            std::vector<KEYBOARD_INPUT_DATA> r = key_records(tok[0]);
            if (r.empty()) {
                error = "no key types '" + std::string(tok) + "'";
                return false;
            }
            add(r);
            continue;
        }
        if (tok[0] == '@') {
            std::string digits(tok.substr(1));
            char* stop = nullptr;
            long long ms = std::strtoll(digits.c_str(), &stop, 10);
            // The first character must be a digit because strtoll would also take blanks or a
            // sign. A number too big for long long comes back as its largest value and fails the
            // limit of a day.
            if (digits.empty() || *stop || ms < 0 || ms > 86400000ll || !std::isdigit(static_cast<unsigned char>(digits[0]))) {
                error = "bad time '" + std::string(tok) + "' (@ and milliseconds, at most a day)";
                return false;
            }
            // Absolute, not added to the time before: @1000 a @3000 b puts b at 3000 ms.
            at = ms;
            continue;
        }
        if (tok[0] == '+' || tok[0] == '-') {
            bool make = tok[0] == '+';
            std::string_view code = tok.substr(1);
            USHORT e0 = 0;
            // The prefix needs a digit after it: +E0 alone stays a plain code and fails, as 0xE0
            // is above 0x7F.
            if (code.size() > 2 && (code.substr(0, 2) == "E0" || code.substr(0, 2) == "e0")) {
                e0 = KEY_E0;
                code.remove_prefix(2);
            }
            unsigned long v = 0;
            if (!parse_hex(code, 0x7F, v)) {
                error = "bad make code '" + std::string(tok) + "' (two hex digits, 00 to 7F)";
                return false;
            }
            add({record(static_cast<USHORT>(v), static_cast<USHORT>((make ? KEY_MAKE : KEY_BREAK) | e0))});
            continue;
        }
        bool found = false;
        for (const NamedKey& k : kNamed)
            if (same_word(tok, k.name)) {
                add(press(k.make, false));
                found = true;
            }
        if (!found) {
            error = "unknown key '" + std::string(tok) + "'";
            return false;
        }
    }
    return true;
}

}  // namespace nt::sim
