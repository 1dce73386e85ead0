// Partition-table editing: the writers of table entries and extended boot
// records, and the edits (create, delete, resize, move, retype, label) that
// keep the partition chains in step with the tables on disk. Every writer
// reads the whole sector, changes it and writes the whole sector back.
#pragma once

#include "core/kxpart.h"

// kxRoundSize and kxRoundPos modes.
inline constexpr u32 ROUND_UP = 0;
inline constexpr u32 ROUND_DOWN = 1;
inline constexpr u32 ROUND_NEAREST = 2;

// Results of the table editor.
inline constexpr KXRESULT KX_ERR_NOT_SUPPORTED = 1;
inline constexpr KXRESULT KX_ERR_NO_SECTORS = 104;
inline constexpr KXRESULT KX_ERR_PARTITIONS_OVERLAP = 113;
inline constexpr KXRESULT KX_ERR_NO_LINK_BEFORE_GROW = 704;
inline constexpr KXRESULT KX_ERR_NO_LINK_BEFORE_SHRINK = 705;
inline constexpr KXRESULT KX_ERR_FIRST_FREE_NOT_BEFORE_LINK = 708;
inline constexpr KXRESULT KX_ERR_FIRST_FREE_UNEXPECTED = 709;
inline constexpr KXRESULT KX_ERR_MBR_FULL = 718;
inline constexpr KXRESULT KX_ERR_RESIZE_TOO_LARGE = 719;
inline constexpr KXRESULT KX_ERR_RESIZE_UNALIGNED = 720;

// The recoverable type an interrupted FAT layout change leaves in the table.
inline constexpr u8 PT_TYPE_RECOVERABLE = 0x3C;
// FindAvailMbrSlot's answer when all four MBR entries are used.
inline constexpr u8 MBR_NO_SLOT = 255;
// kxChangePartType operation number handed to the restart logic.
inline constexpr u16 REBOOT_OP_CHANGE_TYPE = 100;

u32 kxRoundSize(u32 base, u32 unit, u32 value, u32 mode);
u32 kxRoundPos(u32 offset, u32 unit, u32 value, u32 mode);

KXRESULT ModifyPt(disk_info_tag* di, u32 tableSector, u8 index, u32 first, u32 last, u8 bootIndicator, u8 type);
KXRESULT WriteEpbr(disk_info_tag* di, u32 extendedStart, u32 recordSector, u32 dataFirst, u32 dataLast,
                   u8 bootIndicator, u8 type, u32 linkFirst, u32 linkLast, u8 bootManagerFlag,
                   const char* bootManagerName);
KXRESULT ChangeEpbrNextPtr(partition_info_tag* link, u32 nextFirst, u32 nextLast);
KXRESULT kxUpdatePt(partition_info_tag* pi, u32 start, u32 end);

KXRESULT kxCreatePartition(disk_info_tag* di, u8 type, u32 start, u32 count, u8 slot);
KXRESULT kxDeletePartition(partition_info_tag* pi);
KXRESULT kxResizePartition(partition_info_tag* pi, u32 count);
KXRESULT kxMovePartition(partition_info_tag* pi, u32 start, u32 count);
KXRESULT kxChangePartType(partition_info_tag* pi, u8 type, u8 fsKind);
u8 FindAvailMbrSlot(disk_info_tag* di, u8 preferred);
KXRESULT UnFormat(disk_info_tag* di, u32 sector);

KXRESULT kxCreate1stFree(partition_info_tag* extended, u32 sector);
KXRESULT kxDelete1stFree(partition_info_tag* extended);
KXRESULT kxAdd1stEpbrPi(partition_info_tag* extended);

KXRESULT kxSetVolumeLabel(partition_info_tag* pi, const char* text);
// The record's label: at most `maxLen` characters of `text` (null empties it).
void kxSetRecordLabel(partition_info_tag* pi, const char* text, u32 maxLen);
// The record's label from a field on the disk in the OEM code page: ANSI,
// trailing blanks and nulls cut.
void kxSetRecordLabelFromOem(partition_info_tag* pi, const u8* field, u32 len);
// A label field as HPFS keeps one: the text (null: none) in the OEM code
// page, upper case, padded with blanks.
void kxStoreOemLabel(u8* field, u32 len, const char* text);

// The 512-byte master boot record a blank disk receives: the boot program,
// an empty table and the signature.
const u8* kxStandardMbr();
