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
