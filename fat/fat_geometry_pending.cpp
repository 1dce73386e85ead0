// The layout change is being built: until then it answers "not supported"
// and changes nothing.
#include "core/kxpartedit.h"
#include "fat/fat_volume.h"

int FAT_VOLUME::ChangeGeometry(FAT_LIMITS*, int) { return KX_ERR_NOT_SUPPORTED; }
