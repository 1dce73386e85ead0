/*
 * Expands a printf-like format into a string without handing the argument list to the C library.
 * kxFormatText walks the format once, copies ordinary characters, and parses each conversion into
 * a Spec. Arguments are taken strictly from left to right, and none is read past the count.
 * Numbers go through number, which builds sign or base prefix and digits; pad then applies
 * precision and width and appends to the output, for text and characters too.
 */
#include "model/textformat.h"

#include <cstring>

namespace {

struct Spec {
    bool left = false, zero = false, plus = false, blank = false, alt = false;
    int width = 0;
    // -1 means no precision was given, which differs from 0: "%.d" gives 0 and prints a zero value
    // as nothing.
    int precision = -1;
    int bits = 32;
};

int readNumber(const char*& p) {
    int n = 0;
    while (*p >= '0' && *p <= '9') {
        // Growth stops once n passes the cap, so n stays below 5130 and cannot overflow, yet all
        // digits are still consumed: "99999" stops at 999 and returns 512.
        if (n <= TEXT_FIELD_MAX) n = n * 10 + (*p - '0');
        ++p;
    }
    return n > TEXT_FIELD_MAX ? TEXT_FIELD_MAX : n;
}

u64 truncated(s64 v, int bits) {
    u64 u = static_cast<u64>(v);
    // Shifting a 64-bit value by 64 is undefined, so full width skips the mask.
    return bits >= 64 ? u : (u & ((u64{1} << bits) - 1));
}

s64 signExtended(s64 v, int bits) {
    if (bits >= 64) return v;
    u64 u = truncated(v, bits);
    u64 sign = u64{1} << (bits - 1);
    // Flipping the sign bit and subtracting it carries it upwards: 200 at 8 bits is 0xC8, becomes
    // 0x48, and minus 0x80 gives -56.
    return static_cast<s64>((u ^ sign) - sign);
}

std::string digits(u64 v, unsigned base, bool upper) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string s;
    // The body runs at least once, so zero yields "0"; pad and the octal prefix test rely on a
    // non-empty result.
    do {
        s.insert(s.begin(), set[v % base]);
        v /= base;
    } while (v);
    return s;
}

void pad(std::string& out, const Spec& sp, const std::string& prefix, std::string body, bool numeric) {
    if (numeric && sp.precision >= 0) {
        if (sp.precision == 0 && body == "0") body.clear();
        if (static_cast<int>(body.size()) < sp.precision)
            body.insert(0, static_cast<std::size_t>(sp.precision) - body.size(), '0');
    }
    std::size_t len = prefix.size() + body.size();
    std::size_t fill = sp.width > static_cast<int>(len) ? static_cast<std::size_t>(sp.width) - len : 0;
    if (sp.left) {
        out += prefix;
        out += body;
        out.append(fill, ' ');
    } else if (sp.zero && numeric && sp.precision < 0) {
        out += prefix;
        out.append(fill, '0');
        out += body;
    } else {
        out.append(fill, ' ');
        out += prefix;
        out += body;
    }
}

void number(std::string& out, const Spec& sp, char conv, const TextArg* a) {
    s64 v = a ? a->number : 0;
    std::string prefix;
    std::string body;
    if (conv == 'd' || conv == 'i') {
        s64 s = signExtended(v, sp.bits);
        // Negating in unsigned arithmetic keeps the lowest 64-bit value from overflowing.
        u64 mag = s < 0 ? static_cast<u64>(0) - static_cast<u64>(s) : static_cast<u64>(s);
        if (s < 0) prefix = "-";
        else if (sp.plus) prefix = "+";
        else if (sp.blank) prefix = " ";
        body = digits(mag, 10, false);
    } else {
        u64 u = truncated(v, sp.bits);
        unsigned base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X') ? 16 : 10;
        body = digits(u, base, conv == 'X');
        if (sp.alt && u != 0 && base == 16) prefix = conv == 'X' ? "0X" : "0x";
        if (sp.alt && base == 8 && body[0] != '0') body.insert(0, "0");
    }
    pad(out, sp, prefix, body, true);
}

}  // namespace

std::string kxFormatText(const char* format, const TextArg* args, std::size_t count) {
    std::string out;
    if (!format) return out;
    std::size_t next = 0;
    auto take = [&]() -> const TextArg* { return next < count ? &args[next++] : (++next, nullptr); };
    const char* p = format;
    while (*p) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        const char* start = p++;
        if (*p == '%') {
            out += '%';
            ++p;
            continue;
        }
        Spec sp;
        // Flags come before the width, so in "%08x" the 0 is a flag and 8 the width.
        for (;; ++p) {
            if (*p == '-') sp.left = true;
            else if (*p == '0') sp.zero = true;
            else if (*p == '+') sp.plus = true;
            else if (*p == ' ') sp.blank = true;
            else if (*p == '#') sp.alt = true;
            else break;
        }
        sp.width = readNumber(p);
        if (*p == '.') {
            ++p;
            sp.precision = readNumber(p);
        }
        if (*p == 'h') {
            ++p;
            sp.bits = 16;
            if (*p == 'h') {
                ++p;
                sp.bits = 8;
            }
        } else if (*p == 'l') {
            ++p;
            if (*p == 'l') {
                ++p;
                sp.bits = 64;
            }
        }
        char conv = *p;
        if (conv == 'd' || conv == 'i' || conv == 'u' || conv == 'x' || conv == 'X' || conv == 'o') {
            ++p;
            number(out, sp, conv, take());
        } else if (conv == 'c') {
            ++p;
            const TextArg* a = take();
            char ch = a && !a->isText ? static_cast<char>(a->number & 0xFF) : (a && *a->text ? a->text[0] : '\0');
            pad(out, sp, "", ch ? std::string(1, ch) : std::string(), false);
        } else if (conv == 's') {
            ++p;
            const TextArg* a = take();
            if (a && !a->isText) {
                Spec plain = sp;
                // For text a precision is a maximum length, for numbers a minimum digit count, so
                // it is dropped here.
                plain.precision = -1;
                plain.bits = 32;
                number(out, plain, 'u', a);
            } else {
                std::string s = a ? a->text : "";
                if (sp.precision >= 0 && s.size() > static_cast<std::size_t>(sp.precision))
                    s.resize(static_cast<std::size_t>(sp.precision));
                pad(out, sp, "", s, false);
            }
        } else {
            // Anything else is written as it stands; an argument it would
            // have read is passed over so the ones after keep their places.
            if (conv && std::strchr("neEfFgGaApS*", conv)) {
                ++p;
                if (conv != '*') take();
            }
            out.append(start, p);
        }
    }
    return out;
}

std::string kxFormatText(const char* format, std::initializer_list<TextArg> args) {
    return kxFormatText(format, args.begin(), args.size());
}
