// The system structures: boot sector, superblock (bitmaps, root, bad-sector
// list, directory band, user-ID table), spare block (hot fixes, spare
// DIRBLKs, code pages, checksums). Every count and chain read off the disk
// is bounded before it is followed.
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "hpfs/hpfs_errors.h"
#include "hpfs/hpfs_vars.h"
#include "hpfs_check_internal.h"
#include "hpfs_hotfix.h"

namespace {

// Checks the fixed structures of an HPFS volume and gives up at the first finding that has a code.
// HpfsValidateSuper claims the leading system sectors and then follows the superblock's pointers;
// HpfsValidateSpare does the same for the spare block and takes in the code pages. Structures pass
// through Taken, which wants their sectors marked in use and not yet owned, so the claims of one
// step expose an overlap in a later one. Sizes are added up in HpfsStats on the way. The boot
// sector, superblock and spare block must already be in HpfsVars.
constexpr u32 CP_ENTRIES_OFFSET = 16;
constexpr u32 CP_ENTRY_BYTES = 16;
// With 512-byte sectors this is (512 - 16) / 16 = 31 entries behind the 16-byte header.
constexpr u32 CP_ENTRIES_PER_SECTOR = (SECTOR_SIZE - CP_ENTRIES_OFFSET) / CP_ENTRY_BYTES;
constexpr u32 CP_SEEN_MAX = 255;

// CheckAlloc and a claim; `code` stands for either failure.
KXRESULT Taken(u32 sector, u32 count, KXRESULT code, const char* what) {
    // The bitmap is asked first, so sectors marked free end here and are not claimed.
    if (CheckAlloc(sector, count) != KX_OK) {
        dprintf("%s at %lu (%lu sectors) is not marked in use\n", what, static_cast<unsigned long>(sector),
                static_cast<unsigned long>(count));
        return code;
    }
    KXRESULT r = Claim(sector, count, what);
    // A double claim keeps its own code, so that a shared sector can be told from a structure that
    // is only marked free. Other claim failures become `code`.
    return r == HPFS_ERR_OVERCOUNTED ? r : (r ? code : KX_OK);
}

// 4-sector structures lie on a 4-sector boundary.
KXRESULT Aligned(u32 sector, KXRESULT code, const char* what) {
    if (sector & 3) {
        dprintf("%s at %lu is not on a 4-sector boundary\n", what, static_cast<unsigned long>(sector));
        return code;
    }
    return KX_OK;
}

// Bounds the range before reading it and turns a bad range or a failed read into the caller's
// `code`. Pointers into the leading system sectors are refused as well.
KXRESULT Read(u32 h, u32 sector, void* buffer, u32 count, KXRESULT code) {
    // The sum needs 64 bits: sector 0xFFFFFFFE with a count of 4 would wrap to 2 in 32 bits and
    // pass the test.
    if (u64{sector} + count > HpfsSectsOnVol() || sector < HPFS_SYSTEM_SECTORS) return code;
    return HotFixedRead(h, sector, buffer, count) == KX_OK ? KX_OK : code;
}

// Reads the list of bitmap addresses, then claims the list and the 4-sector bitmap of each band.
// Later steps hang on `r`, so a failure falls through to the one place that frees the buffer.
KXRESULT BandBitmaps(u32 h) {
    const u32 n = HpfsSectsOnVol();
    const u32 listSects = HpfsListSectors(n);
    const u32 list = SuperGet(SB_BITMAP_LIST);
    u8* buf = nullptr;
    if (kxGetMemory(listSects * SECTOR_SIZE, &buf) != KX_OK) return KX_ERR_NO_MEMORY;
    KXRESULT r = Read(h, list, buf, listSects, HPFS_ERR_SYSTEM_READ);
    if (r == KX_OK) {
        HpfsStats.systemSects += listSects;
        r = Taken(list, listSects, HPFS_ERR_SYSTEM_FREE, "bitmap list");
    }
    if (r == KX_OK) r = Aligned(list, HPFS_ERR_SYSTEM_FREE, "bitmap list");
    const u32 entries = listSects * (SECTOR_SIZE / 4);
    for (u32 k = 0; r == KX_OK && k < HpfsVars.bands; ++k) {
        const u32 at = Get32(buf, k * 4);
        if (k >= entries || at == 0) {
            dprintf("Band %lu has no bitmap\n", static_cast<unsigned long>(k));
            r = HPFS_ERR_SYSTEM_FREE;
            break;
        }
        r = Aligned(at, HPFS_ERR_SYSTEM_FREE, "band bitmap");
        if (r == KX_OK) r = Taken(at, 4, HPFS_ERR_SYSTEM_FREE, "band bitmap");
        HpfsStats.systemSects += 4;
    }
    // The entry after the last band must be zero when the list has room for it; anything else
    // means the list and the band count disagree.
    if (r == KX_OK && HpfsVars.bands < entries && Get32(buf, HpfsVars.bands * 4) != 0) r = HPFS_ERR_SYSTEM_FREE;
    kxFreeMemory(&buf);
    return r;
}

// Tests the root FNODE against the bitmap without claiming it, and keeps the address of the root's
// top DIRBLK for later.
KXRESULT Root(u32 h) {
    const u32 root = SuperGet(SB_ROOT_FNODE);
    if (CheckAlloc(root, 1) != KX_OK) return HPFS_ERR_SYSTEM_FREE;
    FNODE f;
    if (Read(h, root, f.b, 1, HPFS_ERR_DIR_READ)) return HPFS_ERR_DIR_READ;
    // The root is its own parent, which distinguishes its FNODE from that of another folder.
    if (Get32(f.b, FN_PARENT) != root) return HPFS_ERR_ROOT;
    HpfsStats.rootDirblk = LeafDisk(FnodeAlblk(&f).Entry(0));
    return KX_OK;
}

// The bad-sector chain: as many blocks as the count needs, each in use and
// claimed once, so a cycle or a stray link ends it.
KXRESULT BadList(u32 h) {
    const u32 n = HpfsSectsOnVol();
    const u32 count = SuperGet(SB_BAD_COUNT);
    // A volume cannot have more bad sectors than sectors. This also bounds the loop below.
    if (count > n) return HPFS_ERR_BAD_LIST;
    u32 block = SuperGet(SB_BAD_LIST);
    u8 buf[HPFS_BAD_BLOCK_SECTORS * SECTOR_SIZE];
    // The first block is claimed and read even when the count is zero, so the pointer must be
    // valid on a volume without bad sectors.
    if (KXRESULT r = Taken(block, 4, HPFS_ERR_SYSTEM_FREE, "bad-sector list")) return r;
    HpfsStats.systemSects += 4;
    if (Read(h, block, buf, 4, HPFS_ERR_SYSTEM_READ)) return HPFS_ERR_SYSTEM_READ;
    u32 slot = 0;
    for (u32 i = 0; i < count; ++i) {
        // The link is followed only when the block is used up and entries are still due. A link
        // behind the last needed entry is not looked at.
        if (slot == HPFS_BAD_PER_BLOCK) {
            block = Get32(buf, 0);
            if (block == 0) return HPFS_ERR_BAD_LIST;
            KXRESULT r = Taken(block, 4, HPFS_ERR_SYSTEM_FREE, "bad-sector list");
            // A block claimed before means that the chain runs back or into another structure, so
            // it is reported as a broken list. A bad sector listed twice keeps
            // HPFS_ERR_OVERCOUNTED instead.
            if (r == HPFS_ERR_OVERCOUNTED) return HPFS_ERR_BAD_LIST;
            if (r) return r;
            HpfsStats.systemSects += 4;
            if (Read(h, block, buf, 4, HPFS_ERR_SYSTEM_READ)) return HPFS_ERR_SYSTEM_READ;
            slot = 0;
        }
        // Word 0 of a block is the link to the next one, so slot 0 is at byte 4 and slot 1 at byte
        // 8.
        const u32 bad = Get32(buf, 4 + slot * 4);
        ++slot;
        if (KXRESULT r = Taken(bad, 1, HPFS_ERR_SYSTEM_FREE, "bad sector")) return r;
        ++HpfsStats.badSects;
    }
    return KX_OK;
}

KXRESULT DirBand(u32 h) {
    const u32 sects = SuperGet(SB_DIRBAND_SECTS), first = DirBandFirst(), last = DirBandLast();
    // First, last and length must agree, in whole 4-sector DIRBLKs. The slot limit has to hold
    // before the band's bitmap is counted below. The difference is taken in 64 bits so that adding
    // 1 cannot wrap to 0.
    if (sects == 0 || last < first || u64{last} - first + 1 != sects || sects / 4 > HPFS_DIRBAND_MAX_SLOTS ||
        (first & 3) || (sects & 3)) {
        dprintf("Directory band %lu-%lu of %lu sectors is not valid\n", static_cast<unsigned long>(first),
                static_cast<unsigned long>(last), static_cast<unsigned long>(sects));
        return HPFS_ERR_SYSTEM_FREE;
    }
    if (KXRESULT r = Taken(first, sects, HPFS_ERR_SYSTEM_FREE, "directory band")) return r;
    HpfsStats.systemSects += sects;
    const u32 map = SuperGet(SB_DIRBAND_BITMAP);
    if (KXRESULT r = Aligned(map, HPFS_ERR_SYSTEM_FREE, "directory band bitmap")) return r;
    if (KXRESULT r = Taken(map, 4, HPFS_ERR_SYSTEM_FREE, "directory band bitmap")) return r;
    HpfsStats.systemSects += 4;
    if (Read(h, map, HpfsVars.dirBitmap, 4, HPFS_ERR_SYSTEM_READ)) return HPFS_ERR_SYSTEM_READ;
    // A set bit is a free DIRBLK of 4 sectors. A band of 400 sectors with 60 of its 100 bits set
    // has 400 - 240 = 160 sectors in use.
    HpfsStats.dirBandUsed = sects - 4 * CountSetBits(HpfsVars.dirBitmap, 0, sects / 4);
    if (KXRESULT r = Taken(SuperGet(SB_USERID), HPFS_USERID_SECTORS, HPFS_ERR_SYSTEM_FREE, "user-ID table")) return r;
    HpfsStats.systemSects += HPFS_USERID_SECTORS;
    return KX_OK;
}

}  // namespace

