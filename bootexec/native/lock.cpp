// Partition locks in the boot-time build. Nothing else runs before Windows,
// so a lock is logical, except for the Windows partition: the system itself
// writes there, and an open of its device with write access and no write
// sharing keeps it off the volume.
#include <cctype>
#include <cstdint>

#include "bootexec/ntsystem.h"
#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxswitch.h"

namespace {

// Locks and unlocks a partition through flags in its record, found from the handle. PI_LOCKED is
// the lock itself; for a partition with PI_WINDOWS_DIR the record also keeps an open device handle
// in lockHandle. Locking sets the bit, has the boot sector rewritten, and undoes itself through
// kxLogUnlock if that fails. Quarantine separates the two halves: from then on unlocking and
// locking change only the bit, and the device handle stays open.
unsigned long ul(u64 v) { return static_cast<unsigned long>(v); }

unsigned long TraceHandle(KXOSHANDLE h) { return ul(reinterpret_cast<std::uintptr_t>(h)); }

partition_info_tag* Record(u32 handle) {
    partition_info_tag* pi = nullptr;
    return kxQueryLogPi(handle, &pi) == KX_OK ? pi : nullptr;
}

KXRESULT SystemLock(partition_info_tag* pi) {
    // The device can be found only through its drive letter, so a record without a known one is
    // refused before any system call.
    if (!(pi->flags & PI_LETTER_KNOWN)) return KX_ERR_LETTER_UNKNOWN;
    char16_t device[512];
    UNICODE_STRING name{0, sizeof device, device};
    if (ntGetPhysicalDeviceNameFromDL(pi->driveLetter, &name) != KX_OK) {
        dprintf("\nUnable to determine the physical device name for drive letter %c", pi->driveLetter);
        return KX_ERR_CANNOT_LOCK;
    }
    nt::UNICODE_STRING u{name.Length, name.MaximumLength, name.Buffer};
    nt::OBJECT_ATTRIBUTES oa{};
    nt::InitializeObjectAttributes(&oa, &u, nt::OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    nt::IO_STATUS_BLOCK io{};
    nt::HANDLE h = nullptr;
    nt::NTSTATUS st = nt::NtCreateFile(&h, nt::GENERIC_READ | nt::GENERIC_WRITE | nt::SYNCHRONIZE, &oa, &io, nullptr,
                                       nt::FILE_ATTRIBUTE_NORMAL, nt::FILE_SHARE_READ, nt::FILE_OPEN,
                                       nt::FILE_SYNCHRONOUS_IO_NONALERT | nt::FILE_NON_DIRECTORY_FILE, nullptr, 0);
    if (!nt::NT_SUCCESS(st) || !nt::NT_SUCCESS(io.Status)) {
        // An open can succeed as a call and still report a failing io.Status. Only then is there a
        // handle to give back, so the close belongs to this case alone.
        if (nt::NT_SUCCESS(st)) {
            dprintf("\nNtCreate file failed failed with status = 0x%0x\n", static_cast<unsigned>(io.Status));
            nt::NtClose(h);
        }
        return KX_ERR_CANNOT_LOCK;
    }
    pi->lockHandle = h;
    dprintf("\n OS Lock handle == %lX", TraceHandle(h));
    return KX_OK;
}

}  // namespace

KXRESULT kxLogLock(u32 handle) {
    dprintf("\nkxLogLock (kxhandle == %lu) ...", ul(handle));
    partition_info_tag* pi = Record(handle);
    if (!pi) return KX_ERR_BAD_HANDLE;
    if (pi->flags & PI_LOCKED) {
        dprintf("\nkxLogLock complete (kxRet == ERR_ALREADY_LOCKED)");
        return KX_ERR_ALREADY_LOCKED;
    }
    // A handle kept from before the quarantine may still be open without write sharing, and a
    // second open of the device would collide with it. So the bit alone is set, and the boot
    // sector is not rewritten.
    if (pi->flags & PI_QUARANTINED) {
        dprintf("\n Partition is Quarantined.  Set logical lock only.\nkxLogLock complete (kxRet == KX_OK)");
        pi->flags |= PI_LOCKED;
        return KX_OK;
    }
    if (pi->driveLetter != '*') {
        const char* self = kxProgramPath();
        if (self && self[0] && self[1] == ':' &&
            std::toupper(static_cast<unsigned char>(self[0])) == static_cast<unsigned char>(pi->driveLetter)) {
            dprintf("kxLogLock: Running from same Drive letter. Can't get lock.\n");
            return KX_ERR_RUNNING_FROM_DRIVE;
        }
        if (pi->flags & PI_WINDOWS_DIR) {
            if (KXRESULT r = SystemLock(pi)) return r;
        } else {
            pi->lockHandle = nullptr;
            dprintf("\n OS lock only necessary for Windows partition.");
        }
    }
    // The bit must be set before the rewrite: kxLogUnlock turns away a record without it, and the
    // failure path would then leave lockHandle open.
    pi->flags |= PI_LOCKED;
    if (KXRESULT r = kxReWriteBootSector(handle)) {
        kxLogUnlock(handle, 0);
        return r;
    }
    dprintf("\nkxLogLock complete (kxRet == %lu)", 0ul);
    return KX_OK;
}

KXRESULT kxLogUnlock(u32 handle, u32 request) {
    dprintf("\nkxLogUnlock (kxhandle == %lu) ...", ul(handle));
    partition_info_tag* pi = Record(handle);
    if (!pi) return KX_ERR_BAD_HANDLE;
    if (!(pi->flags & PI_LOCKED)) {
        dprintf("\nkxLogUnlock complete (kxRet == ERR_ALREADY_UNLOCKED)");
        return KX_ERR_ALREADY_UNLOCKED;
    }
    // With '*' as the letter a quarantine request is ignored and the normal release follows.
    if ((request & UNLOCK_QUARANTINE) && pi->driveLetter != '*') {
        dprintf(" (QUARANTINE REQUESTED)");
        pi->flags |= PI_QUARANTINED;
        gulKxFlags |= KXF_FORCE_REBOOT;
    }
    if (pi->flags & PI_QUARANTINED) {
        // The system lock stays open until the program ends.
        dprintf("\n Partition is Quarantined.  Release logical lock only.\nkxLogUnlock complete (kxRet == KX_OK)");
        pi->flags &= ~PI_LOCKED;
        return KX_OK;
    }
    // Released through the handle that holds it, even if the letter changed since.
    if (pi->lockHandle) {
        nt::NtClose(pi->lockHandle);
        pi->lockHandle = nullptr;
    }
    pi->flags &= ~PI_LOCKED;
    dprintf("\nkxLogUnlock complete (kxRet == %lu)", 0ul);
    return KX_OK;
}
