#include "core/fsservices.h"

#include "core/kxpartedit.h"

KXRESULT ext2SetVolLabel(partition_info_tag*, const char*) {
    // Waits for the ext2 engine, which writes the superblock's volume name.
    return KX_ERR_NOT_SUPPORTED;
}

namespace {

KX_NTFS_LABEL_WRITER gNtfsLabelWriter = nullptr;

}  // namespace

void kxSetNtfsLabelWriter(KX_NTFS_LABEL_WRITER writer) { gNtfsLabelWriter = writer; }

KXRESULT ntfsSetVolumeName(partition_info_tag* pi, const char16_t* name) {
    if (!gNtfsLabelWriter) return KX_ERR_NOT_SUPPORTED;
    return static_cast<KXRESULT>(gNtfsLabelWriter(pi, name));
}