// Copies serial number and label for the report and judges nothing. The label has no terminator on
// disk, so one is added here.
void HpfsValidateBoot() {
    HpfsStats.serial = Get32(HpfsVars.boot, HB_SERIAL);
    std::memcpy(HpfsStats.label, HpfsVars.boot + HB_LABEL, HB_LABEL_LEN);
    HpfsStats.label[HB_LABEL_LEN] = 0;
}

KXRESULT HpfsValidateSuper(u32 h) {
    const u32 n = HpfsSectsOnVol();
    HpfsStats.systemSects = HPFS_SYSTEM_SECTORS;
    // These sectors are claimed before any pointer is followed, so that a structure placed over
    // them counts as a double claim.
    if (KXRESULT r = Claim(0, HPFS_SYSTEM_SECTORS, "system sectors")) return r;
    if (Get32(HpfsVars.boot, HB_HUGE_SECTS) < n || SuperGet(SB_SIG1) != SB_SIGNATURE1 ||
        SuperGet(SB_SIG2) != SB_SIGNATURE2)
        return HPFS_ERR_SUPER;
    const u8 version = HpfsVars.super[SB_VERSION], func = HpfsVars.super[SB_FUNC_VERSION];
    if (version != 2 || func < 2 || func > 4) return HPFS_ERR_VERSION;
    // Version 4 is accepted at any size; otherwise the size decides between 2 and 3. A 2 on a
    // volume above HPFS_FUNC_LIMIT gives 3 here, and the difference is only traced.
    const u8 expected = func == 4 ? 4 : (n > HPFS_FUNC_LIMIT ? 3 : 2);
    if (func != expected)
        dprintf("OS/2 quirk: FuncVersion is %d, should be %d for partition with %lu sects!\n", func, expected,
                static_cast<unsigned long>(n));
    if (KXRESULT r = BandBitmaps(h)) return r;
    if (KXRESULT r = Root(h)) return r;
    if (KXRESULT r = BadList(h)) return r;
    return DirBand(h);
}

