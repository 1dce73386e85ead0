// Menu entries: primaries and the extended partition by their start address
// in the table, logical drives by the name and flag in their boot record.
#include <cstdio>
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "engine/bootman.h"

namespace {

// A start of 0 stands for no partition: the conversion is skipped and the address stays as
// constructed.
BIOS_HSC Address(u32 start, const disk_info_tag* di) {
    BIOS_HSC a;
    if (start != 0) a.SetLogSect(start, di);
    return a;
}

// Only bytes 1 to 3 of an entry are its address. Byte 0 holds the disk number and the Boot
// Manager's mark, byte 4 the flag, and the name starts at byte 5.
bool SameAddress(const u8* entry, const BIOS_HSC& a) { return std::memcmp(entry + 1, a.b, 3) == 0; }

// Blank-padded to 8 bytes; a name ends at its first NUL.
void PadName(u8* out, const char* name) {
    // The blanks go in first, so a short or null name needs no further padding. A name of 8
    // characters or more fills the field and gets no NUL.
    std::memset(out, ' ', BM_NAME_LEN);
    for (u32 i = 0; name && i < BM_NAME_LEN && name[i]; ++i) out[i] = static_cast<u8>(name[i]);
}

// Changes just the flag and the name in the link's first sector and writes the rest back as read.
// Once the open succeeds, each path reaches the close.
KXRESULT WriteEbrEntry(partition_info_tag* link, u8 flag, const char* name) {
    u32 h = 0;
    if (KXRESULT r = kxLogOpen(link, &h)) return r;
    u8 sector[SECTOR_SIZE];
    KXRESULT r = kxLogRead(h, 0, sector, 1);
    // The signature is read low byte first. A sector without it is not a boot record and is left
    // unwritten.
    if (r == KX_OK && (sector[PT_SIGNATURE_OFFSET] | sector[PT_SIGNATURE_OFFSET + 1] << 8) != PT_SIGNATURE)
        r = KX_ERR_NO_MENU_RECORD;
    if (r == KX_OK) {
        sector[PT_BOOTMGR_FLAG_OFFSET] = flag;
        PadName(sector + PT_BOOTMGR_NAME_OFFSET, name);
        r = kxLogWrite(h, 0, sector, 1);
    }
    kxLogClose(h);
    return r;
}

}  // namespace

// The caller passes name zeroed, since a name already there ends the search at once. No table, a
// logical drive or no matching entry all return KX_OK with name untouched.
KXRESULT BOOT_MANAGER::GetPartName(partition_info_tag* pi, char name[9], u8* flag) {
    KXRESULT r;
    if (!pi || !name || !HaveTable(&r) || kxIsLogical(pi)) return KX_OK;
    u8* slot = Slot(pi);
    if (!slot) return KX_OK;
    const BIOS_HSC a = Address(pi->startSector, pi->disk);
    for (u32 i = 0; i < BM_ENTRIES_PER_SLOT && !name[0]; ++i) {
        const u8* e = slot + i * BM_ENTRY_SIZE;
        if (!SameAddress(e, a)) continue;
        std::memcpy(name, e + 5, BM_NAME_LEN);
        name[BM_NAME_LEN] = '\0';
        if (flag) *flag = e[4];
    }
    return KX_OK;
}

// Replaces the address in the first matching entry and leaves its flag, name and position alone.
// The table is written only when an entry matched.
KXRESULT BOOT_MANAGER::NotifyPartStart(partition_info_tag* pi, u32 oldStart, u32 newStart) {
    if (!pi) return KX_ERR_BAD_ARGUMENT;
    KXRESULT r;
    if (!HaveTable(&r) || kxIsLogical(pi)) return r;
    u8* slot = Slot(pi);
    if (!slot) return KX_OK;
    const BIOS_HSC from = Address(oldStart, pi->disk), to = Address(newStart, pi->disk);
    for (u32 i = 0; i < BM_ENTRIES_PER_SLOT; ++i) {
        u8* e = slot + i * BM_ENTRY_SIZE;
        if (!SameAddress(e, from)) continue;
        std::memcpy(e + 1, to.b, 3);
        return WriteTable();
    }
    return KX_OK;
}

