// The slots in use are the first ones of the map: a freed slot takes the
// last slot in use, replacement sector and all.
#include "hpfs_hotfix.h"

#include <algorithm>

#include "core/kxhandle.h"
#include "hpfs/hpfs_disk.h"
#include "hpfs/hpfs_vars.h"

namespace {

struct MAP {
    u8 b[HPFS_HOTFIX_MAP_SECTORS * SECTOR_SIZE];
    u32 count = 0;
    u32 used = 0;
    u32 Bad(u32 i) const { return Get32(b, 4 * i); }
    u32 Replacement(u32 i) const { return Get32(b, 4 * (count + i)); }
};

// Both counts come off the disk: bounded by the map's size.
KXRESULT Load(u32 h, MAP* m) {
    m->count = std::min(SpareGet(SP_HOTFIX_COUNT), HPFS_HOTFIX_MAX);
    m->used = std::min(SpareGet(SP_HOTFIX_USED), m->count);
    if (m->used == 0) return KX_OK;
    return kxLogRead(h, SpareGet(SP_HOTFIX_MAP), m->b, HPFS_HOTFIX_MAP_SECTORS);
}

}  // namespace

KXRESULT HotFixedRead(u32 h, u32 first, u8* buf, u32 count) {
    if (KXRESULT r = kxLogRead(h, first, buf, count)) return r;
    MAP m;
    if (KXRESULT r = Load(h, &m)) return r;
    for (u32 i = 0; i < m.used; ++i) {
        const u32 bad = m.Bad(i), rep = m.Replacement(i);
        if (bad < first || bad - first >= count) continue;
        if (rep < HPFS_SYSTEM_SECTORS || rep >= HpfsSectsOnVol()) continue;
        if (KXRESULT r = kxLogRead(h, rep, buf + u64{bad - first} * SECTOR_SIZE, 1)) return r;
    }
    return KX_OK;
}

KXRESULT ReleaseHotFixesFrom(u32 h, u32 end) {
    MAP m;
    if (KXRESULT r = Load(h, &m)) return r;
    const u32 before = m.used;
    for (u32 i = 0; i < m.used;) {
        if (m.Bad(i) < end) {
            ++i;
            continue;
        }
        const u32 last = m.used - 1, rep = m.Replacement(i);
        Put32(m.b, 4 * i, m.Bad(last));
        Put32(m.b, 4 * (m.count + i), m.Replacement(last));
        Put32(m.b, 4 * last, 0);
        Put32(m.b, 4 * (m.count + last), rep);
        m.used = last;
    }
    if (m.used == before) return KX_OK;
    if (KXRESULT r = kxLogWrite(h, SpareGet(SP_HOTFIX_MAP), m.b, HPFS_HOTFIX_MAP_SECTORS)) return r;
    Put32(HpfsVars.spare, SP_HOTFIX_USED, m.used);
    return kxLogWrite(h, HPFS_SPARE_SECTOR, HpfsVars.spare, 1);
}
