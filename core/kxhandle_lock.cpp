// The volume lock of the windowed build: the system's lock of the volume
// through its device, held by a handle the partition record keeps.
#include <cctype>
#include <cstdint>
#include <cstdio>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxswitch.h"
#include "win32/win32.h"

namespace {

// The traces print with %lX, so the value is narrowed to unsigned long, which has 32 bits even on
// 64-bit Windows. It serves the log only.
unsigned long TraceHandle(KXOSHANDLE h) { return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(h)); }

// The field is cleared even when CloseHandle fails, so the record does not go on naming a handle
// already given up.
void CloseLockHandle(partition_info_tag* pi) {
    if (!CloseHandle(pi->lockHandle))
        dprintf("kxLogUnlock: CloseHandle failed = %u\n", static_cast<unsigned>(GetLastError()));
    pi->lockHandle = nullptr;
}

}  // namespace

// Sets the logical lock, PI_LOCKED, and for a lettered volume takes the system's lock too. The
// flag sits on the record, so a second handle of the same partition also gets
// KX_ERR_ALREADY_LOCKED.
KXRESULT kxLogLock(u32 handle) {
    dprintf("\nkxLogLock (kxhandle == %lu) ...", static_cast<unsigned long>(handle));
    partition_info_tag* pi = nullptr;
    if (kxQueryLogPi(handle, &pi) != KX_OK) return KX_ERR_BAD_HANDLE;
    if (pi->flags & PI_LOCKED) {
        dprintf("\nkxLogLock complete (kxRet == ERR_ALREADY_LOCKED)");
        return KX_ERR_ALREADY_LOCKED;
    }
    // The quarantine left the system lock in place, so only the flag is set; the device is not
    // opened and no sector is rewritten.
    if (pi->flags & PI_QUARANTINED) {
        dprintf("\n Partition is Quarantined.  Set logical lock only.\nkxLogLock complete (kxRet == KX_OK)");
        pi->flags |= PI_LOCKED;
        return KX_OK;
    }
    if (pi->driveLetter != '*') {
        const char* self = kxProgramPath();
        // Only the path is upper-cased, so a program on d: matches a record with 'D'. A path
        // without a drive part skips the test.
        if (self && self[0] && self[1] == ':' &&
            std::toupper(static_cast<unsigned char>(self[0])) == static_cast<unsigned char>(pi->driveLetter)) {
            dprintf("kxLogLock: Running from same Drive letter. Can't get lock.\n");
            return KX_ERR_RUNNING_FROM_DRIVE;
        }
        if (!(pi->flags & PI_LETTER_KNOWN)) return KX_ERR_LETTER_UNKNOWN;
        // The device name takes 6 characters and the terminator, so it fits in 8.
        char name[8];
        std::snprintf(name, sizeof name, "\\\\.\\%c:", pi->driveLetter);
        HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        dprintf("\n Locking file %s", name);
        if (h == INVALID_HANDLE_VALUE) {
            dprintf("kxLogLock: CreateFile failed = %u\n", static_cast<unsigned>(GetLastError()));
            return KX_ERR_CANNOT_LOCK;
        }
        DWORD got = 0;
        if (!DeviceIoControl(h, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &got, nullptr)) {
            dprintf("kxLogLock: FSCTL_LOCK_VOLUME failed = %u\n", static_cast<unsigned>(GetLastError()));
            CloseHandle(h);
            return KX_ERR_CANNOT_LOCK;
        }
        // The system lock lasts only while this handle is open, so the record keeps it until
        // kxLogUnlock.
        pi->lockHandle = h;
        dprintf("\n OS Lock handle == %lX", TraceHandle(h));
    }
    // Must be set before the rewrite: kxLogUnlock turns away a record without PI_LOCKED, and a
    // failed rewrite would then leave the system lock held.
    pi->flags |= PI_LOCKED;
    KXRESULT r = kxReWriteBootSector(handle);
    if (r != KX_OK) {
        kxLogUnlock(handle, 0);
        return r;
    }
    dprintf("\nkxLogLock complete (kxRet == %lu)", 0ul);
    return KX_OK;
}

KXRESULT kxLogUnlock(u32 handle, u32 request) {
    dprintf("\nkxLogUnlock (kxhandle == %lu) ...", static_cast<unsigned long>(handle));
    partition_info_tag* pi = nullptr;
    if (kxQueryLogPi(handle, &pi) != KX_OK) return KX_ERR_BAD_HANDLE;
    if (!(pi->flags & PI_LOCKED)) {
        dprintf("\nkxLogUnlock complete (kxRet == ERR_ALREADY_UNLOCKED)");
        return KX_ERR_ALREADY_UNLOCKED;
    }
    // A quarantine gives up the logical lock but leaves lockHandle open, so the system lock stays.
    // The flag is not cleared here, so later unlocks take the same short way out. Without a letter
    // the request is ignored and a plain unlock follows.
    if ((request & UNLOCK_QUARANTINE) && pi->driveLetter != '*') {
        dprintf(" (QUARANTINE REQUESTED)");
        pi->flags |= PI_QUARANTINED;
        gulKxFlags |= KXF_FORCE_REBOOT;
    }
    if (pi->flags & PI_QUARANTINED) {
        dprintf("\n Partition is Quarantined.  Release logical lock only.\nkxLogUnlock complete (kxRet == KX_OK)");
        pi->flags &= ~PI_LOCKED;
        return KX_OK;
    }
    // The system lock is released through the handle that holds it, even
    // when the letter changed since the lock was taken.
    if (pi->lockHandle) {
        dprintf("\n OS Lock handle == %lX", TraceHandle(pi->lockHandle));
        DWORD got = 0;
        if (!DeviceIoControl(pi->lockHandle, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &got, nullptr)) {
            dprintf("kxLogUnlock: FSCTL_UNLOCK_VOLUME failed = %u\n", static_cast<unsigned>(GetLastError()));
            CloseLockHandle(pi);
            return KX_ERR_CANNOT_UNLOCK;
        }
        CloseLockHandle(pi);
    }
    pi->flags &= ~PI_LOCKED;
    dprintf("\nkxLogUnlock complete (kxRet == %lu)", 0ul);
    return KX_OK;
}
