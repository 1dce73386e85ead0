// Partition-level services, each on a volume of its own.
#include "fat/fat_volume.h"

// Both services set up a temporary FAT_VOLUME with InitBoot, put one question to it and delete it
// whether or not that worked.
int kxGetFatVol(partition_info_tag* pi, char* label) {
    if (!pi || !label) return KX_ERR_BAD_ARGUMENT;
    // Emptied first, so a failing InitBoot leaves the caller an empty string.
    label[0] = '\0';
    FAT_VOLUME* v = new FAT_VOLUME(pi);
    if (!v) return KX_ERR_NO_MEMORY;
    int r = v->InitBoot(nullptr);
    if (r == KX_OK) r = v->GetVolLabel(label);
    delete v;
    return r;
}

int IsStacHost(partition_info_tag* pi, int* out) {
    if (!pi || !out) return KX_ERR_BAD_ARGUMENT;
    *out = 0;
    FAT_VOLUME* v = new FAT_VOLUME(pi);
    if (!v) return KX_ERR_NO_MEMORY;
    int r = v->InitBoot(nullptr);
    if (r == KX_OK) r = v->IsStacHost(out);
    delete v;
    return r;
}
