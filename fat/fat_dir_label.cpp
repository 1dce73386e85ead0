// The volume label: the root's label entry and the boot sector's field.
#include <cstring>

#include "core/codepage.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "fat/fat_blocks.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"
#include "fat_dir_cursor.h"
#include "fat_dir_edit.h"

namespace {

constexpr u32 LABEL_OFFSET_16 = 43;
constexpr u32 LABEL_OFFSET_32 = 71;

bool IsLabelEntry(const FAT_DIRENTRY* e) { return e->InUse() && (e->attr == 0x08 || e->attr == 0x28); }

// Characters no label can hold: path separators, drive prefixes and
// wildcards to every tool that looks at the label, and the characters of
// long-name lists and switches that checkers take out of a label again.
bool IsLabelCharOk(u8 c) { return c >= 0x20 && !std::strchr("\\/:*?\"<>|.,;+=[]", c); }

}  // namespace

bool FatLabelIsValid(const char* label) {
    for (const char* p = label; p && *p; ++p)
        if (!IsLabelCharOk(static_cast<u8>(*p))) return false;
    return true;
}

// Finds the label entry of the root: FAT32 looks in the root's first
// cluster, FAT12/16 in at most rootEntries entries.
static int FindLabelSlot(FAT_VOLUME* v, u8* sector, FAT_SLOT* slot) {
    FAT_DIR_CURSOR cur(v, 0);
    u32 perSector = v->BytesPerSector() / FAT_DIRENTRY_SIZE;
    u32 limit = v->vars->fatType == FAT_TYPE_32 ? perSector * v->sectsPerClust : v->vars->rootEntries;
    u32 seen = 0;
    for (int r = cur.First(sector); seen < limit; r = cur.Next(sector)) {
        if (r == FAT_DIR_CURSOR::END) return FAT_ERR_NOT_FOUND;
        if (r) return r;
        for (u32 i = 0; i < perSector && seen < limit; ++i, ++seen) {
            const FAT_DIRENTRY* e = FatEntryAt(sector, i);
            if (e->IsEnd()) return FAT_ERR_NOT_FOUND;
            if (IsLabelEntry(e)) {
                *slot = FAT_SLOT{cur.Cluster(), cur.SectIdx(), i};
                return KX_OK;
            }
        }
    }
    return FAT_ERR_NOT_FOUND;
}

int FAT_VOLUME::GetVolLabel(char* label) {
    if (!label) return KX_ERR_BAD_ARGUMENT;
    label[0] = '\0';
    if (!vars) return KX_ERR_BAD_ARGUMENT;
    u8* sector = nullptr;
    if (kxGetMemory(BytesPerSector(), &sector) != KX_OK) return KX_ERR_NO_MEMORY;
    FAT_SLOT slot{};
    int r = FindLabelSlot(this, sector, &slot);
    if (r == KX_OK) {
        std::memcpy(label, FatEntryAt(sector, slot.idx)->name, FAT_NAME_LEN);
    } else if (r == static_cast<int>(FAT_ERR_NOT_FOUND)) {
        r = static_cast<int>(kxFatRead(handle, 0, sector, 1));
        if (r == KX_OK)
            std::memcpy(label, sector + (vars->fatType == FAT_TYPE_32 ? LABEL_OFFSET_32 : LABEL_OFFSET_16),
                        FAT_NAME_LEN);
    }
    label[FAT_NAME_LEN] = '\0';
    kxFreeMemory(&sector);
    return r;
}

int FAT_VOLUME::SetVolLabel(const char* label) {
    if (!vars || !vars->fat) return KX_ERR_BAD_ARGUMENT;
    if (!label) label = "";
    if (!FatLabelIsValid(label)) return KX_ERR_BAD_ARGUMENT;

    // The label as the disk holds it: OEM characters, upper case, 11 bytes.
    u8 name[FAT_NAME_LEN];
    std::memset(name, ' ', FAT_NAME_LEN);
    char oem[FAT_NAME_LEN + 1] = {};
    cpcvt(CP_KX_OEM, oem, CP_KX_ANSI, label, FAT_NAME_LEN);
    for (u32 i = 0; i < FAT_NAME_LEN && oem[i]; ++i)
        name[i] = static_cast<u8>(cptoupper(CP_KX_OEM, static_cast<u8>(oem[i])));
    bool empty = label[0] == '\0';

    u8* sector = nullptr;
    u8* boot = nullptr;
    if (kxGetMemory(BytesPerSector(), &sector) != KX_OK) return KX_ERR_NO_MEMORY;
    if (kxGetMemory(SECTOR_SIZE, &boot) != KX_OK) {
        kxFreeMemory(&sector);
        return KX_ERR_NO_MEMORY;
    }
    int r = static_cast<int>(kxFatRead(handle, 0, boot, 1));
    u8* field = boot + (vars->fatType == FAT_TYPE_32 ? LABEL_OFFSET_32 : LABEL_OFFSET_16);
    // The label entry is the one the root holds, whatever the record says.
    FAT_SLOT slot{};
    int found = r == KX_OK ? FindLabelSlot(this, sector, &slot) : r;
    if (found != KX_OK && found != static_cast<int>(FAT_ERR_NOT_FOUND)) r = found;
    if (r == KX_OK && empty) {
        if (found == KX_OK) r = FatDeleteSlot(this, 0, slot);
    } else if (r == KX_OK) {
        FAT_DIRENTRY e{};
        if (found == KX_OK) {
            r = ReadSects(DirSector(slot.clust, slot.sect), 1, sector);
            if (r == KX_OK) e = *FatEntryAt(sector, slot.idx);
        } else {
            e.attr = FAT_ATTR_LABEL;
            r = FatFindFreeSlot(this, 0, sector, &slot);
            // A FAT32 root that had to grow for the entry.
            if (r == KX_OK) r = WriteFat(0);
        }
        std::memcpy(e.name, name, FAT_NAME_LEN);
        FatStamp(&e);
        if (r == KX_OK) r = FatWriteSlot(this, slot, e);
    }
    if (r == KX_OK && partition) {
        char shown[FAT_NAME_LEN + 1] = {};
        if (!empty) {
            char raw[FAT_NAME_LEN + 1] = {};
            std::memcpy(raw, name, FAT_NAME_LEN);
            cpcvt(CP_KX_ANSI, shown, CP_KX_OEM, raw, FAT_NAME_LEN);
            for (int i = FAT_NAME_LEN - 1; i >= 0 && (shown[i] == ' ' || shown[i] == '\0'); --i) shown[i] = '\0';
        }
        std::memset(partition->label, 0, sizeof partition->label);
        std::memcpy(partition->label, shown, sizeof shown);
    }
    if (r == KX_OK) {
        // A volume without a label says so as every checker expects it.
        std::memcpy(field, empty ? "NO NAME    " : reinterpret_cast<const char*>(name), FAT_NAME_LEN);
        r = static_cast<int>(kxFatWrite(handle, 0, boot, 1));
        // The FAT32 copy carries the label too: fsck.fat holds the two
        // against each other, and a boot sector restored from the copy would
        // bring the old label back.
        if (r == KX_OK && vars->BackupBootUsable())
            r = static_cast<int>(kxFatWrite(handle, vars->backupBootSect, boot, 1));
    }
    kxFreeMemory(&boot);
    kxFreeMemory(&sector);
    return r;
}
