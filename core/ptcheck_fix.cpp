#include <cstring>

#include "core/kxdebug.h"
#include "core/kxerror.h"
#include "core/kxle.h"
#include "core/kxpartedit.h"
#include "core/tablecheck.h"
#include "core/uibridge.h"
#include "ptcheck_fat.h"
#include "ptedit_util.h"

using namespace ptcheck;

namespace {

using ul = unsigned long;

bool IsFatKind(u8 kind) { return kind == FS_FAT || kind == FS_FAT32; }

int AskFix(int code, const disk_info_tag* di) {
    if (!ui) return UI_FIX_NONE;
    u32 chosen = 0;
    return ui->GetFixOption(code, KX_SEV_WARNING, 1, u32{di->diskNumber} + 1, 0, nullptr, 0, &chosen);
}

// Whether any cluster of the FAT volume on pi from sector `limit` (absolute)
// on is in use. A failure means the volume could not be read as FAT.
KXRESULT TailInUse(partition_info_tag* pi, u32 limit, bool* inUse) {
    *inUse = true;
    ptedit::SectorBuf buf;
    if (!buf) return KX_ERR_NO_SECTOR_BUFFER;
    if (KXRESULT r = phyRead(pi->disk, pi->startSector, buf.get(), 1)) return r;
    FatLayout f{};
    if (!ParseFatBootSector(buf.get(), &f)) return KX_ERR_UNKNOWN_FS;
    if (limit <= pi->startSector) return KX_OK;
    u32 rel = (limit - pi->startSector) / f.multiplier;
    // Cutting into the system area loses the volume whatever the FAT says.
    if (rel <= f.systemSectors) return KX_OK;
    u32 first = 2 + (rel - f.systemSectors) / f.sectorsPerCluster;
    u64 last = u64{f.clusterCount} + 1;
    u32 capacity = FatCapacity(f);
    if (last >= capacity) last = capacity - 1;
    FatTable fat(pi->disk, pi->startSector, f, 0);
    for (u64 c = first; c <= last; ++c) {
        u32 v = 0;
        if (KXRESULT r = fat.Get(static_cast<u32>(c), &v)) return r;
        if (v != 0) return KX_OK;
    }
    *inUse = false;
    return KX_OK;
}

// The boot sector a new partition size gives a FAT volume. The totals change
// only where the FAT can still index every cluster, the cluster count stays on
// its side of the FAT12/16/32 limits and no cluster in use is cut off; a
// volume that may not grow keeps its size, one that must shrink and cannot
// refuses the repair.
struct BootPlan {
    u8 sector[SECTOR_SIZE];
    bool write = false;
};

KXRESULT PlanBootSector(partition_info_tag* pi, u32 newCount, BootPlan* plan) {
    if (KXRESULT r = phyRead(pi->disk, pi->startSector, plan->sector, 1)) return r;
    FatLayout f{};
    if (!ParseFatBootSector(plan->sector, &f)) return KX_OK;
    u32 newTotal = newCount / f.multiplier;
    if (newTotal == f.totalSectors) return KX_OK;
    bool growing = newTotal > f.totalSectors;
    u32 clusters = 0;
    bool fits = ClustersForTotal(f, newTotal, &clusters) &&
                FatBitsForClusters(clusters) == FatBitsForClusters(f.clusterCount) &&
                u64{clusters} + 2 <= FatCapacity(f);
    if (fits && !growing) {
        bool inUse = true;
        if (KXRESULT r = TailInUse(pi, pi->startSector + newCount, &inUse)) return r;
        fits = !inUse;
    }
    if (!fits) return growing ? KX_OK : KX_ERR_FAT_TYPE_RANGE;
    if (pi->fsKind == FS_FAT32 || f.fat32Layout || newTotal > 0xFFFF) {
        kxPutLe16(plan->sector + 19, 0);
        kxPutLe32(plan->sector + 32, newTotal);
    } else {
        kxPutLe16(plan->sector + 19, static_cast<u16>(newTotal));
    }
    plan->write = true;
    return KX_OK;
}

}  // namespace

