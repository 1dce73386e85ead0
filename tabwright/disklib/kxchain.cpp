#include "disklib/kxpartition.h"
#include "disklib/kxsystem.h"

namespace {

// Sorted by start; a second partition at the same start is refused.
u32 insertSorted(KXDrive* drive, KXPartition* p) {
    KXPartition** at = &drive->firstPartition;
    while (*at && (*at)->start < p->start) at = &(*at)->next;
    if (*at && (*at)->start == p->start) return KXD_DUPLICATE_START;
    p->next = *at;
    *at = p;
    return KXD_OK;
}

// A partition that fails its start or its place is dropped; its result stands.
void addPartition(KXSystem* system, KXDrive* drive, const u8* entry, u64 start, u8 kind, u32& result) {
    KXPartition* p = new KXPartition(drive, entry, start, kind);
    u32 r = p->Init(system->options);
    if (r == KXD_OK) r = insertSorted(drive, p);
    if (r != KXD_OK) {
        delete p;
        result = r;
    }
}

}  // namespace

u32 ReadPartitionChain(KXSystem* system, KXDrive* drive) {
    u32 table = 0, base = 0;
    u8 image[512];
    u32 result = KXD_OK;
    for (;;) {
        u32 r = system->ReadSectors(drive, table, image, 1);
        if (r != KXD_OK) return r;
        r = CheckPartitionTable(system, drive, image, table, base);
        if (r != KXD_OK) return r;
        bool linked = false;
        u64 next = 0;
        for (int i = 0; i < 4; ++i) {
            const u8* e = image + 446 + 16 * i;
            const u8 type = e[4];
            const u32 rel = kxdGet32(e + 8);
            if (IsExtendedType(type)) {
                next = static_cast<u64>(rel) + base;
                // Each table must lie past the one naming it, or a chain that
                // links back to itself is walked forever.
                if (next <= table || next > 0xFFFFFFFFu) return KXD_CHAIN_BACKWARDS;
                linked = true;
                if (table == 0) addPartition(system, drive, e, rel, KXD_EXTENDED, result);
            } else if (type != 0) {
                addPartition(system, drive, e, static_cast<u64>(table) + rel, table == 0 ? KXD_PRIMARY : KXD_LOGICAL,
                             result);
            }
        }
        if (!linked) return result;
        if (table == 0) base = static_cast<u32>(next);
        table = static_cast<u32>(next);
    }
}
