// The drive letters Windows gives, asked of the partition information and
// the drive-letter links of the running system.
#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/legalops.h"
#include "core/ntlayer.h"

namespace {

// Major version 5 covers Windows 2000, XP and Server 2003. GetVersionExA needs the size field
// filled in before the call.
bool RunningNt5() {
    OSVERSIONINFOA v{};
    v.dwOSVersionInfoSize = sizeof v;
    return GetVersionExA(&v) && v.dwPlatformId == VER_PLATFORM_WIN32_NT && v.dwMajorVersion == 5;
}

}  // namespace

// Index 1 is A:, so 3 gives C:. start is written before the device lookup and can therefore be set
// although the call fails.
KXRESULT GetDriveAndSector(int index, u16* disk, u32* start) {
    const char letter = static_cast<char>('A' + index - 1);
    PARTITION_INFORMATION info{};
    if (ntGetPartitionInfoFromDL(letter, &info, sizeof info) != KX_OK) return KX_ERR_NO_SUCH_LETTER;
    *start = static_cast<u32>(static_cast<u64>(info.StartingOffset.QuadPart) / SECTOR_SIZE);
    const char name[3] = {letter, ':', '\0'};
    char device[1024] = "";
    if (QueryDosDeviceA(name, device, sizeof device) == 0) {
        dprintf("GetDriveAndSector: QueryDosDevice failed = %u\n", static_cast<unsigned>(GetLastError()));
        return KX_ERR_LETTER_UNKNOWN;
    }
    // NT 5 has its own helper for the device name; elsewhere the number is parsed from the text.
    // Both fill disk only on success.
    if (RunningNt5()) {
        u8 d = 0;
        if (ntGetDiskFromPhysicalName(device, &d) != KX_OK) return KX_ERR_LETTER_UNKNOWN;
        *disk = d;
    } else if (!kxDiskOfDevice(device, disk)) {
        return KX_ERR_LETTER_UNKNOWN;
    }
    dprintf("\n%c: => drive %d  starting sector: %X(%d)\r\n", letter, int{*disk}, *start, static_cast<int>(*start));
    return KX_OK;
}