KXRESULT kxFixPIEndSector(partition_info_tag* pi, partition_info_tag* link, u32 end) {
    disk_info_tag* di = pi->disk;
    if (end > di->knownEnd) {
        dprintf("kxFixPIEndSector: NewEndSector (%lu) is invalid for disk size (%lu)", ul{end}, ul{di->knownEnd});
        return KX_ERR_PT_END_PAST_DISK;
    }
    if (end <= pi->startSector || (link && end <= link->startSector)) return KX_ERR_BAD_ARGUMENT;
    BootPlan plan;
    if (IsFatKind(pi->fsKind))
        if (KXRESULT r = PlanBootSector(pi, end - pi->startSector, &plan)) return r;
    if (link) {
        dprintf("kxFixPIEndSector: changing EPBRs end sector from %lu to %lu on disk #%d start sector %lu.\n",
                static_cast<ul>(kxPiEnd(link)), ul{end}, int{di->diskNumber}, ul{link->startSector});
        if (KXRESULT r = kxUpdatePt(link, link->startSector, end)) return r;
    }
    dprintf("kxFixPIEndSector: changing partition end sector from %lu to %lu on disk #%d start sector %lu.\n",
            static_cast<ul>(kxPiEnd(pi)), ul{end}, int{di->diskNumber}, ul{pi->startSector});
    if (KXRESULT r = kxUpdatePt(pi, pi->startSector, end)) return r;
    return plan.write ? phyWrite(di, pi->startSector, plan.sector, 1) : KX_OK;
}

KXRESULT kxFixPTErrors(disk_info_tag* di, u32 ignore) {
    di->flags &= ~DI_TABLES_BAD;
    const u32 cyl = u32{di->heads} * di->sectorsPerTrack;
    const u32 track = di->sectorsPerTrack;
    partition_info_tag* link = nullptr;
    partition_info_tag* prev = nullptr;
    for (partition_info_tag* p = di->firstPi; p && cyl; prev = p, p = p->next) {
        if (kxIsLink(p)) link = p;
        partition_info_tag* ownLink = (kxIsLogical(p) && prev && prev == link) ? link : nullptr;
        if (!IsFatKind(p->fsKind) && p->fsKind != FS_UNFORMATTED) continue;
        const u64 extEnd = di->extendedPi ? kxPiEnd(di->extendedPi) : 0;

        u64 end = kxPiEnd(p);
        u32 offset = p->startSector % cyl;
        if (end % cyl != 0 && (offset == 0 || offset == track)) {
            u64 newEnd = end + (cyl - end % cyl);
            bool room = !p->next || p->next->startSector >= newEnd;
            // Rounding up must not carry a logical partition out of its
            // extended partition: the next check would only cut it back.
            if (kxIsLogical(p) && newEnd > extEnd) room = false;
            if (room && newEnd <= 0xFFFFFFFFu && AskFix(KX_FIX_END_CYLINDER, di) == UI_FIX_YES)
                if (kxFixPIEndSector(p, ownLink, static_cast<u32>(newEnd))) return kxCheckPt2(di, ignore);
        }

        end = kxPiEnd(p);
        u64 limit = di->knownEnd;
        if (ownLink && end > extEnd) limit = extEnd;
        if (end <= limit) continue;
        bool allowed = true;
        if (IsFatKind(p->fsKind)) {
            bool inUse = true;
            if (TailInUse(p, static_cast<u32>(limit), &inUse)) return kxCheckPt2(di, ignore);
            allowed = !inUse;
        }
        if (allowed && AskFix(KX_FIX_END_PAST_DISK, di) == UI_FIX_YES)
            if (kxFixPIEndSector(p, ownLink, static_cast<u32>(limit))) return kxCheckPt2(di, ignore);
    }
    return kxCheckPt2(di, ignore);
}
