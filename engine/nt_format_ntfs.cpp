// NTFS formats in the windowed build: the system's format library formats
// the volume, which it must be able to lock, so the engine lets it go first.
#include "core/kxhandle.h"
#include "engine/ntlayer.h"

KXRESULT ntFormatNtfs(partition_info_tag* pi, u32 handle, char* label, int badSectorTest) {
    kxLogUnlock(handle, 0);
    return ntFormatEx(pi, label, FS_NTFS, badSectorTest, 0);
}