// Signatures and flags come before the counts, and the counts before the arrays they index. The
// dirty flag, the extra flags and wrong checksums are traced without failing the check.
KXRESULT HpfsValidateSpare(u32 h) {
    if (SpareGet(SP_SIG1) != SP_SIGNATURE1 || SpareGet(SP_SIG2) != SP_SIGNATURE2) return HPFS_ERR_SPARE;
    const u8 flags = HpfsVars.spare[SP_FLAGS];
    if (flags & SPF_DIRTY) {
        dprintf("\n  This volume has unwritten data which may make the partition appear to have\n");
        dprintf("  errors when it is checked.  Please remember to shut down OS/2 before\n");
        dprintf("  running this program again -- it will continue to check the disk now...\n");
    }
    // Hot fixes in use end the check before the map is read.
    if (flags & SPF_HOTFIXES) return HPFS_ERR_HOTFIXES;
    if (flags & SPF_CORRUPT) return HPFS_ERR_MARKED_CORRUPT;
    if (flags & SPF_EXTRA) dprintf("  Partition has EXTRA_FLAGS\n");
    const u32 hotfixes = SpareGet(SP_HOTFIX_COUNT);
    // The limit comes before the map is indexed with this count. The next test is stricter: the
    // count must be the one that belongs to a volume of this size.
    if (hotfixes > HPFS_HOTFIX_MAX) {
        dprintf("  Too many Hot-Fix Sectors\n");
        return HPFS_ERR_TOO_MANY_HOTFIXES;
    }
    if (hotfixes != HpfsHotfixCount(HpfsSectsOnVol())) {
        dprintf("  Wrong number of Hot-Fix Sectors\n");
        return HPFS_ERR_HOTFIX_COUNT;
    }
    u8 map[HPFS_HOTFIX_MAP_SECTORS * SECTOR_SIZE];
    const u32 mapAt = SpareGet(SP_HOTFIX_MAP);
    if (Read(h, mapAt, map, 4, HPFS_ERR_SYSTEM_READ)) return HPFS_ERR_SYSTEM_READ;
    if (KXRESULT r = Taken(mapAt, 4, HPFS_ERR_HOTFIX_FREE, "hot-fix map")) return r;
    HpfsStats.systemSects += 4;
    for (u32 i = 0; i < hotfixes; ++i) {
        // The sectors claimed are the second group of `hotfixes` words in the map. With a count of
        // 3 those are words 3 to 5, at bytes 12, 16 and 20.
        if (KXRESULT r = Taken(Get32(map, (hotfixes + i) * 4), 1, HPFS_ERR_HOTFIX_FREE, "hot-fix sector")) return r;
        ++HpfsStats.systemSects;
    }
    const u32 spares = SpareGet(SP_SPARE_COUNT);
    // The first test keeps the loop inside the address array of the spare block; the second
    // refuses more free spare DIRBLKs than there are.
    if (spares > HPFS_SPARE_DIRBLK_MAX || SpareGet(SP_SPARE_FREE) > spares) return HPFS_ERR_SPARE;
    for (u32 i = 0; i < spares; ++i) {
        const u32 at = SpareGet(SP_SPARE_DIRBLKS + i * 4);
        if (KXRESULT r = Aligned(at, HPFS_ERR_SPARE_FREE, "spare DIRBLK")) return r;
        if (KXRESULT r = Taken(at, 4, HPFS_ERR_SPARE_FREE, "spare DIRBLK")) return r;
        HpfsStats.systemSects += 4;
    }
    if (KXRESULT r = HpfsValidateCodePages(h)) return r;
    u32 superSum = 0, spareSum = 0;
    HpfsChecksums(&superSum, &spareSum);
    if (SpareGet(SP_SUPER_CHKSUM) != superSum)
        dprintf("Checksum for Superblk is incorrect (%08lx, should be %08lx)\n",
                static_cast<unsigned long>(SpareGet(SP_SUPER_CHKSUM)), static_cast<unsigned long>(superSum));
    if (SpareGet(SP_SPARE_CHKSUM) != spareSum)
        dprintf("Checksum for Spareblk is incorrect (%08lx, should be %08lx)\n",
                static_cast<unsigned long>(SpareGet(SP_SPARE_CHKSUM)), static_cast<unsigned long>(spareSum));
    return KX_OK;
}

