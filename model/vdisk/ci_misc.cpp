// The commands that pass straight to one model edit, and the information
// command.
#include <cstring>

#include "vmodel/ci_ui.h"
#include "vmodel/commands.h"
#include "vmodel/vdrive.h"
#include "vmodel/vengine.h"
#include "vmodel/vfilesystem.h"
#include "vmodel/vlimits.h"
#include "vmodel/vpartition.h"

// Commits through the engine and needs no partition, unlike the commands below.
KXRESULT CI_BATCH::Execute() { return gVEngine ? gVEngine->CommitChanges() : KX_ERR_BAD_ARGUMENT; }

KXRESULT CI_CHECK::Execute() {
    if (!partition) return KX_ERR_BAD_ARGUMENT;
    return partition->FS()->Check();
}

KXRESULT CI_CONVERT::Execute() {
    if (!partition) return KX_ERR_BAD_ARGUMENT;
    // A target of 0 means no conversion was chosen, which counts as success.
    return target ? partition->Convert(target) : KX_OK;
}

KXRESULT CI_RETEST::Execute() {
    if (!partition) return KX_ERR_BAD_ARGUMENT;
    return partition->FS()->RetestBadSectors();
}

KXRESULT CI_HIDE::Execute() {
    if (!partition) return KX_ERR_BAD_ARGUMENT;
    return partition->Hide(1);
}

KXRESULT CI_UNHIDE::Execute() {
    if (!partition) return KX_ERR_BAD_ARGUMENT;
    return partition->Unhide(1);
}

KXRESULT CI_SET_ACTIVE::Execute() {
    if (!partition) return KX_ERR_BAD_ARGUMENT;
    return partition->SetActive(1);
}

// Returns the first active partition in drive order that is not logical, or null if the drive does
// not exist or has none.
VPartition* CI_SET_ACTIVE::GetActive(int drive) const {
    VDrive* d = gVEngine ? gVEngine->GetDrive(static_cast<u32>(drive)) : nullptr;
    for (VPartition* p = d ? d->First() : nullptr; p; p = p->Next())
        if (p->IsActive() && p->Kind() != VPART_LOGICAL) return p;
    return nullptr;
}

char CI_SET_ACTIVE::GetActiveCategory() const {
    // Looks at drive 0 alone; with nothing active there the answer is VCAT_OTHER.
    VPartition* p = GetActive(0);
    return p ? p->GetFSCategory() : VCAT_OTHER;
}

CI_CHGDRVLET::CI_CHGDRVLET(VPartition* p, bool fromSelection) : CIBASE(CI_KIND_LETTER, p, fromSelection) {
    if (noSelection) return;
    limits = partition->GetLimits(0, VLIM_CHANGE);
    if (!limits) {
        noSelection = 1;
        return;
    }
    char letter = partition->FS()->GetDriveLetter();
    // Letters become indexes from 0, so C is 2; anything outside A to Z becomes -1, no letter.
    initialIndex = chosenIndex = letter >= 'A' && letter <= 'Z' ? letter - 'A' : -1;
    limits->letter = initialIndex;
    limits->GetAvailableDriveLetters(availableLetters);
    // Set again because the query above works on the same limits object; the command must start
    // from the current letter whatever the query left there.
    limits->letter = initialIndex;
}

CI_CHGDRVLET::~CI_CHGDRVLET() { delete limits; }

// Going back to the initial letter changes just chosenIndex. Apply then refuses with
// CI_ERR_SAME_VALUE before limits is used.
void CI_CHGDRVLET::SetLetter(int index) {
    if (index != initialIndex) limits->letter = index;
    chosenIndex = index;
}

KXRESULT CI_CHGDRVLET::Execute() {
    if (!partition) return KX_ERR_BAD_ARGUMENT;
    return partition->FS()->ChangeDriveLetter(limits);
}

KXRESULT CI_CHGDRVLET::Apply() {
    if (chosenIndex == initialIndex) return CI_ERR_SAME_VALUE;
    return ThroughProgress();
}

