// The disks must still be laid out as they were when the batch file was
// written: same geometry, the same partitions in the same places, and every
// operation on a disk that was recorded.
#include "core/kxdebug.h"
#include "core/kxdisk.h"
#include "core/kxpart.h"
#include "engine/batch_executor.h"
#include "engine/batch_plan.h"

namespace {

// The walk ignores drive numbers, so it can step past the end of one disk's records into the next
// disk's; the caller has to compare GetDriveID() afterwards. Null means that the records ran out.
const PartitionConfigCheck* SkipFree(const PartitionConfigCheck* pc) {
    while (pc && pc->fsKind == FS_FREE) pc = pc->next;
    return pc;
}

const partition_info_tag* SkipFree(const partition_info_tag* pi) {
    while (pi && pi->fsKind == FS_FREE) pi = pi->next;
    return pi;
}

// Adding 48 turns a value from 0 to 9 into its digit; a larger one comes out as another character,
// so type 12 is traced as '<'. Both pointers must be non-null.
void TraceBoth(const disk_info_tag* di, const partition_info_tag* pi, const PartitionConfigCheck* pc) {
    dprintf("\nCheckDiskConfig: disk %d\n", di->diskNumber);
    dprintf("CheckDiskConfig: pi partition start %u\n", static_cast<unsigned>(pi->startSector));
    dprintf("CheckDiskConfig: pc partition start %u\n", static_cast<unsigned>(pc->startSector));
    dprintf("CheckDiskConfig: pi partition num sects %u\n", static_cast<unsigned>(pi->sectorCount));
    dprintf("CheckDiskConfig: pc partition num sects %u\n", static_cast<unsigned>(pc->sectorCount));
    dprintf("CheckDiskConfig: pi partition type %c\n", static_cast<char>(48 + pi->type));
    dprintf("CheckDiskConfig: pc partition type %c\n", static_cast<char>(48 + pc->partType));
    dprintf("CheckDiskConfig: pi partition FSType %c\n", static_cast<char>(48 + pi->fsKind));
    dprintf("CheckDiskConfig: pc partition FSType %c\n", static_cast<char>(48 + pc->fsKind));
}

// Walks the disk's partitions and the recorded ones in step, passing over free space on both
// sides. Partition, gap, partition therefore matches two records with no free entry between them,
// as long as starts and sizes agree. The records of one disk must stand together and in the disk's
// own order.
KXRESULT CheckPartitions(const disk_info_tag* di, const PartitionConfigCheck* first) {
    // With no record for this disk pc ends up null, which passes if the disk holds nothing but
    // free space.
    const PartitionConfigCheck* pc = first;
    while (pc && pc->GetDriveID() != di->diskNumber) pc = pc->next;
    for (const partition_info_tag* pi = SkipFree(di->firstPi); pi; pi = SkipFree(pi->next)) {
        pc = SkipFree(pc);
        if (!pc) {
            dprintf("\nCheckDiskConfig: Drives or partitions have been detected that were not present when "
                    "batch file was created.\n");
            return KX_ERR_BATCH_LAYOUT;
        }
        // The records have moved on to another drive while this disk still has a partition: it
        // holds more than was recorded.
        if (pc->GetDriveID() != di->diskNumber) {
            dprintf("\nCheckDiskConfig: di->Dn != GetDriveID()\n");
            return KX_ERR_BATCH_LAYOUT;
        }
        // The first difference decides the message; TraceBoth shows all four values of both sides.
        const char* why = nullptr;
        if (pi->startSector != pc->startSector) why = "CheckDiskConfig: Start Sects don't match\n";
        else if (pi->sectorCount != pc->sectorCount) why = "CheckDiskConfig: Num Sects don't match\n";
        else if (pi->type != pc->partType) why = "CheckDiskConfig: Partition types don't match\n";
        else if (pi->fsKind != pc->fsKind) why = "CheckDiskConfig: FSTypes don't match\n";
        if (why) {
            TraceBoth(di, pi, pc);
            dprintf("%s", why);
            return KX_ERR_BATCH_LAYOUT;
        }
        pc = pc->next;
    }
    // The disk's partitions are used up, so a record left for the same drive is a partition that
    // has gone.
    pc = SkipFree(pc);
    if (pc && pc->GetDriveID() == di->diskNumber) {
        dprintf("\nCheckDiskConfig: some Disk Config struct remaining that is not FS_FREE\n");
        return KX_ERR_BATCH_LAYOUT;
    }
    return KX_OK;
}

}  // namespace

