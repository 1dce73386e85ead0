// Finding the Boot Manager partition and loading its menu table.
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "engine/bootman.h"

namespace {

// Six bytes compared without the terminator, at offset 3 of the partition's first sector.
constexpr char kSignature[] = "APJ&WN";
constexpr u32 kSignatureAt = 3;

}  // namespace

// Only sets the fields and releases nothing; on an object that holds a table or handle, UnInit
// must be used instead. The handle is -1 when none is open, as 0 counts as a valid one.
KXRESULT BOOT_MANAGER::Init() {
    partition = nullptr;
    table = nullptr;
    handle = -1;
    return KX_OK;
}

// Can be called repeatedly, since the reset at the end leaves nothing to release twice.
void BOOT_MANAGER::UnInit() {
    if (table) kxFreeMemory(&table);
    if (handle >= 0) kxLogClose(static_cast<u32>(handle));
    Init();
}

// A given partition is opened without a look at its signature. With null, the disks are searched
// for the first FS_BOOTMGR partition that carries it. Finding none is still KX_OK, so callers must
// test partition; on a match the handle stays open until UnInit.
KXRESULT BOOT_MANAGER::SetBMPart(partition_info_tag* pi) {
    UnInit();
    u32 h = 0;
    if (pi) {
        if (KXRESULT r = kxLogOpen(pi, &h)) return r;
        partition = pi;
        handle = static_cast<int>(h);
        return KX_OK;
    }
    u8 sector[SECTOR_SIZE];
    for (disk_info_tag* di = diFirst; di; di = di->next)
        for (partition_info_tag* p = di->firstPi; p; p = p->next) {
            if (p->fsKind != FS_BOOTMGR) continue;
            // An open or read error ends the search instead of moving on to the next candidate.
            if (KXRESULT r = kxLogOpen(p, &h)) {
                UnInit();
                return r;
            }
            if (KXRESULT r = kxLogRead(h, 0, sector, 1)) {
                kxLogClose(h);
                UnInit();
                return r;
            }
            if (std::memcmp(sector + kSignatureAt, kSignature, 6) == 0) {
                partition = p;
                handle = static_cast<int>(h);
                return KX_OK;
            }
            kxLogClose(h);
        }
    return KX_OK;
}

// A failed search counts as absent, and absence is not remembered: the next call searches again.
int BOOT_MANAGER::IsBMPresent() {
    if (!partition && SetBMPart(nullptr) != KX_OK) return 0;
    return partition ? 1 : 0;
}

// Drops a loaded table and reads it afresh. Without a Boot Manager it returns KX_OK and table
// stays null.
KXRESULT BOOT_MANAGER::LoadBMTable() {
    if (table) kxFreeMemory(&table);
    if (!partition)
        if (KXRESULT r = SetBMPart(nullptr)) return r;
    if (!partition) return KX_OK;
    if (KXRESULT r = kxGetMemory(BM_TABLE_SECTORS * SECTOR_SIZE, &table)) return r;
    if (KXRESULT r = kxLogRead(static_cast<u32>(handle), BM_TABLE_SECTOR, table, BM_TABLE_SECTORS)) {
        kxFreeMemory(&table);
        return r;
    }
    dprintf("LoadBMTable: H  S Boot Alias      Reserved\n");
    // Only the slots of disks 0 and 1 are logged, though the whole table is loaded.
    for (u32 slot = 0; slot < 2; ++slot)
        for (u32 i = 0; i < BM_ENTRIES_PER_SLOT; ++i) {
            const u8* e = table + slot * BM_SLOT_SIZE + i * BM_ENTRY_SIZE;
            BIOS_HSC a;
            std::memcpy(a.b, e + 1, 3);
            dprintf("  %3u,%4u,%3u,%2u 0x%02X \"%8.8s\" 0x%06X\n", unsigned{e[0]}, unsigned{a.Cyl()},
                    unsigned{a.Head()}, unsigned{a.Sect()}, unsigned{e[4]}, reinterpret_cast<const char*>(e + 5),
                    unsigned{e[13]} | unsigned{e[14]} << 8 | unsigned{e[15]} << 16);
        }
    return KX_OK;
}

// False with *r at KX_OK means there is no Boot Manager; with another value the load failed.
bool BOOT_MANAGER::HaveTable(KXRESULT* r) {
    *r = table ? KX_OK : LoadBMTable();
    return *r == KX_OK && table;
}

bool BOOT_MANAGER::HavePartition(KXRESULT* r) {
    *r = partition ? KX_OK : SetBMPart(nullptr);
    return *r == KX_OK && partition;
}

// Needs an open handle, so HavePartition or HaveTable must have succeeded first.
KXRESULT BOOT_MANAGER::ReadSettings(u8* sector) {
    return kxLogRead(static_cast<u32>(handle), BM_SETTINGS_SECTOR, sector, 1);
}

KXRESULT BOOT_MANAGER::WriteTable() {
    return kxLogWrite(static_cast<u32>(handle), BM_TABLE_SECTOR, table, BM_TABLE_SECTORS);
}

u8* BOOT_MANAGER::Slot(const partition_info_tag* pi) {
    // The table has 24 slots while disks are numbered up to 31: a disk past
    // the table is not in the menu.
    if (!table || !pi->disk || pi->disk->diskNumber >= BM_SLOTS) return nullptr;
    // Points into the loaded table and is invalid after the next LoadBMTable or UnInit.
    return table + u32{pi->disk->diskNumber} * BM_SLOT_SIZE;
}
