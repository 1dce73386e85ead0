/*
 * Prints, writes and searches a disk's drive layout, a short header followed by as many partition
 * entries as its count says. A write checks that count against the caller's buffer, prints the
 * layout and hands it to the disk driver. A search reads the layout afresh through
 * ntGetDriveLayout and copies out the entry that begins at a given sector.
 */
#include <cstring>
#include <vector>

#include "core/kxdebug.h"
#include "core/legalops.h"
#include "engine/ntlayer.h"

namespace {

constexpr u32 kHeader = offsetof(DRIVE_LAYOUT_INFORMATION, PartitionEntry);

unsigned long ul(u32 v) { return v; }

// The entry array is declared shorter than it really is, so entries are reached by byte offset
// from the start of the layout.
const PARTITION_INFORMATION* Entries(const DRIVE_LAYOUT_INFORMATION* l) {
    return reinterpret_cast<const PARTITION_INFORMATION*>(reinterpret_cast<const u8*>(l) + kHeader);
}

}  // namespace

void ntPrintDriveLayout(const DRIVE_LAYOUT_INFORMATION* layout) {
    dprintf("\n\nPartitionCount: %lu", ul(layout->PartitionCount));
    dprintf("\nSignature:      %08X\n", unsigned{layout->Signature});
    dprintf("\nPartEntry#    StartingOffset    PartitionLength HidSects  PN  PT  BI Recgnz");
    dprintf("\n---------- ----------------- ------------------ --------  --  --  -- ------");
    const PARTITION_INFORMATION* e = Entries(layout);
    for (u32 i = 0; i < layout->PartitionCount; ++i)
        dprintf("\n%10lu%18llu%19llu%9X  %02lu  %02lu  %02lu    %lu", ul(i),
                static_cast<unsigned long long>(e[i].StartingOffset.QuadPart),
                static_cast<unsigned long long>(e[i].PartitionLength.QuadPart), unsigned{e[i].HiddenSectors},
                ul(e[i].PartitionNumber), ul(e[i].PartitionType), ul(e[i].BootIndicator), ul(e[i].RecognizedPartition));
    dprintf("\n\n");
}

KXRESULT ntSetDriveLayout(KXOSHANDLE disk, void* buffer, u32 size) {
    dprintf("\nntSetDriveLayout ...");
    const auto* l = static_cast<const DRIVE_LAYOUT_INFORMATION*>(buffer);
    // The size test comes first so that the subtraction cannot wrap and the count is not read from
    // a buffer too small for it. Dividing the room, rather than multiplying the count, keeps a
    // huge count from overflowing.
    if (size < kHeader || l->PartitionCount > (size - kHeader) / sizeof(PARTITION_INFORMATION))
        return KX_ERR_BAD_ARGUMENT;
    ntPrintDriveLayout(l);
    DWORD got = 0;
    // Only the header and the counted entries are sent, not the whole buffer. With Win32's 8-byte
    // header and 32-byte entries, four entries make 8 + 4 * 32 = 136 bytes.
    u32 used = kHeader + l->PartitionCount * static_cast<u32>(sizeof(PARTITION_INFORMATION));
    if (!DeviceIoControl(disk, IOCTL_DISK_SET_DRIVE_LAYOUT, buffer, used, nullptr, 0, &got, nullptr)) {
        DWORD e = GetLastError();
        dprintf("\nntSetDriveLayout: IOCTL_DISK_SET_DRIVE_LAYOUT failed %lu\n", ul(e));
        return kxConvertOsErr(e);
    }
    return KX_OK;
}

KXRESULT ntGetPartitionInfoFromStartSect(short disk, u32 start, PARTITION_INFORMATION* out, u32 outSize) {
    dprintf("\nntGetPartitionInfoFromStartSect (drive==%d, startsect==%lu) ...", int{disk}, ul(start));
    disk_info_tag* di = GetDi(disk);
    if (!di) {
        dprintf("\nntGetPartitionInfoFromStartSect: Error invalid drive number.");
        return KX_ERR_NT_MISMATCH;
    }
    std::vector<u8> buf(NT_LAYOUT_BUFFER_SIZE);
    // ntGetDriveLayout has already checked the count against the bytes returned, so the loop below
    // stays inside buf.
    if (KXRESULT r = ntGetDriveLayout(di->handle, buf.data(), NT_LAYOUT_BUFFER_SIZE)) return r;
    const auto* l = reinterpret_cast<const DRIVE_LAYOUT_INFORMATION*>(buf.data());
    const PARTITION_INFORMATION* e = Entries(l);
    // Entries of type 0 are empty slots and never match. The product is formed in 64 bits because
    // with 512-byte sectors, sector 8388608 already begins at byte 4294967296, beyond 32 bits.
    for (u32 i = 0; i < l->PartitionCount; ++i)
        if (static_cast<u64>(e[i].StartingOffset.QuadPart) == u64{start} * SECTOR_SIZE && e[i].PartitionType != 0) {
            // A smaller outSize gets just the first bytes of the entry, and a larger one leaves
            // the rest of out untouched.
            std::memcpy(out, &e[i], outSize < sizeof *e ? outSize : sizeof *e);
            return KX_OK;
        }
    dprintf("\nntGetPartitionInfoFromStartSect: Error identifying the partition info struct.");
    return KX_ERR_NT_MISMATCH;
}