// Rebuilds the slots in memory only; the caller has to follow with WriteTable. A diskNumber of -1
// takes every disk that has a slot.
KXRESULT BOOT_MANAGER::RebuildBMTable(int diskNumber) {
    KXRESULT r;
    if (!HaveTable(&r)) return r ? r : KX_ERR_NO_BOOT_MANAGER;
    disk_info_tag* first = nullptr;
    if ((r = kxGetDiskInfo(&first))) return r;
    for (disk_info_tag* di = first; di; di = di->next) {
        if (diskNumber != -1 && di->diskNumber != diskNumber) continue;
        if (di->diskNumber >= BM_SLOTS) continue;
        u8* slot = table + u32{di->diskNumber} * BM_SLOT_SIZE;
        // Clearing the slot first drops entries left from a longer list. Partitions beyond
        // BM_ENTRIES_PER_SLOT are not listed.
        std::memset(slot, 0, BM_SLOT_SIZE);
        u32 i = 0;
        for (partition_info_tag* p = kxFindPart(di->firstPi, 0, 0, FIND_ANY_POSITION | FIND_PRIMARY | FIND_EXTENDED);
             p && i < BM_ENTRIES_PER_SLOT;
             p = kxFindPart(p->next, 0, 0, FIND_ANY_POSITION | FIND_PRIMARY | FIND_EXTENDED), ++i) {
            u8* e = slot + i * BM_ENTRY_SIZE;
            e[0] = static_cast<u8>(di->diskNumber | (p == partition ? 0x80 : 0));
            const BIOS_HSC a = Address(p->startSector, di);
            std::memcpy(e + 1, a.b, 3);
            e[4] = p->bootManagerFlag;
            PadName(e + 5, p->bootManagerName);
        }
    }
    return KX_OK;
}

KXRESULT BOOT_MANAGER::SetPartName(partition_info_tag* pi, const char* name, u8 flag) {
    if (!pi || !pi->disk) return KX_ERR_BAD_ARGUMENT;
    KXRESULT r;
    if (!HaveTable(&r)) return r ? r : KX_ERR_NO_BOOT_MANAGER;
    const bool logical = kxIsLogical(pi);
    // Refused before the record changes: the table has no slot for the disk.
    if (!logical && pi->disk->diskNumber >= BM_SLOTS) return KX_ERR_BAD_ARGUMENT;

    char used[BM_NAME_LEN + 1] = {};
    if (flag == 0) {
        // A logical drive taken off the menu gets its start as its name, so start 16128 gives
        // "00003f00". A primary gets an empty name.
        if (logical) std::snprintf(used, sizeof used, "%08lx", static_cast<unsigned long>(pi->startSector));
    } else if (name) {
        std::memcpy(used, name, strnlen(name, BM_NAME_LEN));
    }
    // The record changes before the disk does, because RebuildBMTable copies flag and name from
    // it. It keeps the new values when a later write fails.
    pi->bootManagerFlag = flag;
    std::memcpy(pi->bootManagerName, used, sizeof used);
    StripTrailingSpaces(pi->bootManagerName);

    if (logical) {
        partition_info_tag* link = piPrevEpbr(pi);
        r = link ? WriteEbrEntry(link, flag, used) : KX_ERR_NO_MENU_RECORD;
    } else if ((r = RebuildBMTable(pi->disk->diskNumber)) == KX_OK) {
        r = WriteTable();
    }
    // The default is stored by name, so a renamed default has to be written to the settings sector
    // again.
    if (r == KX_OK && (pi->bootManagerOps & BM_OP_DEFAULT)) r = SetBootManagerDefault(pi);
    return r;
}
