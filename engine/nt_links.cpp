#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/legalops.h"
#include "enapi_ops.h"
#include "engine/ntlayer.h"

KXRESULT ntAssignDriveLetter(partition_info_tag* pi, char letter) {
    dprintf("\nntAssignDriveLetter ...");
    u32 h = 0;
    KXRESULT r = enops::OpenLocked(pi, &h);
    if (r != KX_OK) return r;
    PARTITION_INFORMATION info{};
    r = ntGetPartitionInfoFromStartSect(static_cast<short>(pi->disk->diskNumber), pi->startSector, &info, sizeof info);
    const short disk = static_cast<short>(pi->disk->diskNumber);
    bool removed = false;
    if (r == KX_OK && pi->driveLetter != '*') removed = (r = ntDeleteSymbolicLink(pi->driveLetter)) == KX_OK;
    if (r == KX_OK) {
        r = ntCreateSymbolicLink(letter, disk, info.PartitionNumber);
        // The volume keeps the letter it had rather than none.
        if (r != KX_OK && removed) ntCreateSymbolicLink(pi->driveLetter, disk, info.PartitionNumber);
    }
    // The lock is released through the handle that took it, whatever letter
    // the volume has now.
    kxLogUnlock(h, 0);
    kxLogClose(h);
    return r;
}

KXRESULT osAssignDriveLetter(partition_info_tag* pi, char letter) {
    KXRESULT r = ntAssignDriveLetter(pi, letter);
    // The record claims the letter only once the system links it: a letter
    // the system does not know would send file and lock requests elsewhere.
    if (r == KX_OK) {
        pi->driveLetter = letter;
        pi->flags |= PI_LETTER_KNOWN;
    }
    return r;
}

u32 ntGetAvailDriveLetters() {
    dprintf("\nntGetAvailDriveLetters ...");
    char list[26 * 3 + 1] = "";
    u32 mask = 0;
    if (QueryDosDeviceA(nullptr, list, sizeof list) == 0) return 0;
    for (const char* p = list; *p; p += std::strlen(p) + 1)
        if (p[0] >= 'A' && p[0] <= 'Z' && p[1] == ':') mask |= 1u << (p[0] - 'A');
    return mask;
}

u32 osGetAvailDriveLetters() { return ntGetAvailDriveLetters(); }
