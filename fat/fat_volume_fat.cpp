// Writing the FAT in memory to its copies on disk: whole or what changed,
// with the FAT32 active-copy flags and the marker protocol of layout changes.
#include "core/kxhandle.h"
#include "core/kxle.h"
#include "core/kxmem.h"

#include <vector>
#include "fat/fat_blocks.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"

namespace {

constexpr u16 ONLY_FAT0 = EXT_FLAGS_NOT_MIRRORED | 0;
constexpr u16 ONLY_FAT1 = EXT_FLAGS_NOT_MIRRORED | 1;

}  // namespace

// Boot sector read, flags changed, written back: at every moment the boot
// sector names a FAT copy that is complete.
int FAT_VOLUME::SetExtFlags(u16 flags) {
    u8* boot = nullptr;
    if (kxGetMemory(SECTOR_SIZE, &boot) != KX_OK) return KX_ERR_NO_MEMORY;
    int r = static_cast<int>(kxFatRead(handle, 0, boot, 1));
    if (r == KX_OK) {
        kxPutLe16(boot + BS32_EXT_FLAGS, flags);
        r = static_cast<int>(kxFatWrite(handle, 0, boot, 1));
    }
    kxFreeMemory(&boot);
    return r;
}

int FAT_VOLUME::WriteFat(u32 copy) {
    if (!vars || !vars->fat) return KX_ERR_BAD_ARGUMENT;
    markersOnDisk_ = false;
    if (copy >= vars->numFats && copy != 0) return KX_ERR_BAD_ARGUMENT;
    bool fat32 = vars->fatType == FAT_TYPE_32;
    bool flagDance = fat32 && vars->numFats > 1;
    u32 first = copy == 0 ? 0 : copy;
    u32 last = copy == 0 ? vars->numFats : copy + 1;
    for (u32 i = first; i < last; ++i) {
        if (flagDance) {
            if (int r = SetExtFlags(i == 0 ? ONLY_FAT1 : ONLY_FAT0)) return r;
        }
        u32 at = vars->reservedSects + i * vars->sectsPerFat;
        if (int r = vars->fat->WriteFat(handle, vars->fatType, at, vars->sectsPerFat)) return r;
    }
    if (flagDance) {
        // Only a write of every copy leaves them mirrored; a single copy
        // gives the boot sector back the flags the layout holds.
        u16 restore = 0;
        if (copy != 0) restore = vars->extFlags;
        if (int r = SetExtFlags(restore)) return r;
    }
    return fat32 ? UpdateBoot() : KX_OK;
}

int FAT_VOLUME::UpdateAllCopies() {
    markersOnDisk_ = false;
    for (u32 i = 0; i < vars->numFats; ++i) {
        int clear = i + 1 == vars->numFats ? 1 : 0;
        if (int r = vars->fat->UpdateFat(handle, vars->reservedSects + i * vars->sectsPerFat, clear)) return r;
    }
    return vars->fatType == FAT_TYPE_32 ? UpdateBoot() : KX_OK;
}

// A FAT32 copy goes out in several requests, which a disk may land in any
// order until the next flush. The marker of each copy reaches the disk
// before the rest of it, and each copy is whole before the next is begun:
// whatever part lands, the recovery finds a marked copy it may keep. A later
// update with the same markers finds them on the disk already. With both
// copies marked the recovery keeps the first; an update that only frees
// leaves it fit to keep whatever part of it lands, so the second copy may
// go out with it.
int FAT_VOLUME::UpdateMarkedCopies(int onlyFrees) {
    if (vars->fatType != FAT_TYPE_32 || vars->numFats < 2) return UpdateAllCopies();
    std::vector<u8> sector(vars->bytesPerSect);
    const u32 e0 = vars->fat->GetNextCluster(0), e1 = vars->fat->GetNextCluster(1);
    const bool marked = markersOnDisk_ && markedEntries_[0] == e0 && markedEntries_[1] == e1;
    markersOnDisk_ = false;
    for (u32 i = 0; i < vars->numFats; ++i) {
        const u32 at = vars->reservedSects + i * vars->sectsPerFat;
        if (!marked) {
            if (int r = static_cast<int>(kxFatRead(handle, at, sector.data(), 1))) return r;
            kxPutLe32(sector.data(), e0);
            kxPutLe32(sector.data() + 4, e1);
            if (int r = static_cast<int>(kxFatWrite(handle, at, sector.data(), 1))) return r;
            if (int r = Flush()) return r;
        }
        if (int r = vars->fat->UpdateFat(handle, at, i + 1 == vars->numFats ? 1 : 0)) return r;
        if (i + 1 < vars->numFats && !(marked && onlyFrees))
            if (int r = Flush()) return r;
    }
    if (int r = UpdateBoot()) return r;
    markersOnDisk_ = true;
    markedEntries_[0] = e0;
    markedEntries_[1] = e1;
    return KX_OK;
}

// Entry 0 small and odd and the partition's type byte in entry 1 say that a
// protected update was under way.
int FAT_VOLUME::ProtectMarkers() {
    u32 e0 = vars->fat->GetNextCluster(0);
    u32 marker = e0 < 9 ? (e0 | 1) : 1;
    vars->fat->SetNextCluster(0, marker, 0);
    vars->fat->SetNextCluster(1, partition ? partition->type : 0, 0);
    return KX_OK;
}

