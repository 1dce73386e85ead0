// Moving a partition within its disk with its data, the data engine the
// partition copy shares, and the resize of file systems other than FAT.
#pragma once

#include "core/kxtypes.h"

struct partition_info_tag;
class STATE_MAP;
class VOLUME_BASE;

// Move state written by MoveVolume.
inline constexpr u32 MOVE_STATE_UNDOABLE = 4;  // the caller can still restore the entry
inline constexpr u32 MOVE_STATE_COMMITTED = 1;  // writing reached the old extent, or done

// MoveVolume direction flags.
inline constexpr u32 MOVE_UNKNOWN_FS = 1;
inline constexpr u32 MOVE_UP = 2;
inline constexpr u32 MOVE_DOWN = 4;
inline constexpr u32 MOVE_OVERLAP = 8;

// MoveVolume mode bit: a copy, not a move.
inline constexpr u32 MOVE_MODE_COPY = 0x20;
inline constexpr u32 MOVE_MODE_MOVE = 16;

// The aligned start or size equals the current one.
inline constexpr KXRESULT KX_ERR_NO_CHANGE = 508;

KXRESULT kxMove(partition_info_tag* pi, u32 newStart, u32 testFlags);
KXRESULT MovePrimary(partition_info_tag* pi, u32 newStart, u32* state, u32 testFlags);
KXRESULT MoveLogical(partition_info_tag* pi, u32 newStart, u32* state, u32 testFlags);
KXRESULT MoveExtended(partition_info_tag* pi, u32 newStart, u32 unused);
KXRESULT MoveVolume(partition_info_tag* target, partition_info_tag* source, u32* state, u32 testFlags, u32 mode);
KXRESULT MountVolume(partition_info_tag* pi, u32* flags, VOLUME_BASE** volume);
u32 FindNextWindow(u32 previousStart, u32 flags, STATE_MAP* map, u32 blocks, u32 bufferBlocks, u32 cursor,
                   u32* count);
// Whether writing blocks [first, end) of a move at their new place would
// overwrite a used block of the old place that the recovery record does not
// count as moved yet (`recorded` sectors of `count`, from the end the move
// writes first): the record must be brought up to date before that window.
// `distance` is in sectors.
bool WindowNeedsRecord(const STATE_MAP* map, u32 blocks, u32 blockSize, u32 flags, u32 distance, u32 count,
                       u32 recorded, u32 first, u32 end);
// The pre- and post-move check of a partition's file system.
KXRESULT Check(partition_info_tag* pi);
// Transfers after the point of no return: a range that fails is tried again
// sector by sector, each up to 10 times, and every sector is attempted.
// 0 when all of them got through, else the failure of the first sector that
// never did (its partition-relative number in *badSector when given).
KXRESULT ForceRead(u32 handle, void* buffer, u32 sector, u32 count, u32 bytesPerSector, u32* badSector = nullptr);
KXRESULT ForceWrite(u32 handle, const void* buffer, u32 sector, u32 count, u32 bytesPerSector,
                    u32* badSector = nullptr);
void SaveState(partition_info_tag* pi);
KXRESULT kxResize(partition_info_tag* pi, u32 newSize, u32 flags, u32* out);
