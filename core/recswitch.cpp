/*
 * Replaces a set of sectors of a volume, and with them the partition's size and type, so that an
 * interrupted switch can be finished from a journal. The journal and its record are written first,
 * then the partition type is marked recoverable, and only then are the sectors written in place.
 * Flushes between the stages keep that order on the disk. The final type is set and flushed before
 * the record is cleared.
 */
#include "core/recswitch.h"

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxpartedit.h"
#include "core/recjournal.h"

namespace {

// Reads what the sectors hold now, under the same keys, so that kxJournalWriteInPlace can later
// write the map back. The first failed read ends it, and the caller then gives up with nothing
// written in place.
KXRESULT ReadOld(u32 handle, const std::map<u32, std::vector<u8>>& sectors, std::map<u32, std::vector<u8>>* old) {
    for (const auto& [s, bytes] : sectors) {
        std::vector<u8>& o = (*old)[s];
        o.resize(SECTOR_SIZE);
        if (KXRESULT r = kxLogRead(handle, s, o.data(), 1)) return r;
    }
    return KX_OK;
}

}  // namespace

// A null `end` keeps the type and kind, lets the switch go on without a journal, and leaves a
// failed write as it is.
KXRESULT kxSwitchThroughJournal(partition_info_tag* pi, u32 kind, u32 handle,
                                const std::map<u32, std::vector<u8>>& sectors, const std::vector<RECREC_EXTENT>& room,
                                u32 finalCount, const char* who, const KXSWITCH_END* end) {
    disk_info_tag* di = pi->disk;
    const u8 oldType = pi->type, oldKind = pi->fsKind;
    const u32 oldCount = pi->sectorCount;
    const u8 type = end ? end->type : oldType, fsKind = end ? end->kind : oldKind;
    const u8 markedKind = end ? end->markedKind : oldKind;
    // What went straight to the disk is there before anything names it.
    if (KXRESULT r = phyFlush(di)) return r;
    std::map<u32, std::vector<u8>> old;
    if (end && end->putBack)
        if (KXRESULT r = ReadOld(handle, sectors, &old)) return r;
    u32 at = 0;
    const KXRESULT journalled = kxJournalAndRecord(pi, kind, sectors, room, finalCount, type, fsKind, &at);
    // A result of 1 means there was no room, which need not stop the switch; other failures do.
    if (journalled != KX_OK && journalled != 1) return journalled;
    const bool record = journalled == KX_OK;
    if (!record && end && end->refuseUnprotected) return KX_SWITCH_NO_ROOM;
    if (!record) dprintf("\n%s: no room for the journal or its record; the switch is not protected", who);
    // The point of no return: from here the record says how to finish.
    KXRESULT r = record ? kxChangePartType(pi, PT_TYPE_RECOVERABLE, markedKind) : KX_OK;
    if (r == KX_OK) r = phyFlush(di);
    // The entry grows before the metadata that reaches past its old end is
    // written, and shrinks after the metadata no longer needs its tail.
    if (r == KX_OK && finalCount > pi->sectorCount) r = kxResizePartition(pi, finalCount);
    if (r == KX_OK) r = kxJournalWriteInPlace(handle, sectors);
    if (r == KX_OK) r = kxLogFlush(handle);
    if (r == KX_OK) r = phyFlush(di);
    if (r != KX_OK) {
        // When a record was written it stays, along with any recoverable mark, so the switch can
        // still be finished from it.
        if (!end || !end->putBack) return r;
        dprintf("\n%s: a write in place failed (%lu); the volume is put back", who, static_cast<unsigned long>(r));
        // The old contents go back before the entry shrinks, as some of these sectors may lie past
        // the old end.
        kxJournalWriteInPlace(handle, old);
        kxLogFlush(handle);
        phyFlush(di);
        if (pi->sectorCount != oldCount) kxResizePartition(pi, oldCount);
        if (record) kxChangePartType(pi, oldType, oldKind);
        phyFlush(di);
        if (record) kxClearRecord(di, at);
        return r;
    }
    if (finalCount < pi->sectorCount)
        if (KXRESULT a = kxResizePartition(pi, finalCount)) return a;
    // With a record the entry carries the recoverable mark, so the final type must be written even
    // when it equals the old one.
    if (record || pi->type != type || pi->fsKind != fsKind)
        if (KXRESULT a = kxChangePartType(pi, type, fsKind)) return a;
    // Were the record cleared first, a crash could leave the recoverable mark with no record to
    // act on.
    if (KXRESULT a = phyFlush(di)) return a;
    return record ? kxClearRecord(di, at) : KX_OK;
}
