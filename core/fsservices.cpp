#include "core/fsservices.h"

#include "core/kxpartedit.h"

KXRESULT ext2SetVolLabel(partition_info_tag*, const char*) {
    // Waits for the ext2 engine, which writes the superblock's volume name.
    return KX_ERR_NOT_SUPPORTED;
}
