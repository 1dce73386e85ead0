// Helpers shared by the table writers and editors.
#pragma once

#include "core/kxmem.h"
#include "core/kxpart.h"

namespace ptedit {

inline bool IsExtendedType(u8 t) { return t == 0x05 || t == 0x0F; }

// One temporary sector, released on every path.
class SectorBuf {
public:
    SectorBuf() : p_(TempSectorBuf()) {}
    ~SectorBuf() {
        if (p_) ReleaseSectorBuf(&p_);
    }
    SectorBuf(const SectorBuf&) = delete;
    SectorBuf& operator=(const SectorBuf&) = delete;
    u8* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    u8* p_;
};

// The disk's free-space records go away for the edit and, when the disk had
// them, come back when it ends, whatever the edit's outcome.
class FreeSpaceScope {
public:
    explicit FreeSpaceScope(disk_info_tag* di) : di_(di), had_((di->flags & DI_FREE_BUILT) != 0) { vRemoveFree(di); }
    ~FreeSpaceScope() { Rebuild(); }
    FreeSpaceScope(const FreeSpaceScope&) = delete;
    FreeSpaceScope& operator=(const FreeSpaceScope&) = delete;
    // The rebuild's result; later calls do nothing.
    KXRESULT Rebuild() {
        if (!had_) return KX_OK;
        had_ = false;
        return kxAddFree(di_);
    }

private:
    disk_info_tag* di_;
    bool had_;
};

// The raw 16 bytes of entry `index` (0-3) of a table sector.
inline u8* EntryAt(u8* sector, u8 index) { return sector + PT_ENTRIES_OFFSET + u32{index} * PT_ENTRY_SIZE; }

// Fills a table entry for [first, last] with its start relative to base.
void FillEntry(u8* raw, const disk_info_tag* di, u8 bootIndicator, u8 type, u32 first, u32 last, u32 base);

// The record just before pi in its disk's chain, or null.
partition_info_tag* PrevRecord(partition_info_tag* pi);

// Start of the extended partition of pi's disk; false when there is none.
bool ExtendedStart(const disk_info_tag* di, u32* start);

// The last sector of a record (its start when it has no sectors).
inline u32 LastSector(const partition_info_tag* pi) {
    return pi->sectorCount ? pi->startSector + (pi->sectorCount - 1) : pi->startSector;
}

inline u32 CylinderSize(const disk_info_tag* di) { return u32{di->heads} * di->sectorsPerTrack; }

}  // namespace ptedit
