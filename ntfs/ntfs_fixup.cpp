// Update-sequence protection: always 512-byte strides, whatever the sector size.
#include "core/kxle.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_helpers.h"

// Each stride must end in the sequence number that opens the array; its real last two bytes then
// come back from slot i + 1. A mismatch stops there, with earlier strides already restored.
int ntfsRemoveSeq(u8* record, u32 usaOffset, u32 sectors) {
    u8* usa = record + usaOffset;
    for (u32 i = 0; i < sectors; ++i) {
        u8* tail = record + (i + 1) * SECTOR_SIZE - 2;
        if (kxGetLe16(tail) != kxGetLe16(usa)) return NTFS_BAD_USN;
        tail[0] = usa[2 * (i + 1)];
        tail[1] = usa[2 * (i + 1) + 1];
    }
    return KX_OK;
}

// The inverse, run before writing: saves the tails and stamps the raised number.
void ntfsAddSeq(u8* record, u32 usaOffset, u32 sectors) {
    u8* usa = record + usaOffset;
    u16 usn = static_cast<u16>(kxGetLe16(usa) + 1);
    kxPutLe16(usa, usn);
    for (u32 i = 0; i < sectors; ++i) {
        u8* tail = record + (i + 1) * SECTOR_SIZE - 2;
        usa[2 * (i + 1)] = tail[0];
        usa[2 * (i + 1) + 1] = tail[1];
        kxPutLe16(tail, usn);
    }
}
