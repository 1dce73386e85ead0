// Counted strings and the ANSI code page (1252) conversions of the Rtl layer.
#include "ntapi/ntapi.h"

#include <cstring>
#include <string>

namespace nt {
namespace {

// Code page 1252's 0x80-0x9F; 0 where it has no character.
constexpr char16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};

char16_t to_unicode(unsigned char c) {
    // Outside 0x80-0x9F the code page and Unicode agree, so 0xFC gives U+00FC. Inside it the table
    // decides: 0x80 gives U+20AC, and the hole at 0x81 gives '?'.
    if (c < 0x80 || c >= 0xA0) return c;
    return kHigh[c - 0x80] ? kHigh[c - 0x80] : u'?';
}

char to_ansi(char16_t u) {
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return static_cast<char>(u);
    // The reverse search cannot hit the table's zero holes, because a zero unit has already
    // returned above. Each UTF-16 unit is converted alone, so a surrogate pair becomes two
    // question marks.
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == u) return static_cast<char>(0x80 + i);
    return '?';
}

// Greatest value of the USHORT length fields, which count bytes.
constexpr std::size_t kMaxCount = 0xFFFF;

}  // namespace

void RtlInitUnicodeString(UNICODE_STRING* dst, const char16_t* src) {
    std::size_t n = src ? std::char_traits<char16_t>::length(src) : 0;
    // Cuts an overlong string so that both counts fit: n becomes 32766, Length 65532 and
    // MaximumLength 65534.
    if (2 * n + 2 > kMaxCount) n = kMaxCount / 2 - 1;
    // The buffer is the caller's own text, not a copy, so it must outlive dst and must not go to
    // RtlFreeUnicodeString.
    dst->Buffer = const_cast<char16_t*>(src);
    dst->Length = static_cast<USHORT>(2 * n);
    dst->MaximumLength = src ? static_cast<USHORT>(2 * n + 2) : 0;
}

void RtlInitAnsiString(ANSI_STRING* dst, const char* src) {
    std::size_t n = src ? std::strlen(src) : 0;
    if (n + 1 > kMaxCount) n = kMaxCount - 1;
    dst->Buffer = const_cast<char*>(src);
    dst->Length = static_cast<USHORT>(n);
    dst->MaximumLength = src ? static_cast<USHORT>(n + 1) : 0;
}

NTSTATUS RtlAnsiStringToUnicodeString(UNICODE_STRING* dst, const ANSI_STRING* src, BOOLEAN allocate) {
    if (!dst || !src || (src->Length > 0 && !src->Buffer)) return STATUS_INVALID_PARAMETER;
    std::size_t bytes = 2 * std::size_t{src->Length};
    // Room for the terminator is demanded even when the caller brings the buffer: 32766 characters
    // pass, 32767 would need 65536 bytes.
    if (bytes + 2 > kMaxCount) return STATUS_INVALID_PARAMETER;
    if (allocate) {
        // A buffer already in dst is overwritten, not freed. The new one belongs to the caller,
        // who releases it with RtlFreeUnicodeString.
        dst->Buffer = static_cast<char16_t*>(RtlAllocateHeap(NtCurrentPeb()->ProcessHeap, 0, bytes + 2));
        if (!dst->Buffer) return STATUS_NO_MEMORY;
        dst->MaximumLength = static_cast<USHORT>(bytes + 2);
    } else if (bytes > dst->MaximumLength || !dst->Buffer) {
        return STATUS_BUFFER_OVERFLOW;
    }
    for (USHORT i = 0; i < src->Length; ++i) dst->Buffer[i] = to_unicode(static_cast<unsigned char>(src->Buffer[i]));
    // The terminator is optional: four characters fill a MaximumLength of 8 exactly and are stored
    // without one.
    if (bytes + 2 <= dst->MaximumLength) dst->Buffer[src->Length] = 0;
    dst->Length = static_cast<USHORT>(bytes);
    return STATUS_SUCCESS;
}

NTSTATUS RtlUnicodeStringToAnsiString(ANSI_STRING* dst, const UNICODE_STRING* src, BOOLEAN allocate) {
    if (!dst || !src || (src->Length > 0 && !src->Buffer)) return STATUS_INVALID_PARAMETER;
    // Length counts bytes, so an odd last byte is dropped.
    std::size_t n = src->Length / 2;
    if (allocate) {
        dst->Buffer = static_cast<char*>(RtlAllocateHeap(NtCurrentPeb()->ProcessHeap, 0, n + 1));
        if (!dst->Buffer) return STATUS_NO_MEMORY;
        dst->MaximumLength = static_cast<USHORT>(n + 1);
    } else if (n > dst->MaximumLength || !dst->Buffer) {
        return STATUS_BUFFER_OVERFLOW;
    }
    for (std::size_t i = 0; i < n; ++i) dst->Buffer[i] = to_ansi(src->Buffer[i]);
    if (n + 1 <= dst->MaximumLength) dst->Buffer[n] = 0;
    dst->Length = static_cast<USHORT>(n);
    return STATUS_SUCCESS;
}

// Clearing the whole structure makes a second call on it harmless, as Buffer is then null.
void RtlFreeUnicodeString(UNICODE_STRING* s) {
    if (!s) return;
    if (s->Buffer) RtlFreeHeap(NtCurrentPeb()->ProcessHeap, 0, s->Buffer);
    *s = {};
}

void RtlFreeAnsiString(ANSI_STRING* s) {
    if (!s) return;
    if (s->Buffer) RtlFreeHeap(NtCurrentPeb()->ProcessHeap, 0, s->Buffer);
    *s = {};
}

}  // namespace nt
