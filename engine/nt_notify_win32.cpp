// The change notices to the system: the disk driver's drive layout rewritten
// so that it numbers the partitions again, and the drive-letter links.
#include <cstring>
#include <vector>

#include "core/kxdebug.h"
#include "core/legalops.h"
#include "engine/ntlayer.h"

namespace {

unsigned long ul(u32 v) { return v; }

PARTITION_INFORMATION* Entries(std::vector<u8>& buf) {
    return reinterpret_cast<PARTITION_INFORMATION*>(buf.data() + offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry));
}
DRIVE_LAYOUT_INFORMATION* Layout(std::vector<u8>& buf) { return reinterpret_cast<DRIVE_LAYOUT_INFORMATION*>(buf.data()); }

// The pointer leads into buf, so it must be looked up again after each new read of the layout.
// Type 0 marks an empty slot, which is skipped even if its offset matches.
PARTITION_INFORMATION* EntryAt(std::vector<u8>& buf, u64 offset) {
    PARTITION_INFORMATION* e = Entries(buf);
    for (u32 i = 0; i < Layout(buf)->PartitionCount; ++i)
        if (static_cast<u64>(e[i].StartingOffset.QuadPart) == offset && e[i].PartitionType != 0) return &e[i];
    return nullptr;
}

bool VisibleFatOrNtfs(const partition_info_tag* pi) {
    return (pi->fsKind == FS_FAT || pi->fsKind == FS_FAT32 || pi->fsKind == FS_NTFS) && !IsPartKnownHidden(pi->type);
}

// Has the driver number the partition, then links the letter to that number. The entry is marked
// and written, the layout is read a second time to learn the number, and only then can the link be
// made.
KXRESULT Create(partition_info_tag* pi, char letter) {
    // The widening to 64 bits comes before the multiplication, so partitions beyond 4 GB keep
    // their full offset. A record with no sector size falls back to SECTOR_SIZE.
    const u64 offset = u64{pi->startSector} * (pi->bytesPerSector ? pi->bytesPerSector : SECTOR_SIZE);
    dprintf("\n        StartingOffset %llu   HighPart: %x  LowPart: %x", static_cast<unsigned long long>(offset),
            static_cast<unsigned>(offset >> 32), static_cast<unsigned>(offset));
    // For a visible FAT or NTFS volume, '*' keeps the letter already in the record: 'D' stays 'D'.
    // A hidden or other volume does take '*' and loses its letter here.
    if (letter != '*' || !VisibleFatOrNtfs(pi)) pi->driveLetter = letter;

    std::vector<u8> buf(NT_LAYOUT_BUFFER_SIZE);
    KXOSHANDLE disk = pi->disk->handle;
    if (KXRESULT r = ntGetDriveLayout(disk, buf.data(), NT_LAYOUT_BUFFER_SIZE)) {
        dprintf("\nntNotifyCreate: IOCTL_DISK_GET_DRIVE_LAYOUT(1) failed %lu\n", ul(r));
        return r;
    }
    PARTITION_INFORMATION* e = EntryAt(buf, offset);
    if (!e) {
        dprintf("\ntNotifyCreate: Unable to match pi with an NT Drevault struct.");
        return KX_ERR_NT_MISMATCH;
    }
    // The sentinel stands in for a number not yet given, so the second read can show whether the
    // driver replaced it.
    e->PartitionNumber = NT_PARTITION_NUMBER_SENTINEL;
    e->RewritePartition = TRUE;
    if (KXRESULT r = ntSetDriveLayout(disk, buf.data(), NT_LAYOUT_BUFFER_SIZE)) {
        dprintf("\nntNotifyCreate: IOCTL_DISK_SET_DRIVE_LAYOUT failed %lu\n", ul(r));
        return r;
    }
    if (pi->driveLetter == '*') {
        dprintf("\nntNotifyCreate: No drive letter assigned to new volume\n");
        return KX_OK;
    }
    // The write returns no layout, so the new number has to be read back.
    if (KXRESULT r = ntGetDriveLayout(disk, buf.data(), NT_LAYOUT_BUFFER_SIZE)) {
        dprintf("\nntNotifyCreate: IOCTL_DISK_GET_DRIVE_LAYOUT(2) failed %lu\n", ul(r));
        return r;
    }
    e = EntryAt(buf, offset);
    // The link's target path contains the partition number, so without a real one there is nothing
    // to link to.
    if (!e || e->PartitionNumber == NT_PARTITION_NUMBER_SENTINEL || e->PartitionNumber == 0) {
        dprintf("\nntNotifyCreate: The PartitionNumber was not returned.");
        return KX_ERR_NT_MISMATCH;
    }
    if (KXRESULT r = ntCreateSymbolicLink(pi->driveLetter, static_cast<short>(pi->disk->diskNumber), e->PartitionNumber)) {
        dprintf("\nntNotifyCreate: Unable to create symbolic link.  Error %08X\n", unsigned{r});
        return r;
    }
    // Set only once the link exists. After an earlier failure the record may already hold the new
    // letter, but this flag has not been added.
    pi->flags |= PI_LETTER_KNOWN;
    return KX_OK;
}

}  // namespace
KXRESULT ntNotifyCreate(partition_info_tag* pi, u8 kind, char letter) {
    dprintf("\nntNotifyCreate ...");
    KXRESULT r = Create(pi, letter);
    dprintf("\nntNotifyCreate complete (kxRet == %lu)", ul(r));
    return r;
}

