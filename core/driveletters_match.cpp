// Drive letters of the running system matched to the partition records: the
// letter of each partition comes from the system's own partition information
// (GetDriveAndSector, which each platform answers in its own way).
#include <cctype>
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxdisk.h"
#include "core/kxpart.h"
#include "core/legalops.h"

namespace {

constexpr int kFirstIndex = 3, kLastIndex = 26;  // C: to Z:
constexpr char kHarddisk[] = "\\Device\\Harddisk";
constexpr u32 kMaxDiskNumber = 9999;

}  // namespace

// Every digit after "\Device\Harddisk": disk 12 is not disk 1.
bool kxDiskOfDevice(const char* device, u16* disk) {
    if (std::strncmp(device, kHarddisk, sizeof kHarddisk - 1) != 0) return false;
    const char* p = device + sizeof kHarddisk - 1;
    u32 n = 0;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
        if ((n = n * 10 + static_cast<u32>(*p - '0')) > kMaxDiskNumber) return false;
    if (*p != '\\' && *p != '\0') return false;
    *disk = static_cast<u16>(n);
    return true;
}

KXRESULT DriveLetters() {
    dprintf("DriveLetters: Query NT for Drive Letters\n");
    int matched = 0;
    for (int index = kFirstIndex; index <= kLastIndex; ++index) {
        u16 disk = 0;
        u32 start = 0;
        if (GetDriveAndSector(index, &disk, &start) != KX_OK) continue;
        disk_info_tag* di = GetDi(disk);
        for (partition_info_tag* p = di ? di->firstPi : nullptr; p; p = p->next)
            if (p->startSector == start) {
                p->driveLetter = static_cast<char>('A' + index - 1);
                p->flags |= PI_LETTER_KNOWN;
                ++matched;
                break;
            }
    }
    if (matched == 0) {
        dprintf("\nDriveLetters: We're running under Windows but no drive letters exist.");
        return KX_ERR_NT_MISMATCH;
    }
    return KX_OK;
}
