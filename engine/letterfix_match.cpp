// What counts as a reference to a drive letter, in a file of each kind and in
// a registry text.
#include <cctype>
#include <cstring>

#include "engine/letterfix.h"

namespace {

// A match needs two bytes before the letter and three after it; kAround covers both sides.
constexpr u32 kWindow = 4096;
constexpr u32 kAround = 3;

bool IsAlnum(u8 c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// Changes ASCII letters only, whatever the locale, and leaves bytes above 0x7F alone.
u8 Upper(u8 c) { return c >= 'a' && c <= 'z' ? static_cast<u8>(c - 'a' + 'A') : c; }

bool EndsWith(const std::string& s, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

std::string LetterFixUpper(std::string text) {
    for (char& c : text) c = static_cast<char>(Upper(static_cast<u8>(c)));
    return text;
}

// Expects an upper-case name and goes by its end alone, so X.INI.BAT is a batch file.
int LetterFixFileKind(const std::string& upperName) {
    static const struct {
        const char* ext;
        int kind;
    } kKinds[] = {{".INI", LF_KIND_INI}, {".REG", LF_KIND_REG}, {".LNK", LF_KIND_LNK},
                  {".BAT", LF_KIND_BAT}, {".INF", LF_KIND_INF}, {".SYS", LF_KIND_SYS}};
    for (const auto& k : kKinds)
        if (EndsWith(upperName, k.ext)) return k.kind;
    return LF_KIND_OTHER;
}

// Judges one byte c by its neighbours, b1 and b2 before it, nearest first, and a1 to a3 after it.
// letter must be upper case; c may be either. Legal matches are the ones that get changed,
// possible ones are only reported.
LetterMatch ClassifyLetter(u8 b2, u8 b1, u8 c, u8 a1, u8 a2, u8 a3, int kind, char letter) {
    if (Upper(c) != static_cast<u8>(letter)) return LetterMatch::none;
    // A colon must follow and no letter or digit may precede: in "XC:" the C is more likely the
    // end of a word.
    const bool possible = a1 == ':' && !IsAlnum(b1);
    if (!possible) {
        // Two forms are legal all the same: a value ending a line of a SYS file, as in
        // "LASTDRIVE=C", and a path straight after a letter or digit in a batch file, as in
        // "XC:\DIR".
        const bool legal = (kind == LF_KIND_SYS && b1 == '=' && IsAlnum(b2) && (a1 == '\n' || a1 == '\r')) ||
                           (kind == LF_KIND_BAT && a1 == ':' && a2 == '\\' && a3 != ':' && IsAlnum(b1));
        return legal ? LetterMatch::legal : LetterMatch::none;
    }
    bool legal = false;
    if (a2 == '\\' && a3 != ':') {
        switch (b1) {
            // 0 stands for the start of the file, where the search buffer holds zeros before the
            // first byte.
            case 0: case '\n': case '\r': case '\t': case '=': case ' ': case ';': case ',': legal = true; break;
            default:
                // Registry files write a backslash in a string twice, so there "C:\\" is legal
                // after other characters too, such as '@'.
                legal = (b1 == '"' && kind == LF_KIND_INF) || (b1 == '#' && kind == LF_KIND_LNK) ||
                        (b1 == '[' && kind == LF_KIND_INI) || (a3 == '\\' && kind == LF_KIND_REG);
        }
    } else {
        // Without a path behind the colon, only a drive standing alone counts: a batch line "C:",
        // an INI value "=C:" or a quoted INF value.
        legal = (kind == LF_KIND_BAT && (b1 == 0 || b1 == ' ' || b1 == '\n' || b1 == '\r')) ||
                (kind == LF_KIND_INI && b1 == '=') || (kind == LF_KIND_INF && b1 == '"');
    }
    return legal ? LetterMatch::legal : LetterMatch::possible;
}

s64 FindLetterReference(LetterReader read, void* readContext, int kind, u64 start, char letter, LetterReport report,
                        void* reportContext) {
    // Windows of 4096 bytes with three bytes on either side, so that a match
    // across a window's end is seen whole; bytes past the end count as 0.
    u8 buf[kAround + kWindow + kAround];
    for (u64 at = start;; at += kWindow) {
        // Reading starts three bytes before the window where there are that many. At 0 nothing
        // precedes, so skip is 3; at 2 it is 1; at 10 reading starts at 7 and skip is 0. In each
        // case the byte at offset "at" lands at buf + kAround.
        const u64 from = at > kAround ? at - kAround : 0;
        std::memset(buf, 0, sizeof buf);
        const u32 skip = static_cast<u32>(kAround - (at - from));
        const u32 got = read(readContext, from, buf + skip, static_cast<u32>(sizeof buf) - skip);
        const u64 end = from + got;
        if (at >= end) return -1;
        // An INF file beginning with "HSP" is passed over whole. The test is made only when the
        // search starts at 0.
        if (at == 0 && kind == LF_KIND_INF && std::memcmp(buf + kAround, "HSP", 3) == 0) return -1;
        for (u32 i = 0; i < kWindow && at + i < end; ++i) {
            const u8* p = buf + kAround + i;
            const LetterMatch m = ClassifyLetter(p[-2], p[-1], p[0], p[1], p[2], p[3], kind, letter);
            if (m == LetterMatch::none) continue;
            // The pointer goes to the first of the seven bytes around the match and holds only
            // during the call, as the buffer is used again.
            if (report) report(reportContext, at + i, m == LetterMatch::legal, p - kAround);
            if (m == LetterMatch::legal) return static_cast<s64>(at + i);
        }
    }
}

// A leading '*' compares the rest with the end of the name, so "*" alone matches every name. Other
// patterns must equal the whole name, and a '*' further in is an ordinary character.
bool LetterFixPatternMatches(const std::vector<std::string>& patterns, const std::string& upperName) {
    for (const std::string& p : patterns) {
        if (p.empty()) continue;
        // "*.INI" is the names that end in ".INI": X.INI.OLD is not one.
        if (p[0] == '*') {
            const std::size_t n = p.size() - 1;
            if (upperName.size() >= n && upperName.compare(upperName.size() - n, n, p, 1, n) == 0) return true;
        } else if (upperName == p) {
            return true;
        }
    }
    return false;
}

// True for the drive alone, for a text starting with the drive and a blank, and for a path on the
// drive anywhere in the text. letter must be upper case, as the text is raised before comparing.
bool RegistryTextRefers(const std::string& text, char letter) {
    const std::string up = LetterFixUpper(text);
    const std::string colon = std::string(1, letter) + ":";
    return up == colon || up.compare(0, 3, colon + " ") == 0 || up.find(colon + "\\") != std::string::npos;
}

std::string ReplaceRegistryLetter(const std::string& text, char oldLetter, char newLetter) {
    auto cased = [newLetter](char old) {
        return static_cast<char>(std::islower(static_cast<unsigned char>(old))
                                     ? std::tolower(static_cast<unsigned char>(newLetter))
                                     : std::toupper(static_cast<unsigned char>(newLetter)));
    };
    auto isOld = [oldLetter](char c) { return Upper(static_cast<u8>(c)) == static_cast<u8>(oldLetter); };
    std::string out(text);
    if (out.size() == 2 && isOld(out[0]) && out[1] == ':') out[0] = cased(out[0]);
    // Written as i + 2 < size because size - 2 would wrap round for a text shorter than two
    // characters.
    for (std::size_t i = 0; i + 2 < out.size(); ++i)
        if (isOld(out[i]) && out[i + 1] == ':' && out[i + 2] == '\\') out[i] = cased(out[i]);
    return out;
}
