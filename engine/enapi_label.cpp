/*
 * Writes a volume's label while the partition is locked, between a dismount and a mount notice.
 * The file system kind picks the writer: LabelFat for FAT and FAT32, kxSetVolumeLabel for the
 * rest.
 */
#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxpartedit.h"
#include "enapi_ops.h"
#include "engine/enapi.h"
#include "engine/ntlayer.h"
#include "fat/fat_volume.h"

namespace {

// The disk library cannot reach the FAT engine; FAT labels are written here.
KXRESULT LabelFat(partition_info_tag* pi, const char* label) {
    FAT_VOLUME vol(pi);
    int r = vol.Init();
    if (r == KX_OK) r = vol.SetVolLabel(label ? label : "");
    return static_cast<KXRESULT>(r);
}

}  // namespace

KXRESULT enLabel(partition_info_tag* pi, char* label) {
    if (!pi) return KX_ERR_BAD_ARGUMENT;
    dprintf("\nenLabel (label == %s) ...", label ? label : "");
    u32 handle = 0;
    if (KXRESULT r = enops::OpenLocked(pi, &handle)) return r;
    osNotifyDismount(pi);
    // An empty label counts as none; LabelFat turns the null back into "" for SetVolLabel.
    const char* text = label && *label ? label : nullptr;
    KXRESULT labelled = pi->fsKind == FS_FAT || pi->fsKind == FS_FAT32 ? LabelFat(pi, text) : kxSetVolumeLabel(pi, text);
    KXRESULT mounted = osNotifyMount(pi);
    // The label's error hides the mount's. Mount, unlock and close run after either failure, so
    // the handle is not left open.
    KXRESULT r = labelled ? labelled : mounted;
    kxLogUnlock(handle, 0);
    kxLogClose(handle);
    enops::TraceExit("enLabel", r);
    return r;
}
