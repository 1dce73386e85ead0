// The drive letters of the running system, from its partition information
// and its drive-letter links.
#include "bootexec/ntsystem.h"
#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/legalops.h"

KXRESULT GetDriveAndSector(int index, u16* disk, u32* start) {
    const char letter = static_cast<char>(index + 64);
    PARTITION_INFORMATION info{};
    if (ntGetPartitionInfoFromDL(letter, &info, sizeof info) != KX_OK) return KX_ERR_NO_SUCH_LETTER;
    *start = static_cast<u32>(static_cast<u64>(info.StartingOffset.QuadPart) / SECTOR_SIZE);
    char device[1024] = "";
    if (ntGetPhysicalDeviceNameFromDLA(letter, device) != KX_OK) return KX_ERR_NO_SUCH_LETTER;
    if (!kxDiskOfDevice(device, disk)) return KX_ERR_NO_SUCH_LETTER;
    dprintf("\n%c: => %s     starting sector: %X(%d)\r\n", letter, device, *start, static_cast<int>(*start));
    return KX_OK;
}
