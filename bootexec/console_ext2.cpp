// What the ext2 code of the engine takes from the C library, in the
// boot-time build: a clock and two error printers.
#include "bootexec/console.h"
#include "bootexec/ntfiles.h"
#include "core/kxdebug.h"

namespace {

constexpr u64 kUnixEpochAs1601 = 116444736000000000ull;

}  // namespace

u32 kxTime(u32* out) {
    u64 now = ntfsGetCurrentTime();
    u32 t = now > kUnixEpochAs1601 ? static_cast<u32>((now - kUnixEpochAs1601) / 10000000ull) : 0;
    if (out) *out = t;
    return t;
}

int kxFprintf(void*, const char*, ...) {
    dprintf("Ext-2 file system error.");
    return 18;
}

int kxFputs(const char* text) {
    dprintf("%s", text ? text : "");
    return 1;
}
