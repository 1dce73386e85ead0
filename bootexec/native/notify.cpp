// The change notices to the system. Before Windows starts there is no
// mounted volume and no disk driver layout to refresh: every notice is done
// at once, except that a dismount still needs the partition locked.
#include "core/kxdisk.h"
#include "core/kxpart.h"

// The engine's NT layer declares these under the same names.
KXRESULT ntNotifyCreate(partition_info_tag* pi, u8 kind, char letter);
KXRESULT ntNotifyMount(partition_info_tag* pi);
KXRESULT ntNotifyDismount(partition_info_tag* pi);
KXRESULT ntNotifyDelete(partition_info_tag* pi);
KXRESULT osNotifyCreate(partition_info_tag* pi, u8 kind, char letter);
KXRESULT osNotifyMount(partition_info_tag* pi);
KXRESULT osNotifyDismount(partition_info_tag* pi);
KXRESULT osNotifyDelete(partition_info_tag* pi);

KXRESULT ntNotifyCreate(partition_info_tag*, u8, char) { return KX_OK; }
KXRESULT ntNotifyMount(partition_info_tag*) { return KX_OK; }
KXRESULT ntNotifyDismount(partition_info_tag*) { return KX_OK; }
KXRESULT ntNotifyDelete(partition_info_tag*) { return KX_OK; }
KXRESULT osNotifyCreate(partition_info_tag*, u8, char) { return KX_OK; }
KXRESULT osNotifyMount(partition_info_tag*) { return KX_OK; }
KXRESULT osNotifyDelete(partition_info_tag*) { return KX_OK; }

KXRESULT osNotifyDismount(partition_info_tag* pi) { return pi->flags & PI_LOCKED ? KX_OK : KX_ERR_LOCK_VIOLATION; }
