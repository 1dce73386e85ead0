// The drive-letter links through the Win32 DOS-device calls.
#include <cctype>
#include <cstdio>

#include "core/kxdebug.h"
#include "engine/ntlayer.h"

namespace {

unsigned long ul(u32 v) { return v; }

}  // namespace

// For letter D, disk 0 and partition 2 this links D: to \Device\Harddisk0\Partition2. That is a
// device path, not a DOS path, so the raw flag is needed to have it stored as given.
KXRESULT ntCreateSymbolicLink(char letter, short disk, u32 partitionNumber) {
    dprintf("\nntCreateSymbolicLink ...");
    char name[3] = {letter, ':', '\0'};
    char target[64];
    std::snprintf(target, sizeof target, "\\Device\\Harddisk%d\\Partition%lu", int{disk}, ul(partitionNumber));
    dprintf("\nntCreateSymbolicLink: %s --> %s", name, target);
    if (!DefineDosDeviceA(DDD_RAW_TARGET_PATH, name, target)) {
        DWORD e = GetLastError();
        dprintf("\nntCreateSymbolicLink: DefineDosDevice error %lu\n", ul(e));
        return kxConvertOsErr(e);
    }
    return KX_OK;
}

KXRESULT ntDeleteSymbolicLink(char letter) {
    char up = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    // Letters A and B and the '*' of a partition without a letter succeed with nothing removed. A
    // lower-case 'd' has already become 'D' and is handled.
    if (up < 'C' || up > 'Z') return KX_OK;
    char name[3] = {up, ':', '\0'};
    dprintf("\nntDeleteSymbolicLink: %s ...", name);
    if (!DefineDosDeviceA(DDD_REMOVE_DEFINITION, name, nullptr)) {
        DWORD e = GetLastError();
        dprintf(" DefineDosDevice error %lu\n", ul(e));
        return kxConvertOsErr(e);
    }
    return KX_OK;
}
