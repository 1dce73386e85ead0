// Checks of the partition tables read from a disk, their repair, the
// replacement of a disk whose tables stay bad, the recovery of a partition
// left recoverable by an interrupted FAT layout change, and the boot-sector
// probes of a record.
#pragma once

#include "core/kxpart.h"

// Entry and layout errors.
inline constexpr KXRESULT KX_ERR_UNKNOWN_FS = 101;
inline constexpr KXRESULT KX_ERR_PT_BEGIN_HEAD = 105;
inline constexpr KXRESULT KX_ERR_PT_BEGIN_SECTOR = 106;
inline constexpr KXRESULT KX_ERR_PT_BEGIN_PAST_DISK = 107;
inline constexpr KXRESULT KX_ERR_PT_END_CYLINDER = 108;
inline constexpr KXRESULT KX_ERR_PT_END_PAST_DISK = 109;
inline constexpr KXRESULT KX_ERR_PT_COUNT = 110;
inline constexpr KXRESULT KX_ERR_PT_EPBR_DISTANCE = 114;
inline constexpr KXRESULT KX_ERR_PT_START = 116;
inline constexpr KXRESULT KX_ERR_PT_BACKWARD_CHAIN = 120;
// Repairs offered through the bridge.
inline constexpr int KX_FIX_END_CYLINDER = 158;
inline constexpr int KX_FIX_END_PAST_DISK = 159;
// A FAT boot sector would describe a cluster count outside its FAT type.
inline constexpr KXRESULT KX_ERR_FAT_TYPE_RANGE = 2026;

// String ids of the recovery question and its closing message.
inline constexpr u32 STR_CAPTION_INFORMATION = 876;
inline constexpr u32 STR_RECOVERED = 1056;
inline constexpr u32 STR_RECOVER_QUESTION = 1057;

// True for the types whose tables must follow the DOS cylinder rules (record
// flag 0x2000); a mismatch on any other type is only noted.
bool kxIsKnownPtType(u8 type);

KXRESULT CheckPt(disk_info_tag* di, PartEntry_tag* entry, partition_info_tag* pi, u32 ignore);
KXRESULT kxCheckPt2(disk_info_tag* di, u32 ignore);
KXRESULT BadMbr(disk_info_tag* di, KXRESULT code, u32 ignore);
KXRESULT CompleteDnPi(u16 diskNumber, u32 ignore);
KXRESULT kxFixPTErrors(disk_info_tag* di, u32 ignore);
// end is exclusive.
KXRESULT kxFixPIEndSector(partition_info_tag* pi, partition_info_tag* link, u32 end);
KXRESULT kxAttemptRecovery(InMemEPBR_tag* table, u16 diskNumber, u32 tableSector, u8 index);
// As kxAttemptRecovery; *recovered is 1 when the partition got its type
// back. FATs marked by an interrupted update keep the note of the type in
// entry 1 afterwards: what the step left between the FAT and the
// directories is still to be put right (kxFatHasTypeNote).
KXRESULT kxAttemptRecoveryEx(InMemEPBR_tag* table, u16 diskNumber, u32 tableSector, u8 index, u32* recovered);
// A visible FAT volume whose first FAT still holds the note of a protected
// update.
bool kxFatHasTypeNote(partition_info_tag* pi);

KXRESULT CheckBootSect(partition_info_tag* pi);
// pi null: the active partition of the disk that holds the system partition.
KXRESULT ReadBootSect(partition_info_tag* pi, u8* buffer);
KXRESULT PrintBootSect(partition_info_tag* pi);
