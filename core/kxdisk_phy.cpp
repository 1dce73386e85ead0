// Whole-disk sector transfers of the windowed build, through the disk
// handle's file position and ReadFile / WriteFile.
#include "core/kxdebug.h"
#include "core/kxdisk.h"
#include "win32/win32.h"
#include "win32/write_run.h"

namespace {

// What differs between reading and writing: the trace formats and the error to report when the
// system gives no better one. The direction itself is chosen by which buffer pointer is set.
struct Transfer {
    const char* name;
    const char* seekTrace;
    const char* failTrace;
    const char* noneTrace;
    const char* shortTrace;
    KXRESULT fault;  // 50 for reads, 49 for writes
};

const Transfer kRead{"phyRead", "phyRead: 1871 %lu\n", "phyRead: 1884 %lu %lu\n", "phyRead: 1889 %lu %lu\n",
                     "phyRead: short transfer %lu of %lu bytes at sector %lu\n", KX_ERR_READ_FAULT};
const Transfer kWrite{"phyWrite", "phyWrite: 2179 %lu\n", "phyWrite: 2193 %lu %lu\n", "phyWrite: 2199 %lu %lu\n",
                      "phyWrite: short transfer %lu of %lu bytes at sector %lu\n", KX_ERR_WRITE_FAULT};

// Replaces only the catch-all code by the read or write fault; a more specific conversion reaches
// the caller unchanged.
KXRESULT Finish(const Transfer& t, KXRESULT r) { return r == KX_ERR_GENERAL_FAILURE ? t.fault : r; }

// Translates the sector for an overlay, seeks, then moves all the data in one call. Exactly one of
// rbuf and wbuf is given: a non-null rbuf means read, otherwise wbuf is written.
KXRESULT PhyTransfer(const Transfer& t, disk_info_tag* di, u32 sector, void* rbuf, const void* wbuf, u32 count) {
    u64 where = sector;
    // With both flags set, the caller's sector 0 lives in sector 1. Only a single sector can be
    // redirected: a count of 2 would run on into sector 2, so it is refused, for reads as well.
    if ((di->flags & DI_EZDRIVE) && (di->flags & DI_EZDRIVE_MBR_IN_1) && sector == 0) {
        if (count != 1) {
            dprintf("\n%s: EZDrive error, overwriting EZDrive sectors.", t.name);
            return t.fault;
        }
        where = 1;
    }
    // Added after the redirection, in 64 bits, so a sector near the 32-bit limit does not wrap.
    if ((di->flags & DI_DISKMGR) && (di->flags & DI_DISKMGR_SHIFT)) where += DISKMGR_SHIFT_SECTORS;

    // One transfer of count sectors; a byte count beyond 32 bits cannot be asked.
    u64 bytes64 = u64{count} * SECTOR_SIZE;
    // With 512-byte sectors, a count of 8388608 gives exactly 4 GiB, one more than a DWORD holds.
    if (bytes64 > 0xFFFFFFFFu) return KX_ERR_BAD_ARGUMENT;
    DWORD bytes = static_cast<DWORD>(bytes64);

    LARGE_INTEGER pos;
    pos.QuadPart = static_cast<LONGLONG>(where * SECTOR_SIZE);
    if (!SetFilePointerEx(di->handle, pos, nullptr, FILE_BEGIN)) {
        dprintf(t.seekTrace, static_cast<unsigned long>(sector));
        return Finish(t, kxConvertOsErr(GetLastError()));
    }
    DWORD done = 0;
    BOOL ok = rbuf ? ReadFile(di->handle, rbuf, bytes, &done, nullptr)
                   : WriteFile(di->handle, wbuf, bytes, &done, nullptr);
    if (!ok) {
        dprintf(t.failTrace, static_cast<unsigned long>(sector), static_cast<unsigned long>(count));
        return Finish(t, kxConvertOsErr(GetLastError()));
    }
    // The call can succeed and still move nothing, for instance when reading at the end of the
    // data. The last error may then be 0, which converts to 0, so the fault code stands in to keep
    // this from looking like success.
    if (done == 0) {
        dprintf(t.noneTrace, static_cast<unsigned long>(sector), static_cast<unsigned long>(count));
        KXRESULT r = kxConvertOsErr(GetLastError());
        return Finish(t, r ? r : t.fault);
    }
    // Part of the buffer stale (read) or data lost (write): never a success.
    if (done < bytes) {
        dprintf(t.shortTrace, static_cast<unsigned long>(done), static_cast<unsigned long>(bytes),
                static_cast<unsigned long>(sector));
        return t.fault;
    }
    return KX_OK;
}

}  // namespace

KXRESULT phyRead(disk_info_tag* di, u32 sector, void* buffer, u32 count) {
    return PhyTransfer(kRead, di, sector, buffer, nullptr, count);
}

KXRESULT phyWrite(disk_info_tag* di, u32 sector, const void* buffer, u32 count) {
    return PhyTransfer(kWrite, di, sector, nullptr, buffer, count);
}

// The constructor and destructor bracket a run of writes, so the run ends on every way out of the
// scope that holds the object.
PHY_WRITE_RUN::PHY_WRITE_RUN() { win32::BeginWriteRun(); }
PHY_WRITE_RUN::~PHY_WRITE_RUN() { win32::EndWriteRun(); }

// A failed flush may mean lost data, so a general failure is reported as a write fault.
KXRESULT phyFlush(disk_info_tag* di) {
    if (!di || !di->handle) return KX_ERR_BAD_ARGUMENT;
    if (!FlushFileBuffers(di->handle)) {
        dprintf("phyFlush: disk %d\n", di->diskNumber);
        return Finish(kWrite, kxConvertOsErr(GetLastError()));
    }
    return KX_OK;
}
