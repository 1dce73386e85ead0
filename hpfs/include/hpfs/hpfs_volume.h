// HPFS_VOLUME: an HPFS partition as move, copy, resize and the bad-sector
// code see it. Its methods read, change and write the disk directly through
// the volume's handle; they never touch HpfsVars.
#pragma once

#include "core/badsect.h"
#include "core/statemap.h"
#include "core/volbase.h"

class HPFS_VOLUME : public VOLUME_BASE {
public:
    explicit HPFS_VOLUME(partition_info_tag* pi);
    ~HPFS_VOLUME() override = default;

    int Init() override;
    int AddBadSectors(BAD_SECT_LIST* list) override;
    int ClearBadSectors() override;
    int GenerateBitmap(STATE_MAP** map, u32* blockSize, u32* blocks, u32 mode, u32* count) override;
    int BeginMove(STATE_MAP** map, BAD_SECT_LIST* bad, partition_info_tag* target, u32* blockSize,
                  u32* blocks) override;
    int EndMove(BAD_SECT_LIST* list) override;
    int AssignSerialNumber(u32 serial) override;
    int GetVolLabel(char* label) override;
    int SetDriveGeometry(u16 heads, u16 sectorsPerTrack) override;
    int GetBadSectorList(BAD_SECT_LIST** list) override;

    // Entries whose absolute sector lies in [low, high], as absolute sectors.
    int GetBadSectors(BAD_SECT_LIST* list, u32 low, u32 high);
    int FindFreeSectors(u32* out, u32 count);
    int MarkSectors(u32 first, u32 count, int used);
    int MarkAsUsed(u32 first, u32 count) { return MarkSectors(first, count, 1); }
    int MarkAsFree(u32 first, u32 count) { return MarkSectors(first, count, 0); }

    const u8* Super() const { return super_; }
    const u8* Spare() const { return spare_; }

private:
    u32 Sects() const;
    // The bitmap sector of band `band`, read from the list: 0 when the list
    // names no valid place for it.
    int BandBitmapSector(u32 band, u32* sector);
    int ReadChain(BAD_SECT_LIST* list, u32 low, u32 high, bool absolute);
    int WriteSuperAndSpare();

    u8 super_[SECTOR_SIZE] = {};
    u8 spare_[SECTOR_SIZE] = {};
    bool read_ = false;
};