// With a plan, partitions are compared with the layout it predicts after some operations; with
// null, with the records in the file. Geometry and the operations' drives are checked either way.
// ReadBatchList tries its ways of resuming a cut run on KX_ERR_BATCH_LAYOUT alone, so the choice
// of error code matters.
KXRESULT KXBatchMgrExec::CheckDiskConfig(const BATCH_PLAN* plan) {
    disk_info_tag* chain = nullptr;
    if (KXRESULT r = kxGetDiskInfo(&chain)) return r;

    const disk_info_tag* common[BATCH_MAX_COMMON_DISKS];
    u32 commonCount = 0;
    for (const disk_info_tag* di = chain; di; di = di->next) {
        const DiskConfigCheck* dc = lists.dcHead;
        while (dc && dc->GetDriveID() != di->diskNumber) dc = dc->next;
        // A disk the file does not record is no error by itself; it stays out of common, and an
        // operation on it is refused below.
        if (!dc) continue;
        // One cylinder of difference is accepted: with 1024 recorded, 1023 and 1025 pass and 1022
        // gives -2 and fails. The casts keep the difference signed.
        int dCyl = static_cast<int>(di->cylinders) - static_cast<int>(dc->GetCylinders());
        if (dCyl > 1 || dCyl < -1) {
            dprintf("\nCheckDiskConfig: ERROR: Geometry Doesn't Match: di->Cylinders = %d; dc->GetCylinders()=%d\n",
                    di->cylinders, dc->GetCylinders());
            return KX_ERR_BATCH_GEOMETRY;
        }
        if (di->heads != dc->GetHeads()) {
            dprintf("\nCheckDiskConfig: ERROR: Geometry Doesn't Match: di->Heads = %d; dc->GetHeads()=%d\n", di->heads,
                    dc->GetHeads());
            return KX_ERR_BATCH_GEOMETRY;
        }
        if (di->sectorsPerTrack != dc->GetSectsPerTrack()) {
            dprintf("\nCheckDiskConfig: ERROR: Geometry Doesn't Match: di->SectsPerTrack = %d; "
                    "dc->GetSectsPerTrack()=%d\n",
                    di->sectorsPerTrack, dc->GetSectsPerTrack());
            return KX_ERR_BATCH_GEOMETRY;
        }
        if (commonCount < BATCH_MAX_COMMON_DISKS) common[commonCount++] = di;
    }

    // Runs after the geometry of all disks has passed, so a geometry error on a later disk comes
    // before a layout error on an earlier one.
    for (u32 k = 0; k < commonCount; ++k)
        if (KXRESULT r = plan ? kxBatchPlanCheckDisk(*plan, common[k]) : CheckPartitions(common[k], lists.pcHead))
            return r;

    // Operations finished before a cut are looked at too, so their disks must still be present.
    for (const KXBatchOperation* op = lists.opHead; op; op = op->next) {
        bool found = false;
        for (u32 k = 0; k < commonCount && !found; ++k) found = common[k]->diskNumber == op->GetDriveId();
        if (!found) {
            dprintf("\nCheckDiskConfig: ERROR: command to be performed on a hard disk not in the CommonList. "
                    "op->GetDriveId()=%d, di->Dn=%d\n",
                    op->GetDriveId(), commonCount ? common[commonCount - 1]->diskNumber : -1);
            return KX_ERR_BATCH_DISK_NOT_COMMON;
        }
    }
    return KX_OK;
}
