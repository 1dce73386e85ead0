// Engine initialisation: boot-manager names, used and free space, labels and
// legal operations of every record, and the inspection table of volumes.
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/codepage.h"
#include "core/inspectlog.h"
#include "core/kxdebug.h"
#include "core/legalops.h"
#include "engine/bootman.h"
#include "engine/enapi.h"
#include "fat/fat_volume.h"
#include "ntfs/ntfs_volume.h"

namespace {

unsigned long ul(u32 v) { return static_cast<unsigned long>(v); }

bool HasFileSystem(u8 kind) {
    switch (kind) {
        case FS_HPFS: case FS_FAT: case FS_FAT32: case FS_NTFS: case FS_EXT2: case FS_LINUX_SWAP: return true;
        default: return false;
    }
}

// The label the file system itself holds; a failed read keeps the label the
// boot sector gave.
void ReadVolumeLabel(partition_info_tag* pi) {
    if (pi->fsKind == FS_EXT2) {
        // A byte string of at most 16 bytes.
        char name[17] = {};
        if (ext2GetVolLabel(pi, name) != KX_OK) return;
        std::memcpy(pi->label, name, sizeof name);
        return;
    }
    if (pi->fsKind == FS_NTFS) {
        char16_t label[256] = {};
        if (ntfsGetVolLabel(pi, label) != KX_OK) return;
        cpcvt(CP_KX_ANSI, pi->label, CP_KX_UCS2, label, sizeof pi->label - 1);
        pi->label[sizeof pi->label - 1] = '\0';
        return;
    }
    if (pi->fsKind != FS_FAT && pi->fsKind != FS_FAT32) return;
    char oem[16] = {};
    if (kxGetFatVol(pi, oem) != KX_OK) return;
    oem[11] = '\0';
    StripTrailingSpaces(oem);
    cpcvt(CP_KX_ANSI, pi->label, CP_KX_OEM, oem, sizeof pi->label - 1);
    pi->label[sizeof pi->label - 1] = '\0';
}

void TableRow(const partition_info_tag* pi) {
    char mark = (pi->flags & PI_LETTER_KNOWN) || pi->driveLetter == '*' ? ':' : '?';
    InspectLogPrintf("%c%c%-12s%-16s%08X %-8s %02X", pi->driveLetter, mark, pi->label, PtName(pi, 1),
                     pi->serialNumber, pi->bootManagerName, unsigned{pi->bootManagerFlag});
    InspectLogPrintf("%8lu%8lu\n", ul(pi->usedSectors), ul(pi->freeSectors));
}

}  // namespace

// Primaries get their menu names from the Boot Manager's table; logical
// drives keep the name their extended boot record gave them.
KXRESULT BootManReadNames() {
    std::unique_ptr<BOOT_MANAGER> bm(new (std::nothrow) BOOT_MANAGER);
    if (!bm) return KX_ERR_NO_MEMORY;
    for (disk_info_tag* di = diFirst; di; di = di->next)
        for (partition_info_tag* pi = di->firstPi; pi; pi = pi->next) {
            if (KXRESULT r = bm->GetPartName(pi, pi->bootManagerName, &pi->bootManagerFlag)) return r;
            StripTrailingSpaces(pi->bootManagerName);
        }
    // Marks the default entry; without a Boot Manager there is none to mark.
    bm->GetBootManagerDefault(nullptr);
    return KX_OK;
}

KXRESULT enInitializeEngine() {
    dprintf("\nenInitializeEngine ...");
    KXRESULT r = BootManReadNames();
    if (r == KX_OK) {
        InspectLogPrintf("\n%s\n", std::string(66, '=').c_str());
        InspectLogPrintf("Volume        Partition       Serial   BootManager Used    Free\n"
                         "Letter:Label  Type            Number   Name   Flag Sectors Sectors\n"
                         "------------- --------------- -------- -------- -- ------- -------\n");
        for (disk_info_tag* di = diFirst; di; di = di->next)
            for (partition_info_tag* pi = di->firstPi; pi; pi = pi->next) {
                if (HasFileSystem(pi->fsKind)) {
                    if (kxQueryPartFreeSects(pi) != KX_OK)
                        pi->flags |= PI_UNREADABLE;
                    else
                        ReadVolumeLabel(pi);
                }
                kxLegalOps(pi);
                TableRow(pi);
            }
    }
    dprintf("\nenInitializeEngine complete (kxRet == %lu)", ul(r));
    return r;
}
