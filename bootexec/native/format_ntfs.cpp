// NTFS formats before Windows starts: there is no format library, so the
// engine's own formatter makes the volume while the engine keeps it locked.
#include "core/codepage.h"
#include "core/kxpart.h"
#include "ntfs/ntfs_format.h"

// The engine's NT layer declares it under the same name.
KXRESULT ntFormatNtfs(partition_info_tag* pi, u32 handle, char* label, int badSectorTest);

namespace {

constexpr u32 kMaxLabelChars = 256;

}  // namespace

KXRESULT ntFormatNtfs(partition_info_tag* pi, u32, char* label, int badSectorTest) {
    char16_t name[kMaxLabelChars + 1] = {};
    if (label) cpcvt(CP_KX_UCS2, name, CP_KX_ANSI, label, kMaxLabelChars * sizeof(char16_t));
    return static_cast<KXRESULT>(ntfsFormat(pi, label && *label ? name : nullptr, badSectorTest ? 1 : 0));
}
