#include <cstring>

#include "engine/batch_format.h"

namespace {

const char* FindKey(const char* key, const char* cursor, const char* line) {
    const char* p = cursor ? std::strstr(cursor, key) : nullptr;
    if (!p) p = std::strstr(line, key);
    return p;
}

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

// Automatic base as the C library reads it. A value above maximum is refused
// rather than cut to its low bits, and so is a value without a digit: the
// writer never leaves one empty, so the line was damaged, and its 0 would
// reach the disk as a sector number or a size.
bool ParseNumber(const char* p, const char* end, u32 maximum, u32* out) {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    int base = 10;
    if (p < end && *p == '0') {
        base = 8;
        if (end - p > 2 && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16) {
            base = 16;
            p += 2;
        }
    }
    u64 value = 0;
    const char* first = p;
    for (; p < end && DigitValue(*p) < base; ++p) {
        value = value * static_cast<u64>(base) + static_cast<u64>(DigitValue(*p));
        if (value > maximum) return false;
    }
    if (p == first) return false;
    *out = static_cast<u32>(value);
    return true;
}

const char* ScanNumber(const char* key, const char* cursor, const char* line, u32 maximum, u32* out) {
    const char* p = FindKey(key, cursor, line);
    if (!p) return nullptr;
    const char* value = p + std::strlen(key);
    const char* end = ScanForDelim(value, ",");
    if (!ParseNumber(value, end, maximum, out)) return nullptr;
    return end;
}

}  // namespace

const char* ScanForDelim(const char* text, const char* delimiters) {
    while (*text && !std::strchr(delimiters, *text)) ++text;
    return text;
}

const char* ScanForULong(const char* key, const char* cursor, const char* line, u32* out) {
    return ScanNumber(key, cursor, line, 0xFFFFFFFFu, out);
}

const char* ScanForUShort(const char* key, const char* cursor, const char* line, u16* out) {
    u32 v = 0;
    const char* r = ScanNumber(key, cursor, line, 0xFFFFu, &v);
    if (r) *out = static_cast<u16>(v);
    return r;
}

const char* ScanForUChar(const char* key, const char* cursor, const char* line, u8* out) {
    u32 v = 0;
    const char* r = ScanNumber(key, cursor, line, 0xFFu, &v);
    if (r) *out = static_cast<u8>(v);
    return r;
}

const char* ScanForString(const char* key, const char* cursor, const char* line, u32 maximum, char* out) {
    const char* p = FindKey(key, cursor, line);
    if (!p) return nullptr;
    const char* value = p + std::strlen(key);
    const char* end = ScanForDelim(value, ",");
    u32 n = static_cast<u32>(end - value);
    if (n > maximum) n = maximum;
    std::memcpy(out, value, n);
    out[n] = '\0';
    return end;
}

const char* ScanForStringByLen(const char* key, const char* cursor, const char* line, u32 length, char* out) {
    const char* p = FindKey(key, cursor, line);
    if (!p || length > BATCH_LABEL_MAX) return nullptr;
    const char* value = p + std::strlen(key);
    if (strnlen(value, length) < length) return nullptr;
    std::memcpy(out, value, length);
    out[length] = '\0';
    return value + length;
}

const char* ScanForLetter(const char* key, const char* cursor, const char* line, char* out) {
    char copy[BATCH_LETTER_MAX + 1];
    const char* r = ScanForString(key, cursor, line, BATCH_LETTER_MAX, copy);
    if (!r) return nullptr;
    char c = copy[0];
    // The letter reaches the system's drive-letter calls: nothing but a
    // letter or "none" may pass.
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && c != '*') return nullptr;
    *out = c;
    return r;
}