CI_INFO::CI_INFO(VPartition* p, bool fromSelection) : CIBASE(CI_KIND_INFO, p, fromSelection) {
    if (noSelection) return;
    if (KXRESULT r = partition->FS()->GetPartitionInfo(&info)) {
        // Here noSelection carries the error code itself, so a caller can tell why there is no
        // information; any nonzero value still means the command cannot run.
        noSelection = static_cast<int>(r);
        return;
    }
    infoValid = 1;
    serial = partition->FS()->GetSerialNumber();
    typeText = gCIUI ? gCIUI->GetPartTypeString(partition, true) : partition->GetTypeName();
    fsType = partition->FS()->GetFSType();
    // Used, free, bad and total, in this order for each file system; bytes and mb keep the same
    // indexes, and percent covers the first three.
    u32 counts[4] = {};
    if (info.kind == INFO_FAT) {
        counts[0] = info.fat.usedSectors;
        counts[1] = info.fat.freeSectors;
        counts[2] = info.fat.badSectors;
        counts[3] = info.fat.totalSectors;
        // Two units share this field: a cluster of one sector is given as 512 bytes, larger ones
        // in KB, so 8 sectors give 4. Halving a single sector in integers would give 0.
        clusterValue = info.fat.sectorsPerCluster == 1 ? 512 : info.fat.sectorsPerCluster / 2u;
    } else if (info.kind == INFO_HPFS) {
        counts[0] = info.hpfs.usedSectors;
        counts[1] = info.hpfs.freeSectors;
        counts[2] = info.hpfs.badSectors;
        counts[3] = info.hpfs.totalSectors;
    } else if (info.kind == INFO_NTFS) {
        counts[0] = info.ntfs.usedSectors;
        counts[1] = info.ntfs.freeSectors;
        counts[2] = info.ntfs.badSectors;
        counts[3] = info.ntfs.volumeSectors;
    } else {
        // Other kinds have no sector counts, so sizes and percentages are not filled in, although
        // infoValid is already set.
        return;
    }
    for (int i = 0; i < 4; ++i) {
        // Widened before multiplying: 8388608 sectors make 4294967296 bytes, which would wrap to 0
        // in 32 bits.
        bytes[i] = u64{counts[i]} * 512;
        mb[i] = SectorsToMB(counts[i]);
    }
    ComputePercentages(counts[0], counts[1], counts[2], &percent[0], &percent[1], &percent[2]);
}

// Turns the FAT check's byte counts into usage figures. It does nothing until usageValid is set,
// nor for other file systems.
void CI_INFO::ComputeUsage() {
    if (!usageValid || info.kind != INFO_FAT) return;
    const fat_chkdsk_tag& c = check.fat;
    // Joins two 32-bit halves; the shift binds tighter than the or, and the cast must come first
    // so that the high half is not lost.
    auto wide = [](u32 lo, u32 hi) { return u64{hi} << 32 | lo; };
    const u64 a = wide(c.fileBytes, c.fileBytesHigh), b = wide(c.dirBytes, c.dirBytesHigh);
    const u64 cc = wide(c.slackBytes, c.slackBytesHigh), d = wide(c.usedBytes, c.usedBytesHigh);
    // Slack is taken out of the file and directory bytes and listed on its own: 900 + 100 with 200
    // of slack gives 800 and 200.
    usageBytes[0] = a + b - cc;
    usageBytes[1] = cc;
    usageBytes[2] = d;
    for (int i = 0; i < 3; ++i) usageMB[i] = static_cast<double>(usageBytes[i]) / (1u << 20);
    // Adding 0.5 before the cut rounds to the nearest percent, so 1 of 3 gives 33. The other share
    // is the rest to 100, 67, so the two add up; with no used bytes both are 0.
    usagePercent[0] = d ? static_cast<int>(cc * 100.0 / static_cast<double>(d) + 0.5) : 0;
    usagePercent[1] = d ? 100 - usagePercent[0] : 0;
}

KXRESULT CI_INFO::Execute() {
    // Kinds without a check count as done. Testing infoValid first also keeps a command without a
    // partition from reaching the call below.
    if (!infoValid || (info.kind != INFO_FAT && info.kind != INFO_HPFS && info.kind != INFO_NTFS)) return KX_OK;
    KXRESULT r = partition->FS()->GetCheckInfo(&check, 0);
    if (r == KX_OK) {
        // Must be set before ComputeUsage, which returns at once without it.
        usageValid = 1;
        ComputeUsage();
    }
    return r;
}
