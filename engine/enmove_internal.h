// What the move's pieces share.
#pragma once

#include "core/kxpart.h"

namespace enmove {

// The type a moved partition gets back: the LBA or CHS form of its saved
// type by where it now ends. Logical drives take only the FAT forms, and
// always the CHS one.
u8 MovedType(u8 savedType, bool beyond1024, bool logical);

// The move's part of the progress bar and the check around it.
inline constexpr u32 CHECK_END = 4;
inline constexpr u32 MOVE_START = 5;
inline constexpr u32 MOVE_END = 95;
inline constexpr u32 POST_CHECK_START = 96;

// File-system kinds checked before a move unless already checked.
bool CheckedBeforeMove(u8 fsKind);

}  // namespace enmove
