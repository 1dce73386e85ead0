// The disk enumeration over the Win32 raw-disk interface; a native
// platform layer has its own and shares kxReadDiskLayout.
#include <cstdio>

#include "core/inspectlog.h"
#include "core/kxdebug.h"
#include "core/kxdisk.h"
#include "core/legalops.h"
#include "core/ntlayer.h"
#include "kxdisk_layout.h"
#include "win32/win32.h"

namespace {

// Bounds the search to the device numbers 0 to 31; it normally ends sooner, at the first number
// that cannot be opened.
constexpr int kMaxDisks = 32;

// Expects a geometry that GeometryAccepted has passed: a negative cylinder count would turn into a
// huge one in the cast below. As an example, 70000 cylinders are stored as 65535, not as 4464.
void ApplyGeometry(disk_info_tag* di, const DISK_GEOMETRY& g) {
    // A count beyond 16 bits keeps the most the record can hold rather than
    // wrapping to a tiny disk.
    u64 cyl = static_cast<u64>(g.Cylinders.QuadPart);
    di->cylinders = cyl > 0xFFFF ? 0xFFFF : static_cast<u16>(cyl);
    di->heads = g.TracksPerCylinder > 0xFFFF ? 0xFFFF : static_cast<u16>(g.TracksPerCylinder);
    di->sectorsPerTrack = g.SectorsPerTrack > 0xFFFF ? 0xFFFF : static_cast<u16>(g.SectorsPerTrack);
}

// Success alone is not enough: the call must have filled the whole structure, and sectors must
// have the one size the library works in. Zero heads or sectors would give a disk without size.
bool GeometryAccepted(BOOL ok, DWORD got, const DISK_GEOMETRY& g) {
    return ok && got >= sizeof(DISK_GEOMETRY) && g.Cylinders.QuadPart >= 0 &&
           g.Cylinders.QuadPart <= 0xFFFFFFFFll && g.BytesPerSector == SECTOR_SIZE && g.TracksPerCylinder != 0 &&
           g.SectorsPerTrack != 0;
}

// One disk from its device open on. *stop ends the enumeration quietly.
KXRESULT OpenOneDisk(int n, u32 ignore, bool* stop) {
    *stop = false;
    char name[32];
    std::snprintf(name, sizeof name, "\\\\.\\PhysicalDrive%d", n);
    // Access 0 is enough to ask for the geometry, so removable or empty drives are sorted out
    // before read and write access is requested.
    HANDLE h = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *stop = true;
        return n == 0 ? kxConvertOsErr(GetLastError()) : KX_OK;
    }
    DISK_GEOMETRY g{};
    DWORD got = 0;
    BOOL ok = DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g, &got, nullptr);
    if (!GeometryAccepted(ok, got, g)) {
        // If the call worked but its values were refused, GetLastError has nothing to say about
        // it, so a code is supplied.
        DWORD e = ok ? ERROR_INVALID_PARAMETER : GetLastError();
        if (e == ERROR_NOT_READY)
            dprintf("\nLibOpenDisk: %s is removable and a disk is not present.", name);
        else
            dprintf("LibOpenDisk: IOCTL.DRIVE.GEO failed %lu\n", static_cast<unsigned long>(e));
        CloseHandle(h);
        return KX_OK;
    }
    if (g.MediaType != FixedMedia) {
        if (g.MediaType == RemovableMedia) dprintf("\nLibOpenDisk: %s is removable and a disk is present.", name);
        CloseHandle(h);
        return KX_OK;
    }
    CloseHandle(h);
    h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *stop = true;
        return n == 0 ? kxConvertOsErr(GetLastError()) : KX_OK;
    }
    disk_info_tag* di = nullptr;
    if (KXRESULT r = kxNewDIatEnd(&di)) {
        CloseHandle(h);
        return r;
    }
    // From here the record holds the handle, so the returns below must not close it.
    di->handle = h;
    ApplyGeometry(di, g);
    bool mbrUnreadable = false;
    KXRESULT r = kxReadDiskLayout(di, n, ignore, &mbrUnreadable);
    if (mbrUnreadable) {
        // The disk stays without records; the disks after it are still read.
        InspectLogPrintf("\r\nError #%lu: The master boot record of disk %u cannot be read.\r\n",
                         static_cast<unsigned long>(r), unsigned{di->diskNumber});
        return KX_OK;
    }
    return r;
}

}  // namespace

KXRESULT LibOpenDisk() {
    dprintf("\nLibOpenDisk ...");
    u32 ignore = gulKxFlags & KXF_IGNORE_PT_ERRORS;
    KXRESULT r = KX_OK;
    bool stop = false;
    // The first error or *stop ends the loop. Letters are given only after it, since they run
    // across all disks.
    for (int n = 0; n < kMaxDisks && r == KX_OK && !stop; ++n) r = OpenOneDisk(n, ignore, &stop);
    if (r == KX_OK) r = DriveLetters();
    if (r == KX_OK) r = ntSetSystemPartition();
    if (r == KX_OK) r = SetWindowsPartition();
    dprintf("\nLibOpenDisk complete (kxRet == %lu)", static_cast<unsigned long>(r));
    return r;
}
