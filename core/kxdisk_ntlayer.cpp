#include <cstdio>
#include <vector>

#include "core/kxdebug.h"
#include "core/legalops.h"
#include "core/ntlayer.h"

namespace {

// Types the NT 4.0 file systems mount (it has no FAT32 driver).
bool IsNtRecognised(u8 type) {
    switch (type) {
    case 0x01: case 0x04: case 0x06: case 0x07: case 0x0E: return true;
    default: return false;
    }
}

bool Letterable(const partition_info_tag* p) {
    return !kxIsFree(p) && p->fsKind != FS_EXTENDED && !kxIsLink(p) && IsNtRecognised(p->type);
}

// NT's partition number of a primary: its place among the MBR entries that
// are neither empty nor extended.
int NtPrimaryNumber(const partition_info_tag* pi) {
    int n = 1;
    for (const partition_info_tag* p = pi->disk->firstPi; p; p = p->next)
        if (!kxIsLogical(p) && !kxIsFree(p) && p->fsKind != FS_EXTENDED && p->tableIndex < pi->tableIndex) ++n;
    return n;
}

}  // namespace

KXRESULT DriveLetters() {
    dprintf("DriveLetters: Query NT for Drive Letters\n");
    // The system is not asked letter by letter yet: the letters are those
    // NT 4.0 gives from the tables, without the NT disk registry's own
    // assignments, which wait for the registry layer.
    char next = 'C';
    int matched = 0;
    auto give = [&](partition_info_tag* p) {
        if (next > 'Z') return;
        p->driveLetter = next++;
        p->flags |= PI_LETTER_KNOWN;
        dprintf("\n%c: => drive %d  starting sector: %X(%d)\r\n", p->driveLetter, int{p->disk->diskNumber},
                p->startSector, static_cast<int>(p->startSector));
        ++matched;
    };
    // Primaries go in table order, as NT numbers them.
    auto primaries = [](disk_info_tag* di) {
        std::vector<partition_info_tag*> out;
        for (u8 index = 0; index < 4; ++index)
            for (partition_info_tag* p = di->firstPi; p; p = p->next)
                if (!kxIsLogical(p) && p->tableIndex == index && Letterable(p)) out.push_back(p);
        return out;
    };
    for (disk_info_tag* di = diFirst; di; di = di->next) {
        std::vector<partition_info_tag*> list = primaries(di);
        if (!list.empty()) give(list.front());
    }
    for (disk_info_tag* di = diFirst; di; di = di->next)
        for (partition_info_tag* p = di->firstPi; p; p = p->next)
            if (kxIsLogical(p) && Letterable(p)) give(p);
    for (disk_info_tag* di = diFirst; di; di = di->next)
        for (partition_info_tag* p : primaries(di))
            if (!(p->flags & PI_LETTER_KNOWN)) give(p);
    if (matched == 0) {
        dprintf("\nDriveLetters: We're running under Windows but no drive letters exist.");
        return KX_ERR_NT_MISMATCH;
    }
    return KX_OK;
}

KXRESULT ntSetSystemPartition() {
    dprintf("\nntSetSystemPartition ...");
    // The registry's "SystemPartition" value is not read yet; on these
    // machines it names the active primary partition of BIOS disk 0x80.
    KXRESULT r = KX_ERR_NT_MISMATCH;
    char device[64] = "";
    for (disk_info_tag* di = diFirst; di && r != KX_OK; di = di->next) {
        if (di->biosDriveNumber != 0x80) continue;
        for (partition_info_tag* p = di->firstPi; p; p = p->next) {
            if (kxIsLogical(p) || kxIsFree(p) || !(p->flags & PI_ACTIVE) || p->fsKind == FS_EXTENDED) continue;
            p->flags |= PI_SYSTEM;
            di->flags |= DI_SYSTEM_DISK;
            std::snprintf(device, sizeof device, "\\Device\\Harddisk%d\\Partition%d", int{di->diskNumber},
                          NtPrimaryNumber(p));
            r = KX_OK;
            break;
        }
    }
    dprintf("\nntSetSystemPartition complete (kxRet == %lu)  %s", static_cast<unsigned long>(r), device);
    return r;
}

KXRESULT SetWindowsPartition() {
    // The Windows directory cannot be asked of the system yet, so no
    // partition is marked as holding it.
    return KX_OK;
}
