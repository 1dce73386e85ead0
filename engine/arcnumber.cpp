#include "engine/bootnumbers.h"

namespace {

bool IsCountedPrimary(const partition_info_tag* p) {
    return !kxIsLogical(p) && !kxIsFree(p) && p->fsKind != FS_EXTENDED && p->tableSector == 0;
}

}  // namespace

int GetNTBootPartitionNumber(const partition_info_tag* pi) {
    const disk_info_tag* di = pi->disk;
    int n = 0;
    if (!kxIsLogical(pi)) {
        for (const partition_info_tag* p = di->firstPi; p; p = p->next)
            if (p != pi && IsCountedPrimary(p) && p->tableIndex < pi->tableIndex) ++n;
        return n + 1;
    }
    for (const partition_info_tag* p = di->firstPi; p; p = p->next)
        if (IsCountedPrimary(p)) ++n;
    const partition_info_tag* p = di->extendedPi ? di->extendedPi : di->firstPi;
    for (; p; p = p->next) {
        if (kxIsLogical(p) && !kxIsFree(p) && !kxIsLink(p)) ++n;
        if (p == pi) break;
    }
    return n;
}
