// Text on the boot screen: there is no console before Windows starts, only
// NtDisplayString.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bootexec/console.h"

namespace {

constexpr std::size_t kPrintBuffer = 4092;

void Display(const char* text, std::size_t len) {
    nt::ANSI_STRING a{};
    // Texts here are short; a longer one is shown in pieces.
    while (len > 0) {
        std::size_t piece = len < 0x7FFF ? len : 0x7FFF;
        a.Buffer = const_cast<char*>(text);
        a.Length = static_cast<nt::USHORT>(piece);
        a.MaximumLength = a.Length;
        nt::UNICODE_STRING u{};
        if (nt::RtlAnsiStringToUnicodeString(&u, &a, nt::TRUE) != nt::STATUS_SUCCESS) return;
        nt::NtDisplayString(&u);
        nt::RtlFreeUnicodeString(&u);
        text += piece;
        len -= piece;
    }
}

}  // namespace

int kxPrintf(const char* format, ...) {
    char buf[kPrintBuffer];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0) return 0;
    Display(buf, std::strlen(buf));
    return 0;
}

void ShowStr(const char* text) {
    if (text) Display(text, std::strlen(text));
}
