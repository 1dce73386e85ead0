// The engine API's Boot Manager entries and the boot-manager operations word
// the menu forms consult. Each entry makes its own BOOT_MANAGER.
#include <memory>
#include <new>

#include "core/codepage.h"
#include "core/kxdebug.h"
#include "core/kxpartedit.h"
#include "engine/bootman.h"

namespace {

// Yields null instead of throwing when memory is short, so each caller tests the result.
std::unique_ptr<BOOT_MANAGER> Make() { return std::unique_ptr<BOOT_MANAGER>(new (std::nothrow) BOOT_MANAGER); }

constexpr u32 kBootManagerSectors = 27;

// The area needs at least 27 sectors, all below cylinder 1024: a start at 63 needs
// sectorsBelow1024 to be 90 or more. The sum is taken in 64 bits because a high start sector could
// wrap in 32. A free MBR slot is required too.
bool CanHoldBootManager(const partition_info_tag* pi) {
    const disk_info_tag* di = pi->disk;
    return kxIsFree(pi) && !kxIsLogical(pi) && di && (di->flags & DI_SYSTEM_DISK) &&
           pi->sectorCount > kBootManagerSectors - 1 &&
           u64{pi->startSector} + kBootManagerSectors <= di->sectorsBelow1024 &&
           FindAvailMbrSlot(const_cast<disk_info_tag*>(di), 0) != MBR_NO_SLOT;
}

// Primaries and the extended partition are listed in the table, which has
// no slot for disks numbered 24 and above; logical drives list themselves.
bool CanBeListed(const partition_info_tag* pi) {
    switch (pi->fsKind) {
        case FS_EXTENDED: case FS_EPBR: case FS_FREE: case FS_BOOTMGR: return false;
        default: return kxIsLogical(pi) || (pi->disk && pi->disk->diskNumber < BM_SLOTS);
    }
}

}  // namespace

// Rebuilds the operations word, keeping only the default bit from the old one. A listed partition
// (bit 0 of bootManagerFlag) gets the listed bits plus either default or not-default; an unlisted
// one may be added. Creation is offered only where no Boot Manager is found. If memory runs out,
// the old word stays.
void BootManLegalOps(partition_info_tag* pi) {
    if (!pi) return;
    auto bm = Make();
    if (!bm) {
        dprintf("bootman: 562\n");
        return;
    }
    u32 ops = pi->bootManagerOps & BM_OP_DEFAULT;
    if (bm->IsBMPresent()) {
        if (pi->bootManagerFlag & 1)
            ops = ops ? BM_OP_LISTED_B | BM_OP_LISTED_A | BM_OP_LISTED | BM_OP_DEFAULT
                      : BM_OP_LISTED_B | BM_OP_NOT_DEFAULT | BM_OP_LISTED_A | BM_OP_LISTED;
        else if (CanBeListed(pi))
            ops |= BM_OP_CAN_ADD;
    } else if (CanHoldBootManager(pi)) {
        ops |= BM_OP_CAN_CREATE;
    }
    pi->bootManagerOps = ops;
}

// Returns 0 for present and 1 for absent, the reverse of what a truth test expects; a failed
// search also gives 1.
int enIsBootManagerPresent() {
    auto bm = Make();
    if (!bm) return static_cast<int>(KX_ERR_NO_MEMORY);
    int present = bm->IsBMPresent();
    dprintf("enIsBootManagerPresent: %u\n", static_cast<unsigned>(present));
    return present ? 0 : 1;
}

KXRESULT enSetBootManagerName(partition_info_tag* pi, const char* name, u8 flag) {
    auto bm = Make();
    if (!bm) return KX_ERR_NO_MEMORY;
    // Zeroed and one byte longer than the limit passed to cpcvt, so a name of full length still
    // ends in a null.
    char oem[BM_NAME_LEN + 1] = {};
    if (name) cpcvt(CP_KX_OEM, oem, CP_KX_ANSI, name, BM_NAME_LEN);
    // A null name is passed on as null, not as an empty string; removing an entry relies on that
    // together with flag 0.
    KXRESULT r = bm->SetPartName(pi, name ? oem : nullptr, flag);
    if (r == KX_OK) BootManLegalOps(pi);
    return r;
}

KXRESULT enBmAddMenuEntry(partition_info_tag* pi, const char* name) { return enSetBootManagerName(pi, name, 1); }

KXRESULT enBmRemoveMenuEntry(partition_info_tag* pi) { return enSetBootManagerName(pi, nullptr, 0); }

KXRESULT enBmSetDefaultEntry(partition_info_tag* pi) {
    auto bm = Make();
    if (!bm) return KX_ERR_NO_MEMORY;
    partition_info_tag* previous = nullptr;
    // Has to be asked before the new default is set. Both partitions then have their operations
    // refreshed, even if the change failed; previous stays null when no default was found.
    bm->GetBootManagerDefault(&previous);
    KXRESULT r = bm->SetBootManagerDefault(pi);
    if (previous) BootManLegalOps(previous);
    BootManLegalOps(pi);
    return r;
}

KXRESULT enGetBootManagerPrefs(bootman_prefs_tag* out) {
    if (!out) return KX_ERR_BAD_ARGUMENT;
    auto bm = Make();
    if (!bm) return KX_ERR_NO_MEMORY;
    // Filled locally so that the caller's structure is written only on success.
    bootman_prefs_tag got{};
    KXRESULT r = bm->GetBootManagerPrefs(&got);
    if (r == KX_OK) {
        *out = got;
        dprintf("enGetBootManagerPrefs: Secs = %hu Mode = %u\n", got.seconds, unsigned{got.advanced});
    }
    return r;
}

KXRESULT enSetBootManagerPrefs(const bootman_prefs_tag* in) {
    if (!in) return KX_ERR_BAD_ARGUMENT;
    auto bm = Make();
    if (!bm) return KX_ERR_NO_MEMORY;
    // The method is given a pointer to a writable copy, so the caller's const structure cannot be
    // altered.
    bootman_prefs_tag copy = *in;
    return bm->SetBootManagerPrefs(&copy);
}