// Follows the chain of directory sectors and claims each data sector they name once. Without a
// directory the loop does not run, and the count in the spare block must then be zero.
KXRESULT HpfsValidateCodePages(u32 h) {
    u32 seen[CP_SEEN_MAX];
    u32 seenCount = 0, total = 0;
    u8 dir[SECTOR_SIZE], data[SECTOR_SIZE];
    const u32 n = HpfsSectsOnVol();
    // A chain longer than the volume has sectors is a cycle; the claims end
    // one sooner.
    for (u32 at = SpareGet(SP_CODEPAGE_DIR), steps = 0; at != 0; at = Get32(dir, 12), ++steps) {
        if (steps >= n || Read(h, at, dir, 1, HPFS_ERR_SYSTEM_READ)) return steps >= n ? HPFS_ERR_CODEPAGE : HPFS_ERR_SYSTEM_READ;
        // Here a double claim also becomes HPFS_ERR_CODEPAGE, so a directory sector that links to
        // itself is reported on its second visit.
        if (Get32(dir, 0) != CPDIR_SIGNATURE || Taken(at, 1, HPFS_ERR_CODEPAGE, "code-page directory"))
            return HPFS_ERR_CODEPAGE;
        ++HpfsStats.systemSects;
        ++HpfsStats.cpDirSects;
        const u32 entries = Get32(dir, 4);
        // Keeps the entry reads inside the sector: with 31 entries the last sector field is at 16
        // + 30 * 16 + 8 = 504.
        if (entries > CP_ENTRIES_PER_SECTOR) return HPFS_ERR_CODEPAGE;
        total += entries;
        for (u32 e = 0; e < entries; ++e) {
            const u32 sector = Get32(dir, CP_ENTRIES_OFFSET + e * CP_ENTRY_BYTES + 8);
            bool known = false;
            for (u32 i = 0; i < seenCount && !known; ++i) known = seen[i] == sector;
            // Several entries may name the same data sector. It is claimed for the first of them
            // only, since a second claim would be reported as an overlap.
            if (known) continue;
            if (seenCount == CP_SEEN_MAX) return HPFS_ERR_CODEPAGE;
            seen[seenCount++] = sector;
            if (Read(h, sector, data, 1, HPFS_ERR_SYSTEM_READ)) return HPFS_ERR_SYSTEM_READ;
            if (Get32(data, 0) != CPDATA_SIGNATURE || Taken(sector, 1, HPFS_ERR_CODEPAGE, "code-page data"))
                return HPFS_ERR_CODEPAGE;
            ++HpfsStats.systemSects;
            ++HpfsStats.cpDataSects;
        }
    }
    // `total` counts entries, not data sectors, so entries that share a sector are each included.
    return total == SpareGet(SP_CODEPAGE_COUNT) ? KX_OK : HPFS_ERR_CODEPAGE;
}
