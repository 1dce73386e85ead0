// The check disk's error log and its two reporting steps.
#include "core/kxdebug.h"
#include "fat/fat_checkdisk.h"

namespace {

// Only the first gLogCount slots hold findings; clearing resets the count and leaves the old codes
// behind it.
int gLog[FCD_MAX_LOG];
u32 gLogCount = 0;

}  // namespace

u32 FatCheckLogCount() { return gLogCount; }
int FatCheckLogAt(u32 i) { return i < gLogCount ? gLog[i] : 0; }
void FatCheckLogClear() { gLogCount = 0; }

// Returns 0 to let the check go on, or the code to end it. The finding that fills the log is
// stored first and then ends the check.
int TrackErr(int code, u32 flags) {
    if (gLogCount < FCD_MAX_LOG) gLog[gLogCount++] = code;
    if (flags & FCD_STOP_FIRST) return code;
    if (gLogCount < FCD_MAX_LOG) return 0;
    dprintf("\nToo many errors -- cannot continue");
    return code;
}

int ShowFatFileErr(const FAT_DIRENTRY* e, int code, u32 flags) {
    // The name fields have no closing zero, so the precisions 8 and 3 keep the print inside them.
    dprintf("\nError %u in: '%.8s.%.3s'%s", static_cast<unsigned>(code), reinterpret_cast<const char*>(e->name),
            reinterpret_cast<const char*>(e->name + 8), (e->attr & FAT_ATTR_DIR) ? " <DIR>" : "");
    return TrackErr(code, flags);
}

void FatShowStats(int code, const FAT_STATS* stats) {
    if (code) dprintf("\nError #%lu (%lu sects)\n", static_cast<unsigned long>(code), static_cast<unsigned long>(stats->fileSects));
}
