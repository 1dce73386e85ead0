// Which partitions the system mounts.
#include <cstring>

#include "core/kxdebug.h"
#include "core/legalops.h"
#include "engine/ntlayer.h"

// With the top bit set, 0x86 is looked up as 0x06 and recognized; without it the whole byte must
// match, so 0x16 is not.
bool ntIsRecognizedType(u8 type) {
    auto listed = [](u8 t) {
        switch (t) {
        case 0x01: case 0x04: case 0x06: case 0x07: case 0x0B: case 0x0C: case 0x0E: return true;
        default: return false;
        }
    };
    // A fault-tolerance member names its type in the low six bits.
    return (type & 0x80) ? listed(type & 0x3F) : listed(type);
}

u32 ntQueryCanMount(u8 type, u8 kind) {
    dprintf("\nntQueryCanMount ...");
    // HPFS shares type 0x07 with NTFS, so the type alone cannot tell them apart. FAT32 is refused
    // even under the listed types 0x0B and 0x0C.
    if ((type == 0x07 && kind == FS_HPFS) || kind == FS_FAT32) return 0;
    return ntIsRecognizedType(type) ? 1 : 0;
}

u32 osQueryCanMount(u8 type, u8 kind) { return ntQueryCanMount(type, kind); }

u32 ntQueryIsMounted(partition_info_tag* pi) {
    dprintf("\nntQueryIsMounted ...");
    if (pi->driveLetter == '*') return 0;
    char name[3] = {pi->driveLetter, ':', '\0'};
    char target[512];
    // Mounted means that the letter has a DOS device definition; its target is not compared with
    // pi.
    if (QueryDosDeviceA(name, target, sizeof target) == 0) {
        dprintf("\nntQueryIsMounted: QueryDosDevice failed. Drive %c: is not mounted", pi->driveLetter);
        return 0;
    }
    return 1;
}