// Mounting repeats the create sequence with the record's own letter, so a partition without one
// has its layout rewritten but gets no link.
KXRESULT ntNotifyMount(partition_info_tag* pi) {
    dprintf("\nntNotifyMount ...");
    return ntNotifyCreate(pi, pi->fsKind, pi->driveLetter);
}

KXRESULT ntNotifyDismount(partition_info_tag* pi) {
    dprintf("\nntNotifyDismount ...");
    // A volume with no letter or no link counts as dismounted already, and its lock handle is not
    // used.
    if (!ntQueryIsMounted(pi)) return KX_OK;
    DWORD got = 0;
    BOOL ok = DeviceIoControl(pi->lockHandle, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &got, nullptr);
    // The error code is taken before the link is deleted, because that call can overwrite it. The
    // link goes even when the dismount failed, and the dismount's error is what the caller gets.
    DWORD e = ok ? 0 : GetLastError();
    ntDeleteSymbolicLink(pi->driveLetter);
    if (ok) return KX_OK;
    KXRESULT r = kxConvertOsErr(e);
    dprintf("\nntNotifyDismount: FSCTL_DISMOUNT_VOLUME failed %08X\n", unsigned{r});
    return r;
}

KXRESULT ntNotifyDelete(partition_info_tag* pi) {
    dprintf("\nntNotifyDelete ...");
    // The dismount comes first; if it fails, the layout is neither read nor written and its error
    // is returned.
    KXRESULT r = ntNotifyDismount(pi);
    std::vector<u8> buf(NT_LAYOUT_BUFFER_SIZE);
    if (r == KX_OK) r = ntGetDriveLayout(pi->disk->handle, buf.data(), NT_LAYOUT_BUFFER_SIZE);
    if (r == KX_OK) {
        PARTITION_INFORMATION* e = Entries(buf);
        for (u32 i = 0; i < Layout(buf)->PartitionCount; ++i) {
            // Every entry is cleared and marked for rewriting, not just one, because the numbers
            // of the remaining partitions may change as well.
            e[i].PartitionNumber = 0;
            e[i].RewritePartition = TRUE;
        }
        r = ntSetDriveLayout(pi->disk->handle, buf.data(), NT_LAYOUT_BUFFER_SIZE);
    }
    dprintf("\nntNotifyDelete complete: kxRet == %lu", ul(r));
    return r;
}

KXRESULT osNotifyMount(partition_info_tag* pi) { return ntNotifyMount(pi); }
KXRESULT osNotifyCreate(partition_info_tag* pi, u8 kind, char letter) { return ntNotifyCreate(pi, kind, letter); }
KXRESULT osNotifyDelete(partition_info_tag* pi) { return ntNotifyDelete(pi); }

KXRESULT osNotifyDismount(partition_info_tag* pi) {
    // The dismount request goes through the handle kept by the lock, so the partition must be
    // locked first.
    if (!(pi->flags & PI_LOCKED)) return KX_ERR_LOCK_VIOLATION;
    return ntNotifyDismount(pi);
}
