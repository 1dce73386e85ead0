// The slots in use are the first ones of the map: a freed slot takes the
// last slot in use, replacement sector and all.
#include "hpfs_hotfix.h"

#include <algorithm>

#include "core/kxhandle.h"
#include "hpfs/hpfs_mover.h"
#include "hpfs/hpfs_vars.h"

// Redirects reads and writes of hot-fixed sectors to their replacements and frees slots that are
// no longer needed. Load must run first, since it bounds the counts the lookups rely on;
// ReadThroughMap and WriteThroughMap load a fresh map per call, but only when the spare block
// shows slots in use. Releasing slots edits the loaded map, then writes it and the spare block.
KXRESULT HOTFIX_MAP::Load(u32 h, const u8* spare, u32 sectorsOnVol) {
    sectors = sectorsOnVol;
    count = std::min(Get32(spare, SP_HOTFIX_COUNT), HPFS_HOTFIX_MAX);
    used = std::min(Get32(spare, SP_HOTFIX_USED), count);
    if (used == 0) return KX_OK;
    const u32 at = Get32(spare, SP_HOTFIX_MAP);
    // The sum is taken in 64 bits so that a huge start sector cannot wrap around and pass.
    if (at < HPFS_SYSTEM_SECTORS || u64{at} + HPFS_HOTFIX_MAP_SECTORS > sectors) {
        used = 0;
        return KX_OK;
    }
    return kxLogRead(h, at, b, HPFS_HOTFIX_MAP_SECTORS);
}

// The first matching slot decides. A replacement in the system area or past the volume also gives
// 0, so 0 can stand for none.
u32 HOTFIX_MAP::ReplacementOf(u32 sector) const {
    for (u32 i = 0; i < used; ++i) {
        if (Bad(i) != sector) continue;
        const u32 rep = Replacement(i);
        return rep >= HPFS_SYSTEM_SECTORS && rep < sectors ? rep : 0;
    }
    return 0;
}

KXRESULT HOTFIX_MAP::Patch(u32 h, u32 first, u8* buf, u32 n) const {
    for (u32 i = 0; i < used; ++i) {
        const u32 bad = Bad(i);
        // Subtracting after the first test avoids the overflow that first + n could have.
        if (bad < first || bad - first >= n) continue;
        if (const u32 rep = ReplacementOf(bad))
            if (KXRESULT r = kxLogRead(h, rep, buf + u64{bad - first} * SECTOR_SIZE, 1)) return r;
    }
    return KX_OK;
}

// The plain read covers the bad sectors too; Patch then overwrites their part of buf.
KXRESULT ReadThroughMap(u32 h, const u8* spare, u32 sectors, u32 first, void* buf, u32 count) {
    if (KXRESULT r = kxLogRead(h, first, buf, count)) return r;
    if (Get32(spare, SP_HOTFIX_USED) == 0) return KX_OK;
    HOTFIX_MAP m;
    if (KXRESULT r = m.Load(h, spare, sectors)) return r;
    return m.Patch(h, first, static_cast<u8*>(buf), count);
}

KXRESULT WriteThroughMap(u32 h, const u8* spare, u32 sectors, u32 first, const void* buf, u32 count) {
    if (Get32(spare, SP_HOTFIX_USED) == 0) return kxLogWrite(h, first, buf, count);
    HOTFIX_MAP m;
    if (KXRESULT r = m.Load(h, spare, sectors)) return r;
    const u8* b = static_cast<const u8*>(buf);
    // The runs between hot-fixed sectors in one write each.
    u32 from = 0;
    // The extra pass at i == count flushes the last run. With 5 sectors and a hot fix at offset 2,
    // offsets 0 and 1 go out together, 2 goes to its replacement, and 3 and 4 follow at the end.
    for (u32 i = 0; i <= count; ++i) {
        const u32 rep = i < count ? m.ReplacementOf(first + i) : 0;
        if (i < count && rep == 0) continue;
        if (i > from)
            if (KXRESULT r = kxLogWrite(h, first + from, b + u64{from} * SECTOR_SIZE, i - from)) return r;
        if (i < count)
            if (KXRESULT r = kxLogWrite(h, rep, b + u64{i} * SECTOR_SIZE, 1)) return r;
        from = i + 1;
    }
    return KX_OK;
}

KXRESULT HotFixedRead(u32 h, u32 first, void* buf, u32 count) {
    return ReadThroughMap(h, HpfsVars.spare, HpfsSectsOnVol(), first, buf, count);
}

KXRESULT HotFixedWrite(u32 h, u32 first, const void* buf, u32 count) {
    return WriteThroughMap(h, HpfsVars.spare, HpfsSectsOnVol(), first, buf, count);
}

KXRESULT ReleaseHotFixesMovedOff(u32 h, u32 end, BAD_SECT_LIST* listed) {
    HOTFIX_MAP m;
    if (KXRESULT r = m.Load(h, HpfsVars.spare, HpfsSectsOnVol())) return r;
    const u32 before = m.used;
    // i stays put after a release, because the slot now holds the former last entry, which needs
    // testing too.
    for (u32 i = 0; i < m.used;) {
        const u32 bad = m.Bad(i);
        // Below the end only a sector the mover emptied: the engine may
        // place a structure there next, and it writes sectors directly.
        const bool movedOff = bad < end && NeedsMoving(bad, 1, 0) && SectorIsFree(bad);
        if (bad < end && !movedOff) {
            ++i;
            continue;
        }
        if (movedOff && listed->AddSectToList(bad)) return KX_ERR_NO_MEMORY;
        // With 3 slots in use and slot 0 freed, slot 2's pair moves to slot 0, slot 0's
        // replacement is parked in slot 2, and used becomes 2. rep is fetched first because the
        // move overwrites it.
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

KXRESULT CountHotFixesBelow(partition_info_tag* pi, u32 end, u32* count) {
    *count = 0;
    u32 h = 0;
    if (KXRESULT r = kxLogOpen(pi, &h)) return r;
    HOTFIX_MAP m;
    const KXRESULT r = m.Load(h, HpfsVars.spare, HpfsSectsOnVol());
    // Closed before r is looked at, so a failed load does not leak the handle.
    kxLogClose(h);
    for (u32 i = 0; r == KX_OK && i < m.used; ++i) *count += m.Bad(i) < end;
    return r;
}
