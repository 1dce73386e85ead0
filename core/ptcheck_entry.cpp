/*
 * Checks one partition table entry against the disk geometry and logs what it finds. CheckPt
 * unpacks the begin and end triples, replaces large drive placeholders with values worked out from
 * the sector numbers, and then compares triples, start sector and sector count with each other.
 * Findings go to the inspection log, and the first code handed to Note becomes the result. For
 * types that are not known, and for links in the logical drive chain, several rules are relaxed to
 * information or a warning.
 */
#include "core/chs.h"
#include "core/inspectlog.h"
#include "core/kxpartedit.h"
#include "core/tablecheck.h"

namespace {

using ul = unsigned long;

// Cylinder and head count from 0, the sector from 1.
struct Triple {
    u32 c, h, s;
};

Triple Unpack(const BIOS_HSC& a) { return {a.Cyl(), a.Head(), a.Sect()}; }

Triple TrueTriple(u32 lba, const disk_info_tag* di) {
    Triple t{};
    log2chs(lba, di->heads, di->sectorsPerTrack, &t.c, &t.h, &t.s);
    return t;
}

// With 255 heads and 63 sectors, 0/1/1 gives 63 and 1/0/1 gives 16065. The sum is done in 64 bits
// so large cylinder numbers can't overflow. An all-zero triple wraps to the largest u64, which no
// 32-bit start sector equals.
u64 TripleLba(const Triple& t, const disk_info_tag* di) {
    return (u64{di->heads} * t.c + t.h) * di->sectorsPerTrack + t.s - 1;
}

// The triples are passed in rather than taken from the entry, so the same row can be printed again
// with corrected values.
void LogRow(const partition_info_tag* pi, const PartEntry_tag* e, const Triple& b, const Triple& en) {
    if (pi->tableIndex == PI_NO_TABLE_INDEX)
        InspectLogPrintf("      None -");
    else
        InspectLogPrintf("%9lu %d", ul{pi->tableSector}, int{pi->tableIndex});
    InspectLogPrintf(" %02X%7u%5u%5u %02X", unsigned{e->bootIndicator}, b.c, b.h, b.s, unsigned{e->type});
    InspectLogPrintf("%5u%5u%5u%10lu%10lu\r\n", en.c, en.h, en.s, ul{pi->startSector}, ul{pi->sectorCount});
}

// Keeps the first error found.
void Note(KXRESULT* result, KXRESULT code) {
    if (*result == KX_OK) *result = code;
}

}  // namespace

// Types 0x05 and 0x0F are not in this list; CheckPt tests for them separately when it looks for
// chain links.
bool kxIsKnownPtType(u8 t) {
    switch (t) {
    case 0x01: case 0x04: case 0x06: case 0x0E: case 0x11: case 0x14: case 0x16: case 0x1E:
    case 0x0B: case 0x0C: case 0x1B: case 0x1C: case 0x07: case 0x17:
        return true;
    default: return false;
    }
}

