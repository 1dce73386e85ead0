/*
 * Logs a disk's partition records and judges how they lie relative to one another. kxCheckPt2
 * prints a heading and a row for each record, then LayoutCheck walks the same list again, and
 * kxResetLegalOps runs whatever the outcome. The walk leans on list order: a primary is compared
 * with the end of the one before it, a logical with the link record last met. Findings are logged
 * as they turn up, the first error code becomes the verdict, and a nonzero ignore turns that
 * verdict into KX_OK while the logged lines stay.
 */
#include <string>

#include "core/inspectlog.h"
#include "core/kxpartedit.h"
#include "core/legalops.h"
#include "core/tablecheck.h"

namespace {

using ul = unsigned long;

void LogHeader(const disk_info_tag* di) {
    InspectLogPrintf("\r\n%s", std::string(78, '=').c_str());
    InspectLogPrintf("\r\nDisk %d:  %s Megabytes\r\n", int{di->diskNumber}, sect2mb(di->totalSectors));
    InspectLogPrintf("============================= Partition Information ==========================\r\n");
    InspectLogPrintf("Volume        Partition                        Partition       Start     Total\r\n");
    InspectLogPrintf("Letter:Label  Type            Status   Size MB Sector    #    Sector   Sectors\r\n");
    InspectLogPrintf("------------- --------------- -------- ------- --------- - --------- ---------\r\n");
}

// The field widths must follow the headings of LogHeader: 14 for letter and label, 16, 9 and 7 for
// type, status and size, 12 for table sector and index, then 10 and 10.
void LogRecord(const partition_info_tag* p) {
    bool noLetter = p->driveLetter == '*' || p->driveLetter == '\0';
    if (noLetter && p->label[0] == '\0') {
        InspectLogPrintf("%14s", "");
    } else {
        // A question mark shows a letter that lacks PI_LETTER_KNOWN; a record without a letter
        // prints "*:" before its label.
        char mark = (noLetter || (p->flags & PI_LETTER_KNOWN)) ? ':' : '?';
        InspectLogPrintf("%c%c%-12s", noLetter ? '*' : p->driveLetter, mark, p->label);
    }
    std::string status = kxIsLogical(p) ? "Log" : "Pri";
    if (p->flags & PI_ACTIVE) status += ",Boot";
    InspectLogPrintf("%-16s%-9s", PtName(p, 1), status.c_str());
    InspectLogPrintf("%7s", sect2mb(p->sectorCount));
    if (p->tableIndex == PI_NO_TABLE_INDEX)
        InspectLogPrintf("      None -");
    else
        InspectLogPrintf("%10lu %d", ul{p->tableSector}, int{p->tableIndex});
    InspectLogPrintf("%10lu%10lu\r\n", ul{p->startSector}, ul{p->sectorCount});
}

// Good for one Run: the running ends, the current link and the counters are never reset, so a
// second walk would start from the leftovers of the first.
class LayoutCheck {
public:
    explicit LayoutCheck(disk_info_tag* di) : di_(di), ext_(di->extendedPi) {}

    KXRESULT Run() {
        for (partition_info_tag* p = di_->firstPi; p; p = p->next) {
            if (!kxIsLogical(p))
                Primary(p);
            else if (kxIsLink(p))
                Link(p);
            else if (!kxIsFree(p))
                Logical(p);
            CylinderEnd(p);
        }
        if (unordered_) InspectLogPrintf("Info: MBR Partition Table not in sequential order.\r\n");
        return result_;
    }

private:
    void Error(KXRESULT code) {
        if (result_ == KX_OK) result_ = code;
    }

    // Ends are exclusive, so a start equal to the previous end is no overlap. Free space and the
    // extended partition take part as well.
    void Primary(partition_info_tag* p) {
        if (p->startSector < primaryEnd_) {
            InspectLogPrintf("Error #%u: Primary partition starting at %lu overlaps previous partition.\r\n",
                             unsigned{KX_ERR_PARTITIONS_OVERLAP}, ul{p->startSector});
            Error(KX_ERR_PARTITIONS_OVERLAP);
        }
        primaryEnd_ = kxPiEnd(p);
        if (!kxIsFree(p) && p->tableIndex < 4) {
            // The list follows the disk, the index the table slot: slot 1 at cylinder 1 followed
            // by slot 0 at cylinder 4 gives 0 < 1 and sets the flag, reported once after the walk.
            if (lastIndex_ >= 0 && p->tableIndex < lastIndex_) unordered_ = true;
            lastIndex_ = p->tableIndex;
        }
        if ((di_->flags & DI_SYSTEM_DISK) && (p->flags & PI_ACTIVE)) {
            if (p->fsKind == FS_EXTENDED)
                InspectLogPrintf("Error: Extended partition is marked active, which is illegal.\r\n");
            if (++active_ > 1) InspectLogPrintf("Warning: More than one partition is marked active.\r\n");
        }
    }

