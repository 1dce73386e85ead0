// VOLUME_BASE: the file-system volume as move, copy, resize and check see
// it. Made from a partition record it attaches to; the defaults let a
// partition of a file system the engine does not know be moved sector by
// sector.
#pragma once

#include "core/badsect.h"
#include "core/kxobject.h"
#include "core/kxpart.h"
#include "core/kxtypes.h"
#include "core/statemap.h"

inline constexpr u32 VOL_NO_HANDLE = 0xFFFFFFFFu;

inline constexpr KXRESULT KX_ERR_VOLUME_IN_USE = 59;
inline constexpr KXRESULT KX_ERR_BAD_SECTOR_IN_AREA = 122;

// Offset of the boot sector's hidden-sector count.
inline constexpr u32 BOOT_HIDDEN_SECTORS_OFFSET = 28;

// The boot sector's hidden-sector count for where the partition lies.
u32 kxHiddenSectors(const partition_info_tag* pi);

class VOLUME_BASE : public KXOBJECT {
public:
    explicit VOLUME_BASE(partition_info_tag* pi);
    VOLUME_BASE(const VOLUME_BASE&) = delete;
    VOLUME_BASE& operator=(const VOLUME_BASE&) = delete;

    virtual ~VOLUME_BASE();
    virtual int Init();
    virtual int UnInit();
    virtual int AddBadSectors(BAD_SECT_LIST* list);
    virtual int ClearBadSectors();
    virtual int GenerateBitmap(STATE_MAP** map, u32* blockSize, u32* blocks, u32 mode, u32* count);
    virtual int BeginMove(STATE_MAP** map, BAD_SECT_LIST* bad, partition_info_tag* target, u32* blockSize,
                          u32* blocks);
    virtual int EndMove(BAD_SECT_LIST* list);
    virtual int UpdateHiddenSects();
    virtual int AssignSerialNumber(u32 serial);
    virtual int GetVolLabel(char* label);
    virtual int SetDriveGeometry(u16 heads, u16 sectorsPerTrack);
    virtual int GetBadSectorList(BAD_SECT_LIST** list);

    // Attaches to another record (after a move) with a fresh handle.
    void SetPi(partition_info_tag* pi);
    int Lock();
    int Unlock(u32 quarantine);

    partition_info_tag* GetPi() const { return partition; }
    u32 GetHandle() const { return handle; }
    u32 IsLocked() const { return locked; }
    STATE_MAP* GetStateMap() const { return stateMap; }
    int OwnsLink() const { return ownsLink; }

protected:
    void DropStateMap();
    void Detach();

    partition_info_tag* partition = nullptr;
    u32 handle = VOL_NO_HANDLE;
    u32 locked = 0;
    STATE_MAP* stateMap = nullptr;
    int ownsLink = 0;
};
