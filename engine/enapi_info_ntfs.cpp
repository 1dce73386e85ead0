// The information dialog's figures of an NTFS volume: its boot sector, its
// version, and its sectors as the volume bitmap and $Bad count them.
#include <memory>

#include "core/kxdebug.h"
#include "core/kxle.h"
#include "core/kxpartedit.h"
#include "enapi_ops.h"
#include "engine/enapi.h"
#include "engine/fsengines.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"

// Opens the volume, checks that its size fits the 32-bit figures, then fills the head, the
// boot-sector values, the version and last the sector counts. Each step runs only while r is still
// KX_OK, so the first failure is the one returned, and figures set before it remain in the
// structure.
KXRESULT GetNtfsInfo(partition_info_tag* pi, fs_info_tag* info) {
    if (!pi || !pi->disk || !info) return KX_ERR_BAD_ARGUMENT;
    dprintf("\nGetNtfsInfo (%c:) ...", pi->driveLetter);
    std::unique_ptr<NTFS_VOLUME> vol(new NTFS_VOLUME(pi));  // the engine's heap: null when full
    if (!vol) return KX_ERR_NO_MEMORY;
    ntfs_info_tag* out = &info->ntfs;
    KXRESULT r = static_cast<KXRESULT>(vol->Init(0, 0, 0));
    const u64 volumeSectors = r == KX_OK ? ntfsGetLe64(vol->boot + BS_TOTAL) : 0;
    // Tested before anything is stored, so the later cast of volumeSectors to 32 bits loses
    // nothing.
    if (r == KX_OK && volumeSectors > 0xFFFFFFFFull) r = NTFS_CLUSTER_TOO_LARGE;
    if (r == KX_OK) r = kxFillInfoHead(pi, &out->head);
    if (r == KX_OK) {
        out->bytesPerSector = kxGetLe16(vol->boot + BS_BYTES_PER_SECTOR);
        out->sectorsPerCluster = static_cast<u8>(vol->sectorsPerCluster);
        out->fileRecordSize = static_cast<u16>(vol->frsSize);
        out->mftCluster = static_cast<u32>(ntfsGetLe64(vol->boot + BS_MFT));
        VOLUME_INFORMATION_TAG vi{};
        // A failure here also skips the cluster counts below.
        r = static_cast<KXRESULT>(vol->ReadVolumeInformation(&vi));
        if (r == KX_OK) {
            out->majorVersion = vi.major;
            out->minorVersion = vi.minor;
        }
    }
    u64 bad = 0;
    if (r == KX_OK) r = static_cast<KXRESULT>(vol->CountBadClusters(&bad));
    if (r == KX_OK) {
        const u32 spc = vol->sectorsPerCluster;
        out->volumeSectors = static_cast<u32>(volumeSectors);
        out->freeSectors = vol->CountFreeClusts() * spc;
        out->badSectors = static_cast<u32>(bad * spc);
        // The bitmap holds bad clusters as taken, so they are not among the free ones and are
        // subtracted separately: 1000 sectors with 400 free and 2 bad clusters of 8 give 584 used.
        out->usedSectors = out->volumeSectors - out->freeSectors - out->badSectors;
    }
    enops::TraceExit("GetNtfsInfo", r);
    return r;
}
