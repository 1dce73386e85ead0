// The disk enumeration on the native interface: every disk the system
// reports, opened as \Device\HarddiskN\Partition0; reading an opened disk is
// what every platform shares (kxReadDiskLayout).
#include <cstdio>
#include <string>

#include "bootexec/ntdisk.h"
#include "bootexec/ntregistry.h"
#include "core/inspectlog.h"
#include "core/kxdebug.h"
#include "core/kxdisk.h"
#include "core/kxpartedit.h"
#include "core/legalops.h"
#include "core/ntlayer.h"
#include "core/tablecheck.h"
#include "kxdisk_layout.h"

namespace {

constexpr u32 kMaxDisks = 32;

unsigned long ul(u64 v) { return static_cast<unsigned long>(v); }

nt::NTSTATUS OpenDisk(const char* name, nt::HANDLE* h) {
    std::u16string wide(name, name + std::char_traits<char>::length(name));
    nt::UNICODE_STRING u{static_cast<nt::USHORT>(2 * wide.size()), static_cast<nt::USHORT>(2 * wide.size()),
                         wide.data()};
    nt::OBJECT_ATTRIBUTES oa{};
    nt::InitializeObjectAttributes(&oa, &u, nt::OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    nt::IO_STATUS_BLOCK io{};
    return nt::NtCreateFile(h, nt::GENERIC_READ | nt::GENERIC_WRITE | nt::SYNCHRONIZE, &oa, &io, nullptr,
                            nt::FILE_ATTRIBUTE_NORMAL, nt::FILE_SHARE_READ | nt::FILE_SHARE_WRITE, nt::FILE_OPEN,
                            nt::FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
}

void ApplyGeometry(disk_info_tag* di, const nt::DISK_GEOMETRY& g) {
    // A count beyond 16 bits keeps the most the record can hold, as the
    // windowed build does, rather than wrapping to a tiny disk.
    u64 cyl = static_cast<u64>(g.Cylinders.QuadPart);
    di->cylinders = cyl > 0xFFFF ? 0xFFFF : static_cast<u16>(cyl);
    di->heads = g.TracksPerCylinder > 0xFFFF ? 0xFFFF : static_cast<u16>(g.TracksPerCylinder);
    di->sectorsPerTrack = g.SectorsPerTrack > 0xFFFF ? 0xFFFF : static_cast<u16>(g.SectorsPerTrack);
}

KXRESULT OpenOneDisk(u32 i, u32 expected, u32 ignore, bool* stop) {
    char name[48];
    std::snprintf(name, sizeof name, "\\Device\\Harddisk%lu\\Partition0", ul(i));
    nt::HANDLE h = nullptr;
    nt::NTSTATUS st = OpenDisk(name, &h);
    if (nt::NT_ERROR(st)) {
        dprintf("LibOpenDisk: 2735 0x%08X %lu\n", static_cast<unsigned>(st), ul(i));
        return kxConvertNtStatusErr(static_cast<u32>(st));
    }
    nt::DISK_GEOMETRY g{};
    nt::IO_STATUS_BLOCK io{};
    st = nt::NtDeviceIoControlFile(h, nullptr, nullptr, nullptr, &io, nt::IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g,
                                   sizeof g);
    if (!nt::NT_SUCCESS(st) || io.Information < sizeof g || g.Cylinders.QuadPart < 0 ||
        g.Cylinders.QuadPart > 0xFFFFFFFFll || g.BytesPerSector != SECTOR_SIZE || g.TracksPerCylinder == 0 ||
        g.SectorsPerTrack == 0) {
        nt::NtClose(h);
        if (st == nt::STATUS_NO_MEDIA_IN_DEVICE)
            dprintf("\nLibOpenDisk: %s is removable and a disk is not present.", name);
        else
            dprintf("LibOpenDisk: IOCTL.DRIVE.GEO failed %08X\n", static_cast<unsigned>(st));
        return KX_OK;
    }
    if (g.MediaType != nt::FixedMedia) {
        nt::NtClose(h);
        if (g.MediaType == nt::RemovableMedia) dprintf("\nLibOpenDisk: %s is removable and a disk is present.", name);
        return KX_OK;
    }
    disk_info_tag* di = nullptr;
    if (KXRESULT r = kxNewDIatEnd(&di)) {
        nt::NtClose(h);
        return r;
    }
    di->handle = h;
    ApplyGeometry(di, g);
    bool mbrUnreadable = false;
    KXRESULT r = kxReadDiskLayout(di, static_cast<int>(i), ignore, &mbrUnreadable);
    if (!mbrUnreadable) return r;
    if (i >= expected) {
        *stop = true;
        return KX_OK;
    }
    InspectLogPrintf("Error: Less drives (%d) than expected (%d) or couldn't read MBR.\r\n", static_cast<int>(i),
                     static_cast<int>(expected));
    if ((r = BadMbr(di, KX_ERR_MBR_UNREADABLE, ignore))) return r;
    if ((r = CompleteDnPi(di->diskNumber, ignore))) return r;
    return kxAddFree(di);
}

bool LeftByACut() {
    for (disk_info_tag* di = diFirst; di; di = di->next)
        for (partition_info_tag* pi = di->firstPi; pi; pi = pi->next)
            if (pi->type == PT_TYPE_RECOVERABLE || (pi->flags & PI_RECOVERED)) return true;
    return false;
}

}  // namespace

KXRESULT LibOpenDisk() {
    dprintf("\nLibOpenDisk ...");
    u32 n = QueryNumDisksNtBoot();
    u32 ignore = gulKxFlags & KXF_IGNORE_PT_ERRORS;
    KXRESULT r = KX_OK;
    bool stop = false;
    for (u32 i = 0; i < n && i < kMaxDisks && r == KX_OK && !stop; ++i) r = OpenOneDisk(i, n, ignore, &stop);
    if (r == KX_OK) r = DriveLetters();
    if (r == KX_OK) {
        KXRESULT system = ntSetSystemPartition();
        // The registry may lie on a partition that a change cut short left
        // hidden, or that this start gave back: the disks are read all the
        // same, so that the engine can finish what the change left.
        if (system != KX_OK && LeftByACut()) {
            dprintf("\nLibOpenDisk: the system partition is unknown (%lu); a partition was hidden by a change", ul(system));
            system = KX_OK;
        }
        r = system;
    }
    if (r == KX_OK) r = SetWindowsPartition();
    if (r == KX_ERR_NT_MISMATCH && LeftByACut()) r = KX_OK;
    dprintf("\nLibOpenDisk complete (kxRet == %lu)", ul(r));
    return r;
}
