// What the layers below the engine API ask of it and of the file-system
// engines: installed when the engine starts, taken away when it stops.
#include "core/fsservices.h"
#include "core/kxpartedit.h"
#include "core/legalops.h"
#include "engine/bootman.h"
#include "engine/enapi.h"
#include "engine/ntlayer.h"
#include "fat/fat_engine_calls.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"
#include "hpfs/hpfs_vars.h"
#include "ntfs/ntfs_estimate.h"
#include "ntfs/ntfs_volume.h"

namespace {

// The record's mounted FAT volume, or a volume opened for the measure,
// whose FAT is only counted: every engine start measures each FAT volume.
KXRESULT FatUsage(partition_info_tag* pi, FAT_USAGE* out) {
    FAT_VOLUME* v = dynamic_cast<FAT_VOLUME*>(pi->volume);
    FAT_VOLUME* temp = nullptr;
    u32 used = 0;
    if (v && v->vars && v->vars->fat) {
        used = v->vars->CountUsedClusts();
    } else {
        if (pi->volume) return KX_ERR_BAD_ARGUMENT;
        temp = new FAT_VOLUME(pi);
        if (!temp) return KX_ERR_NO_MEMORY;
        int r = temp->InitGeometry();
        if (r == KX_OK) r = temp->CountUsedOnDisk(&used);
        if (r != KX_OK) {
            delete temp;
            return static_cast<KXRESULT>(r);
        }
        v = temp;
    }
    FAT_VARS* vars = v->vars;
    out->totalSectors = vars->totalSects;
    out->usedClusters = used;
    out->sectorsPerCluster = vars->sectsPerClust;
    out->systemSectors = vars->FirstDataSect();
    delete temp;
    return KX_OK;
}

// The HPFS volume's size, free sectors and directory band, from its bitmaps.
KXRESULT HpfsUsage(partition_info_tag* pi, u32, HPFS_USAGE* out) {
    KXRESULT r = kxInitHpfsParms(pi);
    if (r == KX_OK) {
        const u32 n = HpfsSectsOnVol();
        out->volumeSectors = n;
        out->freeSectors = CountAvailable(0, n);
        out->dirBandBlocks = SuperGet(SB_DIRBAND_SECTS) / DIRBLK_SECTORS;
        out->dirBandFree = CountSetBits(HpfsVars.dirBitmap, 0, DirBandSlots());
    }
    kxFreeHpfsParms();
    return r;
}

KXRESULT ResizeBounds(partition_info_tag* pi, u32* smallest, u32* largest) {
    resize_info_tag info{};
    KXRESULT r = enGetResizeInfo(pi, &info);
    *smallest = info.minimumSize;
    *largest = info.maximumSize;
    return r;
}

// The estimates of the NTFS, ext2 and Linux swap engines; the file count of
// an NTFS record is its records in use.
KXRESULT FreeSectors(partition_info_tag* pi, u32, u32* out) {
    switch (pi->fsKind) {
    case FS_EXT2: return ext2EstimateFilesAndFreeSects(pi, out);
    case FS_LINUX_SWAP: return lswapEstimateFilesAndFreeSects(pi, out);
    case FS_NTFS: {
        u32 files = 0;
        KXRESULT r = static_cast<KXRESULT>(ntfsEstimateFilesAndFreeSects(pi, &files, out));
        if (r == KX_OK) pi->fileEstimate = files;
        return r;
    }
    default: return KX_ERR_NOT_SUPPORTED;
    }
}

KXRESULT BootManOps(partition_info_tag* pi) {
    BootManLegalOps(pi);
    return KX_OK;
}

const LEGALOPS_ENGINE_CALLS kLegalOpsCalls{FatUsage, HpfsUsage, FreeSectors, ResizeBounds, BootManOps};
const PREFS_ENGINE_CALLS kPrefsCalls{enReadPreferences, enWritePreferences, enSetDiskOption};
const FAT_ENGINE_CALLS kFatCalls{NotifyPartitionInfo, FixupPartitionType};
KXRESULT NtfsSetVolLabel(partition_info_tag* pi, const char16_t* name) {
    return static_cast<KXRESULT>(ntfsSetVolLabel(pi, name));
}

const FS_SERVICE_CALLS kFsServiceCalls{ext2SetVolLabel, NtfsSetVolLabel};

}  // namespace

void enLinkEngineCalls() {
    kxSetLegalOpsEngineCalls(&kLegalOpsCalls);
    kxSetPrefsEngineCalls(&kPrefsCalls);
    FatSetEngineCalls(&kFatCalls);
    kxSetFsServiceCalls(&kFsServiceCalls);
}

void enUnlinkEngineCalls() {
    kxSetLegalOpsEngineCalls(nullptr);
    kxSetPrefsEngineCalls(nullptr);
    FatSetEngineCalls(nullptr);
    kxSetFsServiceCalls(nullptr);
}
