/*
 * Reads a disk geometry given on the command line. The caller's structure is written only after
 * the whole text has parsed, so a refusal leaves it untouched.
 */
#include "kxdisk_usg.h"

#include <strings.h>

#include <cstring>

#include "core/kxdebug.h"

namespace {

constexpr std::size_t kMaxUsgText = 19;

// Advances p past the digits. The limit is tested after each digit, so v is at most 65535 before
// the next multiplication and cannot overflow 32 bits.
bool ParseNumber(const char*& p, u16* out) {
    u32 v = 0;
    const char* start = p;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + static_cast<u32>(*p - '0');
        if (v > 0xFFFF) return false;
        ++p;
    }
    if (p == start || v == 0) return false;
    *out = static_cast<u16>(v);
    return true;
}

}  // namespace

bool kxUsgOverride(int argc, char* const* argv, int diskNumber, UsgGeometry* out) {
    const char* arg = nullptr;
    for (int i = 1; i < argc && !arg; ++i)
        if (argv[i] && strncasecmp(argv[i], "/USG=", 5) == 0) arg = argv[i];
    // Disk numbers stop at 8 because the argument names the disk by a single digit, 1 to 9.
    if (!arg || diskNumber < 0 || diskNumber > 8) return false;
    if (arg[5] != '1' + diskNumber || arg[6] != ',') return false;
    const char* p = arg + 7;
    UsgGeometry g{};
    // Evaluation stops at the first mismatch, so p is not read again once it has stepped past the
    // terminating null.
    bool ok = std::strlen(p) <= kMaxUsgText && ParseNumber(p, &g.cylinders) && *p++ == ',' &&
              ParseNumber(p, &g.heads) && *p++ == ',' && ParseNumber(p, &g.sectorsPerTrack) && *p == '\0';
    if (!ok) {
        dprintf("LibOpenDisk: ignoring malformed geometry override %s\n", arg);
        return false;
    }
    *out = g;
    return true;
}
