// Index buffers and $LogFile restart pages: multi-sector records with their
// own update sequence.
#include "core/kxle.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"

namespace {

// The update sequence array holds one entry per sector plus the sequence number itself, so a
// 4096-byte buffer of 512-byte sectors must state 9.
int CheckIab(const u8* b, u32 length) {
    if (kxGetLe32(b) != IAB_MAGIC) return NTFS_BAD_IAB_SIG;
    if (kxGetLe16(b + 4) != IAB_USA || kxGetLe16(b + 6) != length / SECTOR_SIZE + 1) return NTFS_BAD_USN;
    return KX_OK;
}

}  // namespace

// Index VCNs count clusters up to a cluster size of 4096 and sectors above it: VCN 4 with
// 1024-byte clusters and VCN 8 with 8192-byte clusters both give byte 4096.
u64 NTFS_ATTRIBUTE::IabPos(u64 vcn) const {
    u32 cluster = Vol()->bytesPerCluster;
    return cluster > 4096 ? vcn * SECTOR_SIZE : vcn * cluster;
}

int NTFS_ATTRIBUTE::ReadIab(u64 position, u32 length, u8* buffer) {
    if (!(flags & NA_OPEN)) return NTFS_NOT_INIT;
    if (length < SECTOR_SIZE || length % SECTOR_SIZE) return NTFS_BAD_IAB_SIZE;
    if (int r = ReadData(position, buffer, length)) return r;
    if (int r = CheckIab(buffer, length)) return r;
    return ntfsRemoveSeq(buffer, IAB_USA, length / SECTOR_SIZE);
}

int NTFS_ATTRIBUTE::WriteIab(u32 length, u64 position, u8* buffer) {
    if (!(flags & NA_OPEN)) return NTFS_NOT_INIT;
    if (int r = CheckIab(buffer, length)) return r;
    // The sequence is put into the buffer only for the write and taken out again even when the
    // write fails, so the caller keeps usable contents.
    ntfsAddSeq(buffer, IAB_USA, length / SECTOR_SIZE);
    int r = WriteData(position, buffer, length);
    ntfsRemoveSeq(buffer, IAB_USA, length / SECTOR_SIZE);
    return r;
}

int NTFS_ATTRIBUTE::ReadRestartPage(u32 page, u8* buffer) {
    if (!(flags & NA_OPEN)) return NTFS_NOT_INIT;
    if (int r = ReadData(u64{page} * 4096, buffer, 4096)) return r;
    if (kxGetLe32(buffer) != 0x52545352) return NTFS_BAD_RESTART_SIG;  // "RSTR"
    // The array must start at byte 30 with 9 entries, matching the 8 sectors restored below.
    if (kxGetLe16(buffer + 4) != 30 || kxGetLe16(buffer + 6) != 9) return NTFS_BAD_USN;
    return ntfsRemoveSeq(buffer, 30, 8);
}
