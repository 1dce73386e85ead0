// The partition type byte around a layout change: the marker type while the
// FAT is rewritten, and the type the finished layout calls for.
#include "core/kxpartedit.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"

namespace {

// A hidden FAT type is its visible type with 0x10 added; the partition keeps
// whichever state it had.
bool IsKnownHiddenFat(u8 type) {
    switch (type) {
        case 0x11: case 0x14: case 0x16: case 0x1B: case 0x1C: case 0x1E: return true;
        default: return false;
    }
}

bool EndsBelow1024(const partition_info_tag* pi) {
    return pi->disk && kxPiEnd(pi) <= pi->disk->sectorsBelow1024;
}

// By the layout's FAT type, so that the type byte and the FAT entry width
// follow the one cluster-count rule of the layout code.
u8 TypeByteFor(const partition_info_tag* pi, u8 fatType, u32 totalSects, u8* kind) {
    bool lowOrLogical = EndsBelow1024(pi) || kxIsLogical(pi);
    *kind = FS_FAT;
    if (fatType == FAT_TYPE_12) return 0x01;
    if (fatType == FAT_TYPE_32) {
        *kind = FS_FAT32;
        return lowOrLogical ? 0x0B : 0x0C;
    }
    if (totalSects <= 65535) return 0x04;
    return lowOrLogical ? 0x06 : 0x0E;
}

}  // namespace

int FAT_VOLUME::HidePartitionType() {
    if (!partition) return KX_ERR_BAD_ARGUMENT;
    int r = static_cast<int>(kxChangePartType(partition, FAT_MARKER_TYPE, partition->fsKind));
    if (r == KX_OK) typeHidden = 1;
    return r;
}

int FAT_VOLUME::FinalPartitionType(u8* type, u8* kind) {
    if (!partition || !vars) return KX_ERR_BAD_ARGUMENT;
    *kind = FS_FAT;
    *type = TypeByteFor(partition, vars->fatType, vars->totalSects, kind);
    if (IsKnownHiddenFat(partition->type)) *type = static_cast<u8>(*type | 0x10);
    if (partition->type == 0x12) {
        *type = 0x12;
        *kind = FS_FAT;
    } else if (partition->type == 0xDE) {
        *type = 0xDE;
    }
    return KX_OK;
}

int FAT_VOLUME::ResetPartitionType() {
    u8 type = 0, kind = 0;
    if (int r = FinalPartitionType(&type, &kind)) return r;
    int r = static_cast<int>(kxChangePartType(partition, type, kind));
    if (r == KX_OK) typeHidden = 0;
    return r;
}
