// Emptying a cluster range of a FAT12/16 volume that a caller holds in the
// flat record (the FAT-to-HPFS converter): the move runs on a full volume
// object, and the record is read again afterwards so it sees the new FAT.
#include "core/progress.h"
#include "fat/fat_checkdisk.h"
#include "fat/fat_flat.h"
#include "fat/fat_vacate.h"
#include "fat/fat_volume.h"

#include <memory>

int FatVacate(partition_info_tag* pi, sFATVARS* vars, u32 first, u32 last) {
    if (!pi || !vars) return KX_ERR_BAD_ARGUMENT;
    PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
    scope.SetText(1022);
    // The record's FAT copy would be stale after the move: let it go first.
    kxReleaseFatVars(vars);
    int r;
    {
        std::unique_ptr<FAT_VOLUME> volume(new FAT_VOLUME(pi));
        if (!volume) return KX_ERR_NO_MEMORY;
        r = volume->Init();
        if (r == KX_OK) r = volume->Vacate(first, last);
    }
    // Read back even after a failure: the caller must see what is on the disk.
    KXRESULT reread = InitFatVarsAndFat(pi, vars);
    if (r == KX_OK) r = static_cast<int>(reread);
    int done = scope.Done();
    return r != KX_OK ? r : done;
}
