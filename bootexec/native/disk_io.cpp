// Whole-disk sector transfers on the native interface.
#include "bootexec/ntdisk.h"
#include "core/kxdebug.h"
#include "core/kxdisk.h"
#include "core/kxmem.h"
#include "ntapi/write_run.h"

namespace {

unsigned long ul(u64 v) { return static_cast<unsigned long>(v); }

KXRESULT Transfer(bool write, disk_info_tag* di, u32 sector, void* buffer, u32 count) {
    const char* name = write ? "phyWrite" : "phyRead";
    KXRESULT fault = write ? KX_ERR_WRITE_FAULT : KX_ERR_READ_FAULT;
    u64 where = sector;
    if ((di->flags & DI_EZDRIVE) && (di->flags & DI_EZDRIVE_MBR_IN_1) && sector == 0) {
        if (count != 1) {
            dprintf("\n%s: EZDrive error, overwriting EZDrive sectors.", name);
            return KX_ERR_READ_FAULT;
        }
        where = 1;
    }
    if ((di->flags & DI_DISKMGR) && (di->flags & DI_DISKMGR_SHIFT)) where += DISKMGR_SHIFT_SECTORS;
    u64 bytes = u64{count} * SECTOR_SIZE;
    if (bytes > 0xFFFFFFFFu) return KX_ERR_BAD_ARGUMENT;
    nt::LARGE_INTEGER offset{};
    offset.QuadPart = static_cast<nt::LONGLONG>(where * SECTOR_SIZE);
    nt::IO_STATUS_BLOCK io{};
    auto length = static_cast<nt::ULONG>(bytes);
    nt::NTSTATUS st = write ? nt::NtWriteFile(di->handle, nullptr, nullptr, nullptr, &io, buffer, length, &offset, nullptr)
                            : nt::NtReadFile(di->handle, nullptr, nullptr, nullptr, &io, buffer, length, &offset, nullptr);
    if (nt::NT_ERROR(st)) {
        dprintf(write ? "phyWrite: 2352 0x%08X %lu %lu\n" : "phyRead: 1986 0x%08X %lu %lu\n", static_cast<unsigned>(st),
                ul(sector), ul(count));
        if (!write && st == nt::STATUS_DEVICE_DATA_ERROR) return KX_ERR_BAD_SECTOR;
        return kxConvertNtStatusErr(static_cast<u32>(st));
    }
    // Part of the buffer stale (read) or data lost (write): never a success.
    if (io.Information < length) {
        dprintf("%s: short transfer %lu of %lu bytes at sector %lu\n", name, ul(io.Information), ul(length), ul(sector));
        return fault;
    }
    return KX_OK;
}

}  // namespace

KXRESULT phyRead(disk_info_tag* di, u32 sector, void* buffer, u32 count) {
    return Transfer(false, di, sector, buffer, count);
}

KXRESULT phyWrite(disk_info_tag* di, u32 sector, const void* buffer, u32 count) {
    // Only read from when writing.
    return Transfer(true, di, sector, const_cast<void*>(buffer), count);
}

PHY_WRITE_RUN::PHY_WRITE_RUN() { nt::host::BeginWriteRun(); }
PHY_WRITE_RUN::~PHY_WRITE_RUN() { nt::host::EndWriteRun(); }

KXRESULT phyFlush(disk_info_tag* di) {
    if (!di || !di->handle) return KX_ERR_BAD_ARGUMENT;
    nt::IO_STATUS_BLOCK io{};
    nt::NTSTATUS st = nt::NtFlushBuffersFile(di->handle, &io);
    if (nt::NT_ERROR(st)) {
        dprintf("phyFlush: 0x%08X disk %d\n", static_cast<unsigned>(st), di->diskNumber);
        return kxConvertNtStatusErr(static_cast<u32>(st));
    }
    return KX_OK;
}