KXRESULT CheckPt(disk_info_tag* di, PartEntry_tag* e, partition_info_tag* pi, u32 ignore) {
    const bool known = kxIsKnownPtType(pi->type);
    if (known) pi->flags |= PI_KNOWN_TYPE;
    const bool link = (pi->type == 0x05 || pi->type == 0x0F) && kxIsLogical(pi);
    const u32 heads = di->heads, spt = di->sectorsPerTrack;
    // A count of 0 would put the last sector one before the start, so the start itself is used.
    // Start 63 with 16002 sectors ends at 16064.
    const u32 lastLba = pi->sectorCount ? pi->startSector + (pi->sectorCount - 1) : pi->startSector;

    Triple b = Unpack(e->begin), en = Unpack(e->end);
    LogRow(pi, e, b, en);
    // The triple fields of a table entry are too small for sectors far out on a large disk, so
    // such entries hold fixed filler values. Swapping in the true triple keeps the comparisons
    // below from reporting these as errors.
    if (LargeDrivePlaceholders(b.c, b.h, b.s, heads, spt, pi->type, pi->startSector)) {
        b = TrueTriple(pi->startSector, di);
        InspectLogPrintf("Info: Begin C,H,S values were large drive placeholders.\r\n");
    }
    if (LargeDrivePlaceholders(en.c, en.h, en.s, heads, spt, pi->type, lastLba)) {
        en = TrueTriple(lastLba, di);
        InspectLogPrintf("Info: End C,H,S values were large drive placeholders.\r\n");
        InspectLogPrintf("  Actual values are:\r\n");
        // The begin triple has been corrected by now as well, so this second row shows both real
        // positions.
        LogRow(pi, e, b, en);
    }

    KXRESULT result = KX_OK;
    // The mask drops the top bit, so 0x00 and 0x80 pass and any other value is logged. It doesn't
    // affect the result.
    if (e->bootIndicator & 0x7F)
        InspectLogPrintf("Warning: Partition boot flag expected to be 0x00 or 0x80,\r\n  not 0x%02X. This should "
                         "not be a problem.\n",
                         unsigned{e->bootIndicator});
    if (b.c >= di->cylinders)
        InspectLogPrintf("Error #%u: Partition begins after end of disk.\r\n  ucBeginCylinder (%u) must be less "
                         "than %u.\r\n",
                         unsigned{KX_ERR_PT_BEGIN_PAST_DISK}, b.c, unsigned{di->cylinders});
    // Head 0 or 1 is accepted: a partition may start right at a cylinder or one track after it,
    // behind its table.
    if (b.h > 1) {
        if (known) {
            Note(&result, KX_ERR_PT_BEGIN_HEAD);
            InspectLogPrintf("Error #%u", unsigned{KX_ERR_PT_BEGIN_HEAD});
        } else {
            InspectLogPrintf("Info");
        }
        InspectLogPrintf(": Partition didn't begin on head boundary.\r\n  ucBeginHead expected to be 0 or 1, not "
                         "%u.\r\n",
                         b.h);
    }
    if (b.s != 1) {
        if (known) {
            Note(&result, KX_ERR_PT_BEGIN_SECTOR);
            InspectLogPrintf("Error #%u", unsigned{KX_ERR_PT_BEGIN_SECTOR});
        } else {
            InspectLogPrintf("Info");
        }
        InspectLogPrintf(": Partition didn't begin on head boundary.\r\n  ucBeginSector expected to be 1, not "
                         "%u.\r\n",
                         b.s);
    }
    if (en.c >= di->cylinders)
        InspectLogPrintf("%s #%u: Partition ends after end of disk.\r\n  ucEndCylinder (%u) must be less than "
                         "%u.\r\n",
                         link ? "Warning" : "Error", unsigned{KX_ERR_PT_END_PAST_DISK}, en.c,
                         unsigned{di->cylinders});
    // A link only points to the next table in the chain, so it isn't held to ending on a cylinder
    // boundary.
    const bool endRule = known && !link;
    if (en.h != heads - 1) {
        if (endRule) {
            Note(&result, KX_ERR_PT_END_CYLINDER);
            InspectLogPrintf("Error #%u", unsigned{KX_ERR_PT_END_CYLINDER});
        } else {
            InspectLogPrintf("Info");
        }
        InspectLogPrintf(": Partition didn't end on cylinder boundary.\r\n  ucEndHead expected to be %u, not "
                         "%u.\r\n",
                         heads - 1, en.h);
    }
    if (en.s != spt) {
        if (endRule) {
            Note(&result, KX_ERR_PT_END_CYLINDER);
            InspectLogPrintf("Error #%u", unsigned{KX_ERR_PT_END_CYLINDER});
        } else {
            InspectLogPrintf("Info");
        }
        InspectLogPrintf(": Partition didn't end on cylinder boundary.\r\n  ucEndSector expected to be %u, not "
                         "%u.\r\n",
                         spt, en.s);
    }
    const u64 beginLba = TripleLba(b, di);
    // The start sector and the begin triple describe the same place and must agree, whatever the
    // partition type.
    if (pi->startSector != beginLba) {
        Note(&result, KX_ERR_PT_START);
        InspectLogPrintf("Error #%u: Starting sector of partition is inconsistent.\r\n  ulStartSect = %lu\r\n  "
                         "Begin C,H,S = %lu\r\n",
                         unsigned{KX_ERR_PT_START}, ul{pi->startSector}, ul{static_cast<u32>(beginLba)});
    }
    // A logical drive or link has to lie behind the table that describes it. Entries that come
    // from no table carry PI_NO_TABLE_SECTOR and are left out.
    if (pi->tableSector != PI_NO_TABLE_SECTOR && pi->startSector < pi->tableSector) {
        Note(&result, KX_ERR_PT_BACKWARD_CHAIN);
        InspectLogPrintf("Error #%u: Logical Drive chain extends toward start of drive.\r\n",
                         unsigned{KX_ERR_PT_BACKWARD_CHAIN});
        InspectLogPrintf("  This is incompatible with DOS FDISK.\r\n  Linux fdisk is one source of this problem.\r\n");
    }
    if (pi->sectorCount == 0) {
        if (known && !link) {
            Note(&result, KX_ERR_NO_SECTORS);
            InspectLogPrintf("Error #%u: This partition unexpectedly contains no sectors.\r\n",
                             unsigned{KX_ERR_NO_SECTORS});
        } else {
            InspectLogPrintf("Info: This partition unexpectedly contains no sectors.\r\n");
        }
    }
    const u64 endLba = TripleLba(en, di);
    // Both ends are included, hence the + 1: 63 to 16064 spans 16002 sectors. If the end lies well
    // before the beginning, the unsigned result wraps to a huge value that can't match the 32-bit
    // count.
    const u64 span = endLba + 1 - beginLba;
    if (span != pi->sectorCount) {
        if (!link) Note(&result, KX_ERR_PT_COUNT);
        InspectLogPrintf("%s #%u: Number of sectors in partition is inconsistent.\r\n  ucSectors   = %lu\n  end - "
                         "begin = %lu\n",
                         link ? "Warning" : "Error", unsigned{KX_ERR_PT_COUNT}, ul{pi->sectorCount},
                         ul{static_cast<u32>(span)});
    }
    // With ignore set, the log rows and the PI_KNOWN_TYPE flag remain; only the error code is
    // suppressed.
    return ignore ? KX_OK : result;
}
