// The check of the OS/2 extended-attribute file. Without such a file there
// is nothing to check; the check of the file's contents is not built yet,
// so a volume that has one answers "not supported" rather than "sound".
#include "core/kxdebug.h"
#include "core/kxpartedit.h"
#include "fat/fat_volume.h"

int FAT_VOLUME::CheckEas() {
    int r = OpenEA();
    if (r == static_cast<int>(FAT_ERR_NOT_FOUND)) return KX_OK;
    if (r != KX_OK) return r;
    dprintf("CheckEas: the extended-attribute file is not checked\n");
    return KX_ERR_NOT_SUPPORTED;
}
