// The settings sector: the default entry's name, the timeout and the
// advanced-menu flag.
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "engine/bootman.h"

namespace {

// Words in the settings sector are stored low byte first, whatever the processor's own order.
u16 Le16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }

void PutLe16(u8* p, u16 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}

}  // namespace

// Stores the entry's name, not its place. The closing GetBootManagerDefault reads the name back
// and moves the default mark to the matching record.
KXRESULT BOOT_MANAGER::SetBootManagerDefault(partition_info_tag* pi) {
    if (!pi) return KX_ERR_BAD_ARGUMENT;
    KXRESULT r;
    if (!HavePartition(&r)) return r ? r : KX_ERR_NO_BOOT_MANAGER;
    u8 sector[SECTOR_SIZE];
    if ((r = ReadSettings(sector))) return r;
    // The field holds no NUL. An empty name leaves eight blanks, which stand for no default.
    std::memset(sector + BM_SET_DEFAULT, ' ', BM_NAME_LEN);
    std::memcpy(sector + BM_SET_DEFAULT, pi->bootManagerName, strnlen(pi->bootManagerName, BM_NAME_LEN));
    if ((r = kxLogWrite(static_cast<u32>(handle), BM_SETTINGS_SECTOR, sector, 1))) return r;
    return GetBootManagerDefault(nullptr);
}

// Sets or clears the default mark on every record of every disk, so it is also called with a null
// out just to refresh the marks. When two records share the name, both are marked and out gets the
// later one.
KXRESULT BOOT_MANAGER::GetBootManagerDefault(partition_info_tag** out) {
    if (out) *out = nullptr;
    KXRESULT r;
    if (!HavePartition(&r)) return r ? r : KX_ERR_NO_BOOT_MANAGER;
    u8 sector[SECTOR_SIZE];
    if ((r = ReadSettings(sector))) return r;
    char name[BM_NAME_LEN + 1] = {};
    std::memcpy(name, sector + BM_SET_DEFAULT, BM_NAME_LEN);
    StripTrailingSpaces(name);
    for (disk_info_tag* di = diFirst; di; di = di->next)
        for (partition_info_tag* p = di->firstPi; p; p = p->next) {
            // Without the check for an empty name, blanks in the sector would match each partition
            // that has no name.
            if (name[0] && std::strcmp(p->bootManagerName, name) == 0) {
                p->bootManagerOps |= BM_OP_DEFAULT;
                if (out) *out = p;
            } else {
                p->bootManagerOps &= ~BM_OP_DEFAULT;
            }
        }
    return KX_OK;
}

KXRESULT BOOT_MANAGER::GetBootManagerPrefs(bootman_prefs_tag* out) {
    if (!out) return KX_ERR_BAD_ARGUMENT;
    KXRESULT r;
    if (!HavePartition(&r)) return r ? r : KX_ERR_NO_BOOT_MANAGER;
    u8 s[SECTOR_SIZE];
    if ((r = ReadSettings(s))) return r;
    BIOS_HSC a;
    std::memcpy(a.b, s + 1, 3);
    dprintf("GetBootManagerPrefs: dchs 0x%02X %u %u %u mu 0x%04X tt 0x%04X\n"
            "  ss 0x%02X ee 0x%02X id 0x%02X rb 0x%02X\n",
            unsigned{s[0]}, unsigned{a.Cyl()}, unsigned{a.Head()}, unsigned{a.Sect()}, unsigned{Le16(s + 4)},
            unsigned{Le16(s + 6)}, unsigned{s[8]}, unsigned{s[9]}, unsigned{s[10]}, unsigned{s[11]});
    // These name fields have no NUL; the precision in %8.8s keeps the print within 8 bytes.
    auto n = [&s](u32 at) { return reinterpret_cast<const char*>(s + at); };
    dprintf("  default \"%8.8s\"\n  index 1 \"%8.8s\"\n  index 2 \"%8.8s\"\n  index 3 \"%8.8s\"\n  immed   \"%8.8s\"\n"
            "  last    \"%8.8s\"\n",
            n(20), n(32), n(44), n(56), n(68), n(80));
    const u16 ticks = Le16(s + BM_SET_TIMEOUT);
    out->indefinite = ticks == BM_NO_TIMEOUT ? 1 : 0;
    // At 18 ticks a second, 180 ticks read as 10 seconds. The no-timeout value is tested first, as
    // dividing it would give an ordinary number of seconds.
    out->seconds = ticks == BM_NO_TIMEOUT ? BM_INDEFINITE_SECONDS : static_cast<u16>(ticks / BM_TICKS_PER_SECOND);
    out->advanced = s[BM_SET_ADVANCED];
    return KX_OK;
}

// Reads the sector first and changes only the timeout and the advanced flag, so the default's name
// survives.
KXRESULT BOOT_MANAGER::SetBootManagerPrefs(const bootman_prefs_tag* in) {
    if (!in) return KX_ERR_BAD_ARGUMENT;
    KXRESULT r;
    if (!HavePartition(&r)) return r ? r : KX_ERR_NO_BOOT_MANAGER;
    u8 s[SECTOR_SIZE];
    if ((r = ReadSettings(s))) return r;
    u16 ticks = BM_NO_TIMEOUT;
    if (in->indefinite != 1) {
        // Longer timeouts would wrap the tick count to a near-immediate start.
        u16 seconds = in->seconds;
        if (seconds > BM_MAX_SECONDS) {
            dprintf("SetBootManagerPrefs: %u seconds cut to %u\n", unsigned{seconds}, unsigned{BM_MAX_SECONDS});
            seconds = BM_MAX_SECONDS;
        }
        // The longest timeout, 3640 seconds, gives 65520 ticks, still below the no-timeout value
        // 65535. One second more would be 65538, which wraps to 2.
        ticks = static_cast<u16>(seconds * BM_TICKS_PER_SECOND);
    }
    PutLe16(s + BM_SET_TIMEOUT, ticks);
    s[BM_SET_ADVANCED] = in->advanced;
    return kxLogWrite(static_cast<u32>(handle), BM_SETTINGS_SECTOR, s, 1);
}
