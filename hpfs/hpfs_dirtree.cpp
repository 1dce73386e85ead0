// A directory's DIRBLK B-tree while the conversion fills it. Names go into
// leaves; a full DIRBLK splits at its middle entry, which moves up into the
// parent (or into a new top DIRBLK), so every DIRBLK keeps either down
// pointers on all its entries or on none.
#include "hpfs_dirtree.h"

#include <algorithm>
#include <cstring>

#include "hpfs/hpfs_assign.h"
#include "hpfs/hpfs_errors.h"
#include "hpfs/hpfs_smallcache.h"
#include "hpfs_build.h"

// Finds the place for a name in the current directory's tree and inserts entries there, splitting
// full blocks on the way. HpfsFindFile walks from the top block to a leaf and leaves the block and
// offset that HpfsInsertDirentry takes, so the tree must not change between the two calls.
// HpfsSplitDirblk calls itself when the parent is full too. Splitting the top block clears
// gCurDir, and HpfsChDirFnode must then run before the next lookup.
HPFS_DIR_STATE gCurDir;

namespace {

constexpr u32 MAX_TREE = 16;
constexpr u32 SPLIT_AT = 1024;

u8 Upper(u8 c) {
    if (c < 128) return c >= 'a' && c <= 'z' ? static_cast<u8>(c - 0x20) : c;
    return c == 255 ? c : HpfsUpperTable850()[c - 128];
}

KXRESULT ReadDirblk(u32 sector, DIRBLK* d) {
    if (KXRESULT r = SmallCacheRead(sector, d->b, DIRBLK_SECTORS)) return r;
    return Get32(d->b, DB_SIG) == DIRBLK_SIGNATURE ? KX_OK : HPFS_ERR_DIRBLK_CORRUPT;
}

// The target is the sector stored in the block itself, so DB_SELF must be set before a new block
// is written.
KXRESULT WriteDirblk(const DIRBLK& d) { return SmallCacheWrite(Get32(d.b, DB_SELF), d.b, DIRBLK_SECTORS); }

// Steps by 2 so that bit 0 keeps its value; the field also carries the DBC_TOP flag.
void Bump(DIRBLK& d) { Put32(d.b, DB_CHANGE, Get32(d.b, DB_CHANGE) + 2); }

// The entry with a down pointer set to `down` (added when it had none).
u32 WithDown(const u8* e, u32 down, u8* out) {
    const u32 len = EntryLen(e);
    if (EntryHasDown(e)) {
        std::memcpy(out, e, len);
        SetEntryDown(out, down);
        return len;
    }
    // The down pointer is the last four bytes of an entry, so the entry grows by four and `out`
    // needs that much spare room.
    const u32 grown = len + 4;
    std::memcpy(out, e, len);
    Put16(out, DE_LEN, static_cast<u16>(grown));
    out[DE_FLAGS] |= DEF_DOWN;
    Put32(out, grown - 4, down);
    return grown;
}

// A `down` of 0 means a leaf's end entry, without a pointer.
u32 EndEntry(u8* at, u32 down) {
    const u32 len = down ? DE_END_LEN + 4 : DE_END_LEN;
    std::memset(at, 0, len);
    Put16(at, DE_LEN, static_cast<u16>(len));
    at[DE_FLAGS] = DEF_END | (down ? DEF_DOWN : 0);
    at[DE_NAME_LEN] = 1;
    at[DE_NAME] = 0xFF;
    if (down) Put32(at, len - 4, down);
    return len;
}

// The offset of the entry whose down pointer is `child`; 0 when none.
u32 FindDown(const DIRBLK& p, u32 child) {
    const u32 end = Get32(p.b, DB_FIRST_FREE);
    for (u32 at = DB_ENTRIES; at < end && at < DIRBLK_BYTES;) {
        const u8* e = p.b + at;
        // A length of zero would keep the loop at the same offset for good.
        if (EntryLen(e) < DE_MIN_LEN) return 0;
        if (EntryHasDown(e) && EntryDown(e) == child) return at;
        if (EntryIsEnd(e)) return 0;
        at += EntryLen(e);
    }
    return 0;
}

// The children of d's entries point up at d.
KXRESULT Adopt(const DIRBLK& d) {
    const u32 self = Get32(d.b, DB_SELF), end = Get32(d.b, DB_FIRST_FREE);
    u8 first[SECTOR_SIZE];
    for (u32 at = DB_ENTRIES; at < end;) {
        const u8* e = d.b + at;
        if (EntryHasDown(e)) {
            // The parent field lies in the block's header, so rewriting the child's first sector
            // is enough.
            if (KXRESULT r = SmallCacheRead(EntryDown(e), first, 1)) return r;
            Put32(first, DB_PARENT, self);
            if (KXRESULT r = SmallCacheWrite(EntryDown(e), first, 1)) return r;
        }
        if (EntryIsEnd(e)) break;
        at += EntryLen(e);
    }
    return KX_OK;
}

// Inserts bytes at `at` of d (room checked by the caller).
void Place(DIRBLK& d, u32 at, const u8* e, u32 len) {
    const u32 end = Get32(d.b, DB_FIRST_FREE);
    std::memmove(d.b + at + len, d.b + at, end - at);
    std::memcpy(d.b + at, e, len);
    Put32(d.b, DB_FIRST_FREE, end + len);
}

}  // namespace