// Entry 0 back to the media byte, unless it says that the root lives in a
// chain; entry 1 keeps the type, now as a note with the upper bits set,
// which every FAT reader takes for the usual "clean" entry.
int FAT_VOLUME::ReleaseMarkers() {
    u32 e0 = vars->fat->GetNextCluster(0);
    if (e0 & 2) {
        vars->fat->SetNextCluster(0, e0 & ~1u, 0);
    } else {
        vars->fat->SetNextCluster(0, FAT_MEDIA_ENTRY, 0);
        vars->fat->SetNextCluster(1, FatTypeNote(partition ? partition->type : 0), 0);
    }
    return KX_OK;
}

int FAT_VOLUME::Flush() { return capturing ? KX_OK : static_cast<int>(kxLogFlush(handle)); }

// Entry 1 alone in every copy on the disk (and in memory): whatever else
// the FAT in memory holds by now is not written with it.
int FAT_VOLUME::WriteEntry1(u32 value) {
    markersOnDisk_ = false;
    std::vector<u8> sector(vars->bytesPerSect);
    for (u32 i = 0; i < vars->numFats; ++i) {
        const u32 at = vars->reservedSects + i * vars->sectsPerFat;
        if (int r = static_cast<int>(kxFatRead(handle, at, sector.data(), 1))) return r;
        u8* e = sector.data();
        if (vars->fatType == FAT_TYPE_12) {
            e[1] = static_cast<u8>((e[1] & 0x0F) | (value & 0x0F) << 4);
            e[2] = static_cast<u8>(value >> 4);
        } else if (vars->fatType == FAT_TYPE_16) {
            kxPutLe16(e + 2, static_cast<u16>(value));
        } else {
            kxPutLe32(e + 4, value);
        }
        if (int r = static_cast<int>(kxFatWrite(handle, at, sector.data(), 1))) return r;
    }
    vars->fat->SetNextCluster(1, value, 0);
    return KX_OK;
}

int FAT_VOLUME::ClearTypeNote() {
    if (!vars || !vars->fat) return KX_ERR_BAD_ARGUMENT;
    if (int r = WriteEntry1(FAT_EOC)) return r;
    noteKept = 0;
    return Flush();
}

int FAT_VOLUME::BeginProtect() {
    if (!protectFat || protectOpen || typeHidden) return KX_OK;
    if (!vars || !vars->fat || !partition) return KX_ERR_BAD_ARGUMENT;
    markersOnDisk_ = false;
    // What the step wrote before (moved data) is on the disk before anything
    // names it; the note before the type goes. Neither names the other, so
    // a caller that keeps the note lets them share one flush, and once the
    // note is there, the flush after the hide covers the data.
    if (!noteKept) {
        if (!keepNote)
            if (int r = Flush()) return r;
        if (int r = WriteEntry1(FatTypeNote(partition->type))) return r;
        if (int r = Flush()) return r;
    }
    if (int r = HidePartitionType()) return r;
    protectOpen = 1;
    return Flush();
}

int FAT_VOLUME::EndProtect() {
    if (!protectOpen) return KX_OK;
    // The copies equal and unmarked before the type comes back; the note goes
    // last, from a visible volume.
    ReleaseMarkers();
    if (int r = UpdateAllCopies()) return r;
    if (int r = Flush()) return r;
    if (vars->fat->GetNextCluster(0) < 8) {
        protectOpen = 0;
        return KX_OK;
    }
    if (int r = ResetPartitionType()) return r;
    protectOpen = 0;
    if (keepNote) {
        // The next step's hide or DropKeptNote flushes the type back first.
        noteKept = 1;
        return KX_OK;
    }
    if (int r = Flush()) return r;
    if (int r = WriteEntry1(FAT_EOC)) return r;
    noteKept = 0;
    return Flush();
}

int FAT_VOLUME::DropKeptNote() {
    keepNote = 0;
    if (!noteKept) return KX_OK;
    if (int r = Flush()) return r;
    if (!noteFlushLater) return ClearTypeNote();
    // A cut before the later flush leaves the note over the visible volume,
    // as one just before the clearing does.
    if (int r = WriteEntry1(FAT_EOC)) return r;
    noteKept = 0;
    return KX_OK;
}

int FAT_VOLUME::UpdateFat(int onlyFrees) {
    if (!vars || !vars->fat) return KX_ERR_BAD_ARGUMENT;
    if (!protectFat) return UpdateAllCopies();
    const bool window = !protectOpen && !typeHidden;
    if (window)
        if (int r = BeginProtect()) return r;
    ProtectMarkers();
    if (int r = UpdateMarkedCopies(onlyFrees)) return r;
    if (int r = Flush()) return r;
    if (window) return EndProtect();
    if (protectOpen) return KX_OK;
    // The type was hidden by the caller: the marker goes, the type stays.
    ReleaseMarkers();
    if (int r = UpdateAllCopies()) return r;
    return Flush();
}
