// What both platforms build on their own link query: the ANSI form of a
// link's target and the BIOS drive numbers the ARC names give the disks.
#include <cstdio>
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxdisk.h"
#include "core/legalops.h"
#include "core/ntlayer.h"

namespace {

constexpr u32 kMaxDisks = 32;
constexpr u32 kTargetBytes = 1024;
constexpr char kHarddisk[] = "\\Device\\Harddisk";

// Whether `target` names the hard disk `disk` exactly: "\Device\Harddisk1"
// followed by a backslash or nothing, never "\Device\Harddisk12".
bool NamesDisk(const char* target, u16 disk) {
    char want[32];
    int n = std::snprintf(want, sizeof want, "%s%u", kHarddisk, unsigned{disk});
    return std::strncmp(target, want, static_cast<size_t>(n)) == 0 && (target[n] == '\\' || target[n] == '\0');
}

bool HasArcName(u32 rdisk, char* target) {
    char name[64];
    std::snprintf(name, sizeof name, "\\ArcName\\multi(0)disk(0)rdisk(%u)", rdisk);
    return ntGetPhysicalDeviceNameFromLogicalA(name, target, kTargetBytes) == KX_OK;
}

}  // namespace

KXRESULT ntGetPhysicalDeviceNameFromLogicalA(const char* name, char* out, u32 outSize) {
    if (!out || outSize == 0) return KX_ERR_BAD_ARGUMENT;
    out[0] = '\0';
    char16_t buffer[kTargetBytes / 2];
    UNICODE_STRING target{0, static_cast<USHORT>(sizeof buffer), buffer};
    if (KXRESULT r = ntGetPhysicalDeviceNameFromLogical(name, &target)) return r;
    u32 n = target.Length / 2;
    u32 room = (outSize < kTargetBytes ? outSize : kTargetBytes) - 1;
    if (n > room) n = room;
    for (u32 i = 0; i < n; ++i) out[i] = buffer[i] < 0x80 ? static_cast<char>(buffer[i]) : '?';
    out[n] = '\0';
    return KX_OK;
}

int ntGetBiosDriveId(disk_info_tag* chain, u16 diskNumber) {
    dprintf("\nntGetBiosDriveId ...");
    char target[kTargetBytes];
    bool named[kMaxDisks] = {};
    for (u32 rdisk = 0; rdisk < kMaxDisks; ++rdisk) {
        if (!HasArcName(rdisk, target)) continue;
        named[rdisk] = true;
        if (NamesDisk(target, diskNumber)) {
            dprintf("\n\\ArcName\\multi(0)disk(0)rdisk(%u)  ==>  \\Device\\Harddisk%s", rdisk,
                    target + sizeof kHarddisk - 1);
            return static_cast<int>(0x80 + rdisk);
        }
    }
    // No ARC name for this disk: a number no ARC name and no other disk uses,
    // so that boot entries written for it can name no other disk.
    for (u32 rdisk = 0; rdisk < kMaxDisks; ++rdisk) {
        if (named[rdisk]) continue;
        bool taken = false;
        for (disk_info_tag* di = chain; di && !taken; di = di->next)
            taken = di->diskNumber != diskNumber && di->biosDriveNumber == 0x80 + rdisk;
        if (!taken) {
            dprintf("\nntGetBiosDriveId: No ArcName for this drive, used next available drive number(%d)",
                    static_cast<int>(rdisk));
            return static_cast<int>(0x80 + rdisk);
        }
    }
    dprintf("\nntGetBiosDriveId: Unable to determine the BIOS drive order.");
    return -1;
}
