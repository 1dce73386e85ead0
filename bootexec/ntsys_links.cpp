// Drive letters and the NT device names their links give.
#include <cstdio>
#include <cstring>

#include "bootexec/ntsystem.h"

namespace {

constexpr u32 kTargetBytes = 1024;

}  // namespace

KXRESULT ntGetPhysicalDeviceNameFromDL(char letter, UNICODE_STRING* out) {
    char link[8];
    std::snprintf(link, sizeof link, "\\??\\%c:", letter);
    return ntGetPhysicalDeviceNameFromLogical(link, out);
}

// The size of out is not a parameter: the caller must give at least 1024 bytes, the bound handed
// on here.
KXRESULT ntGetPhysicalDeviceNameFromDLA(char letter, char* out) {
    char link[8];
    std::snprintf(link, sizeof link, "\\??\\%c:", letter);
    return ntGetPhysicalDeviceNameFromLogicalA(link, out, kTargetBytes);
}

// Asks the link of each letter from C to Z and takes the first that fits, so the lowest letter
// wins when two links share a device. Without a match the result is 1 and *letter stays as it was.
KXRESULT ntGetDLFromPhysicalDeviceName(const UNICODE_STRING* name, char* letter) {
    if (!name || (name->Length > 0 && !name->Buffer)) return 1;
    std::size_t n = name->Length / 2;
    for (char l = 'C'; l <= 'Z'; ++l) {
        char16_t buffer[kTargetBytes / 2];
        UNICODE_STRING device{0, sizeof buffer, buffer};
        if (ntGetPhysicalDeviceNameFromDL(l, &device) != KX_OK) continue;
        std::size_t d = device.Length / 2;
        // The device itself, or a path on it; never a longer partition number.
        if (d > n || std::memcmp(buffer, name->Buffer, 2 * d) != 0) continue;
        if (d == n || name->Buffer[d] == u'\\') {
            *letter = l;
            return KX_OK;
        }
    }
    return 1;
}

KXRESULT ntGetDLFromPhysicalDeviceNameA(const char* name, char* letter) {
    char16_t wide[kTargetBytes];
    std::size_t n = name ? std::strlen(name) : 0;
    // The limit also keeps the byte length, at most 2 * 1023 = 2046, within a USHORT.
    if (n >= kTargetBytes) return 1;
    // Through unsigned char, byte 0xE9 widens to 0x00E9; a signed char would give 0xFFE9.
    for (std::size_t i = 0; i < n; ++i) wide[i] = static_cast<char16_t>(static_cast<unsigned char>(name[i]));
    UNICODE_STRING u{static_cast<USHORT>(2 * n), static_cast<USHORT>(2 * n), wide};
    return ntGetDLFromPhysicalDeviceName(&u, letter);
}