    void Link(partition_info_tag* p) {
        link_ = p;
        if (p->startSector < linkEnd_)
            InspectLogPrintf("Warning #%u: EPBR partition starting at %lu overlaps previous EPBR partition.\r\n",
                             unsigned{KX_ERR_PARTITIONS_OVERLAP}, ul{p->startSector});
        linkEnd_ = kxPiEnd(p);
        if (!ext_) return;
        // Starting before the extended partition is an error and changes the verdict; running past
        // its end, below, is just a warning.
        if (p->startSector < ext_->startSector) {
            InspectLogPrintf("Error #%u: EPBR partition starting at %lu overlaps extended partition.\r\n",
                             unsigned{KX_ERR_PARTITIONS_OVERLAP}, ul{p->startSector});
            Error(KX_ERR_PARTITIONS_OVERLAP);
        }
        if (kxPiEnd(p) > kxPiEnd(ext_))
            InspectLogPrintf("Warning #%u: EPBR partition starting at %lu overlaps extended partition.\r\n",
                             unsigned{KX_ERR_PARTITIONS_OVERLAP}, ul{p->startSector});
        // A record without a logical is normal at the very start of the extended partition, so
        // that one is not reported.
        if (EpbrForFree(p) && p->startSector != ext_->startSector)
            InspectLogPrintf("Warning: EPBR partition starting at %lu is without logical partition.\r\n",
                             ul{p->startSector});
    }

    void Logical(partition_info_tag* p) {
        if (ext_ && (p->startSector < ext_->startSector || kxPiEnd(p) > kxPiEnd(ext_))) {
            InspectLogPrintf("Error #%u: Logical starting at %lu overlaps extended partition.\r\n",
                             unsigned{KX_ERR_PARTITIONS_OVERLAP}, ul{p->startSector});
            Error(KX_ERR_PARTITIONS_OVERLAP);
        } else if (link_ && (p->startSector < link_->startSector || kxPiEnd(p) > kxPiEnd(link_))) {
            InspectLogPrintf("Warning #%u: Logical starting at %lu overlaps enclosing extended volume.\r\n",
                             unsigned{KX_ERR_PARTITIONS_OVERLAP}, ul{p->startSector});
        }
        // The sum is taken in 64 bits so that a link near the top of the 32-bit range cannot wrap.
        // With 32 sectors per track a link at 8161 wants its logical at 8193.
        if (link_ && u64{p->startSector} != u64{link_->startSector} + di_->sectorsPerTrack) {
            if (p->flags & PI_KNOWN_TYPE) {
                InspectLogPrintf("Error #%u", unsigned{KX_ERR_PT_EPBR_DISTANCE});
                Error(KX_ERR_PT_EPBR_DISTANCE);
            } else {
                InspectLogPrintf("Info");
            }
            InspectLogPrintf(": Logical starting at %lu is not one head away from EPBR.\r\n", ul{p->startSector});
        }
    }

    // Sets the code without logging a line. A zero geometry skips the test, which would otherwise
    // divide by zero.
    void CylinderEnd(partition_info_tag* p) {
        if (kxIsFree(p) || kxIsLink(p)) return;
        u32 cyl = u32{di_->heads} * di_->sectorsPerTrack;
        if (cyl && kxPiEnd(p) % cyl != 0) Error(KX_ERR_PT_END_CYLINDER);
    }

    disk_info_tag* di_;
    partition_info_tag* ext_;
    partition_info_tag* link_ = nullptr;
    u64 primaryEnd_ = 0;
    u64 linkEnd_ = 0;
    int lastIndex_ = -1;
    int active_ = 0;
    bool unordered_ = false;
    KXRESULT result_ = KX_OK;
};

}  // namespace

KXRESULT kxCheckPt2(disk_info_tag* di, u32 ignore) {
    LogHeader(di);
    for (partition_info_tag* p = di->firstPi; p; p = p->next) LogRecord(p);
    KXRESULT r = LayoutCheck(di).Run();
    kxResetLegalOps(di);
    return ignore ? KX_OK : r;
}
