// Fitting a repaired volume to its new size: the layout change with limits
// measured from the volume, set to that size and the volume's own FAT type.
#include "core/limits.h"
#include "fat/fat_vars.h"
#include "fat_move_internal.h"

bool FatCanFitToSize() { return true; }

int FatFitToSize(FAT_VOLUME* v, u32 newSize) {
    if (!v || !v->vars) return KX_ERR_BAD_ARGUMENT;
    FAT_LIMITS limits;
    if (int r = v->GetGeometryLimits(&limits, 0)) return r;
    limits.SetSize(newSize);
    limits.SetFatType(v->vars->fatType == FAT_TYPE_32 ? FAT_LIMITS_FAT32
                      : v->vars->fatType == FAT_TYPE_12 ? FAT_LIMITS_FAT12 : FAT_LIMITS_FAT16);
    return v->ChangeGeometry(&limits, 0);
}
