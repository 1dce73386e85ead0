/*
 * Picks the type byte an entry gets after a move and tells which file systems are checked
 * beforehand.
 */
#include "enmove_internal.h"

namespace enmove {

u8 MovedType(u8 savedType, bool beyond1024, bool logical) {
    switch (savedType) {
        case 0x06: case 0x0E: return beyond1024 && !logical ? 0x0E : 0x06;
        case 0x0B: case 0x0C: return beyond1024 && !logical ? 0x0C : 0x0B;
        default: break;
    }
    // A logical drive keeps its other types: 0x1E stays 0x1E, where a primary without beyond1024
    // gets 0x16.
    if (logical) return savedType;
    switch (savedType) {
        case 0x16: case 0x1E: return beyond1024 ? 0x1E : 0x16;
        case 0x1B: case 0x1C: return beyond1024 ? 0x1C : 0x1B;
        default: return savedType;
    }
}

bool CheckedBeforeMove(u8 fsKind) {
    switch (fsKind) {
        case FS_FAT: case FS_FAT32: case FS_NTFS: case FS_HPFS: case FS_LINUX_SWAP: case FS_EXT2: return true;
        default: return false;
    }
}

}  // namespace enmove