// "name!N.ext": the base cut first so that the whole stays within 255 bytes.
KXRESULT HpfsNextName(std::string* name) {
    const std::size_t dot = name->rfind('.');
    std::string base = dot == std::string::npos || dot == 0 ? *name : name->substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? "" : name->substr(dot);
    long n = 1;
    const std::size_t bang = base.rfind('!');
    // Accepts one or two digits after the last '!'. "a!9" gives 10 and becomes "a!10", while
    // "x!123" has three digits, counts as a plain name and becomes "x!123!1".
    if (bang != std::string::npos && base.size() - bang >= 2 && base.size() - bang <= 3 &&
        std::all_of(base.begin() + static_cast<long>(bang) + 1, base.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        n = std::stol(base.substr(bang + 1)) + 1;
        base.resize(bang);
        // Returns before *name is assigned, so the caller's name is unchanged on failure.
        if (n > 99) return HPFS_ERR_NAME_SUFFIX;
    }
    const std::string suffix = "!" + std::to_string(n);
    if (base.size() + suffix.size() + ext.size() > HPFS_NAME_MAX) base.resize(HPFS_NAME_MAX - suffix.size() - ext.size());
    *name = base + suffix + ext;
    return KX_OK;
}

int HpfsCompareNames(const u8* a, u32 aLen, const u8* b, u32 bLen) {
    const u32 n = aLen < bLen ? aLen : bLen;
    for (u32 i = 0; i < n; ++i) {
        const u8 x = Upper(a[i]), y = Upper(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return aLen == bLen ? 0 : (aLen < bLen ? -1 : 1);
}

KXRESULT HpfsChDirFnode(u32 fnode) {
    // Reset first, so a failed read or a bad signature leaves no directory current.
    gCurDir = HPFS_DIR_STATE{};
    if (fnode == 0) return KX_OK;
    FNODE f;
    if (KXRESULT r = SmallCacheRead(fnode, f.b, 1)) return r;
    if (Get32(f.b, FN_SIG) != FNODE_SIGNATURE) return HPFS_ERR_DIRBLK_CORRUPT;
    gCurDir.fnode = fnode;
    gCurDir.dirblk = LeafDisk(FnodeAlblk(&f).Entry(0));
    gCurDir.known = true;
    return KX_OK;
}

KXRESULT HpfsFindFile(const u8* name, u32 nameLen, DIRBLK* d, u32* at, bool* found) {
    *found = false;
    if (!gCurDir.known) return HPFS_ERR_NO_DIR;
    u32 sector = gCurDir.dirblk;
    // The depth limit ends the walk if damaged down pointers form a loop.
    for (u32 depth = 0; depth < MAX_TREE; ++depth) {
        if (KXRESULT r = ReadDirblk(sector, d)) return r;
        const u32 end = Get32(d->b, DB_FIRST_FREE);
        bool descended = false;
        for (u32 p = DB_ENTRIES; p < end && !descended;) {
            const u8* e = d->b + p;
            const u32 len = EntryLen(e);
            if (len < DE_MIN_LEN || p + len > DIRBLK_BYTES) return HPFS_ERR_DIR_RUN;
            // The end entry keeps this -1, so a name greater than all others stops there, and its
            // down pointer or offset is used like that of any larger entry.
            int cmp = -1;
            if (EntryIsSpecial(e)) {
                p += len;
                continue;
            }
            if (!EntryIsEnd(e)) cmp = HpfsCompareNames(name, nameLen, e + DE_NAME, e[DE_NAME_LEN]);
            if (cmp == 0) {
                *at = p;
                *found = true;
                return KX_OK;
            }
            if (cmp < 0) {
                if (!EntryHasDown(e)) {
                    *at = p;
                    return KX_OK;
                }
                sector = EntryDown(e);
                descended = true;
                break;
            }
            p += len;
        }
        if (!descended) return HPFS_ERR_DIR_RUN;
    }
    return HPFS_ERR_DIR_RUN;
}

KXRESULT HpfsInsertDirentry(const u8* entry, DIRBLK* d, u32 at) {
    const u32 len = EntryLen(entry);
    // A split may replace *d with the right half and move `at` to match, so the room is measured
    // again each time.
    for (u32 splits = 0; Get32(d->b, DB_FIRST_FREE) + len > DIRBLK_BYTES; ++splits) {
        if (splits > MAX_TREE) return HPFS_ERR_DIRBLK_CORRUPT;
        if (KXRESULT r = HpfsSplitDirblk(d, &at)) return r;
    }
    Bump(*d);
    Place(*d, at, entry, len);
    return WriteDirblk(*d);
}

// Divides *d around a median entry, writes both halves and links them into the parent. On return
// *d is the half that `at` belongs to, and `at` is an offset in it.
KXRESULT HpfsSplitDirblk(DIRBLK* d, u32* at) {
    DIRBLK& l = *d;
    const u32 end = Get32(l.b, DB_FIRST_FREE);
    // The median is the first entry that ends at or beyond SPLIT_AT. With 44-byte entries and one
    // starting at 980, 980 + 44 is 1024, not below the limit, so m stays at 980.
    u32 m = DB_ENTRIES;
    while (m < end && m + EntryLen(l.b + m) < SPLIT_AT) m += EntryLen(l.b + m);
    if (m >= end || EntryIsEnd(l.b + m)) return HPFS_ERR_DIRBLK_CORRUPT;
    const u32 mLen = EntryLen(l.b + m);
    u8 median[DE_MAX_LEN + 4];
    std::memcpy(median, l.b + m, mLen);
    const u32 lSector = Get32(l.b, DB_SELF), oldChange = Get32(l.b, DB_CHANGE);
    const bool top = oldChange & DBC_TOP;

    DIRBLK r{};
    u32 rSector = 0;
    if (KXRESULT e = HpfsAssignDirblk(&rSector)) return e;
    Put32(r.b, DB_SIG, DIRBLK_SIGNATURE);
    Put32(r.b, DB_CHANGE, 2);
    Put32(r.b, DB_SELF, rSector);
    const u32 moved = end - (m + mLen);
    std::memcpy(r.b + DB_ENTRIES, l.b + m + mLen, moved);
    Put32(r.b, DB_FIRST_FREE, DB_ENTRIES + moved);

    // L keeps what lies before the median and an end entry holding the
    // median's down pointer.
    std::memset(l.b + m, 0, DIRBLK_BYTES - m);
    const u32 endLen = EndEntry(l.b + m, EntryHasDown(median) ? EntryDown(median) : 0);
    Put32(l.b, DB_FIRST_FREE, m + endLen);
    // Neither half is a top block any more, so the flag is dropped here; a new top block takes it
    // over from oldChange.
    Put32(l.b, DB_CHANGE, 2);

    u8 up[DE_MAX_LEN + 4];
    // L keeps its sector and holds the names below the median, so the risen entry points down at
    // L.
    const u32 upLen = WithDown(median, lSector, up);
    if (top) {
        // A top block's parent field holds the directory's FNODE, not a DIRBLK.
        const u32 fnode = Get32(l.b, DB_PARENT);
        FNODE f;
        if (KXRESULT e = SmallCacheRead(fnode, f.b, 1)) return e;
        if (Get32(f.b, FN_SIG) != FNODE_SIGNATURE) return HPFS_ERR_DIRBLK_CORRUPT;
        DIRBLK t{};
        u32 tSector = 0;
        if (KXRESULT e = HpfsAssignDirblk(&tSector)) return e;
        Put32(t.b, DB_SIG, DIRBLK_SIGNATURE);
        Put32(t.b, DB_CHANGE, oldChange + 2);
        Put32(t.b, DB_PARENT, fnode);
        Put32(t.b, DB_SELF, tSector);
        std::memcpy(t.b + DB_ENTRIES, up, upLen);
        const u32 tEnd = DB_ENTRIES + upLen + EndEntry(t.b + DB_ENTRIES + upLen, rSector);
        Put32(t.b, DB_FIRST_FREE, tEnd);
        // Offset 8 of the first allocation entry is the disk sector that HpfsChDirFnode reads back
        // as the top block.
        Put32(FnodeAlblk(&f).Entry(0), 8, tSector);
        if (KXRESULT e = SmallCacheWrite(fnode, f.b, 1)) return e;
        if (KXRESULT e = WriteDirblk(t)) return e;
        Put32(l.b, DB_PARENT, tSector);
        Put32(r.b, DB_PARENT, tSector);
        // The remembered top sector may now be L, which holds just part of the names; lookups fail
        // with HPFS_ERR_NO_DIR until the directory is entered again.
        gCurDir = HPFS_DIR_STATE{};
    } else {
        DIRBLK p;
        if (KXRESULT e = ReadDirblk(Get32(l.b, DB_PARENT), &p)) return e;
        u32 pAt = FindDown(p, lSector);
        if (!pAt) return HPFS_ERR_DIRBLK_CORRUPT;
        if (Get32(p.b, DB_FIRST_FREE) + upLen > DIRBLK_BYTES) {
            if (KXRESULT e = HpfsSplitDirblk(&p, &pAt)) return e;
            // The entry over L may now be the end entry of P's left half.
            pAt = FindDown(p, lSector);
            if (!pAt) return HPFS_ERR_DIRBLK_CORRUPT;
        }
        Place(p, pAt, up, upLen);
        // The entry that pointed at L now follows the inserted one. It bounds the names above the
        // median, so it must lead to R.
        SetEntryDown(p.b + pAt + upLen, rSector);
        Bump(p);
        if (KXRESULT e = WriteDirblk(p)) return e;
        // Taken from p and not from L's old field, because a split of the parent may have left p
        // as a different block.
        Put32(l.b, DB_PARENT, Get32(p.b, DB_SELF));
        Put32(r.b, DB_PARENT, Get32(p.b, DB_SELF));
    }
    if (KXRESULT e = WriteDirblk(l)) return e;
    if (KXRESULT e = WriteDirblk(r)) return e;
    // L's children need no change since L kept its sector; those that moved to R still name L as
    // their parent.
    if (KXRESULT e = Adopt(r)) return e;
    // An offset equal to m means the new name sorts just before the median, so it goes in front of
    // L's end entry. With m 980, mLen 44 and entries starting at 20, an offset of 1068 becomes 64
    // in R.
    if (*at > m) {
        *at = *at - (m + mLen) + DB_ENTRIES;
        l = r;
    }
    return KX_OK;
}
