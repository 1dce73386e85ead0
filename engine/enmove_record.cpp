// The recovery record of a move: written before the entry takes the marker
// type, brought up to date before the move writes over old data that it does
// not count as moved yet (and once the data is all moved), cleared once the
// entry has its final place and type. The engine's start carries a move that
// a cut stopped on from the count it finds: everything past it still lies at
// the old place.
#include <algorithm>
#include <vector>

#include "core/badsect.h"
#include "core/kxdebug.h"
#include "core/kxdisk.h"
#include "core/kxle.h"
#include "core/kxpartedit.h"
#include "core/recjournal.h"
#include "core/recrecord.h"
#include "core/statemap.h"
#include "engine/enmove.h"
#include "engine/fixupnote.h"
#include "enmove_internal.h"

namespace enmove {

MOVE_RECORD* MOVE_RECORD::current_ = nullptr;

KXRESULT MOVE_RECORD::Begin(partition_info_tag* pi, u32 from, u32 to, u32 count, u32 otherTable, u8 finalType,
                            u8 finalKind) {
    di_ = pi->disk;
    if (kxRecordSector(di_, pi, &sector_) != KX_OK) {
        dprintf("\nThe move has no room for its recovery record; a cut leaves it hidden.");
        return KX_OK;
    }
    rec_ = RECOVERY_RECORD{};
    rec_.kind = RECREC_MOVE;
    rec_.tableSector = pi->tableSector;
    rec_.tableIndex = pi->tableIndex;
    rec_.start = pi->startSector;
    rec_.count = pi->sectorCount;
    rec_.finalStart = to;
    rec_.finalCount = count;
    rec_.finalType = finalType;
    rec_.finalKind = finalKind;
    rec_.moveFrom = from;
    rec_.moveTo = to;
    rec_.moveCount = count;
    // The end the move writes first: only a move up over its own old place
    // runs from the end; one up into room apart runs from the start.
    rec_.moveUp = to > from && to - from < count ? 1 : 0;
    rec_.moveTableSector = otherTable;
    if (KXRESULT r = kxFlushAllDisks()) return r;
    if (KXRESULT r = kxWriteRecord(di_, sector_, &rec_)) return r;
    written_ = true;
    current_ = this;
    return KX_OK;
}

KXRESULT MOVE_RECORD::Progress(u32 done) {
    if (!written_ || done <= rec_.moveDone) return KX_OK;
    // The window's data on the disk before the record says it is there.
    if (KXRESULT r = phyFlush(di_)) return r;
    rec_.moveDone = std::min(done, rec_.moveCount);
    return kxWriteRecord(di_, sector_, &rec_);
}

void MOVE_RECORD::Reached(u32 done) {
    if (written_) pending_ = std::max(pending_, std::min(done, rec_.moveCount));
}

bool MOVE_RECORD::Covers(const std::vector<RECREC_EXTENT>& extents, const STATE_MAP* map, u32 blocks,
                         u32 blockSize) const {
    const u32 from = rec_.moveFrom, to = rec_.moveTo, count = rec_.moveCount;
    const u32 distance = to > from ? to - from : from - to;
    if (distance >= count) return false;
    if (!map || blockSize == 0) return true;
    const u32 flags = MOVE_OVERLAP | (to > from ? MOVE_UP : MOVE_DOWN);
    for (const RECREC_EXTENT& x : extents) {
        if (x.count == 0) continue;
        const u64 end = (u64{x.first} + x.count + blockSize - 1) / blockSize;
        if (end > 0xFFFFFFFFu) return true;
        if (WindowNeedsRecord(map, blocks, blockSize, flags, distance, count, rec_.moveDone, x.first / blockSize,
                              static_cast<u32>(end)))
            return true;
    }
    return false;
}

std::vector<RECREC_EXTENT> MOVE_RECORD::Clear(const std::vector<RECREC_EXTENT>& room, const STATE_MAP* map,
                                             u32 blocks, u32 blockSize, u32 piece) const {
    std::vector<RECREC_EXTENT> clear;
    if (piece == 0) return clear;
    for (const RECREC_EXTENT& x : room)
        for (u32 at = 0; at < x.count; at += std::min(piece, x.count - at)) {
            const RECREC_EXTENT p{x.first + at, std::min(piece, x.count - at)};
            if (Covers({p}, map, blocks, blockSize)) continue;
            if (!clear.empty() && u64{clear.back().first} + clear.back().count == p.first)
                clear.back().count += p.count;
            else
                clear.push_back(p);
        }
    return clear;
}

KXRESULT MOVE_RECORD::Journal(u32 at, const std::map<u32, std::vector<u8>>& sectors,
                              const std::vector<RECREC_EXTENT>& room) {
    if (!written_ || at != rec_.moveTo) return 1;
    RECOVERY_RECORD next = rec_;
    next.moveDone = next.moveCount;
    // The journal's flush takes the windows' data to the disk with it.
    if (KXRESULT r = kxJournalWrite(di_, at, sectors, room, &next)) return r;
    rec_ = next;
    return kxWriteRecord(di_, sector_, &rec_);
}

KXRESULT MOVE_RECORD::NoteBad(const BAD_SECT_LIST& found) {
    if (!written_ || found.GetCount() == 0) return KX_OK;
    RECOVERY_RECORD next = rec_;
    next.extentCount = 0;
    for (u32 i = 0; i < found.GetCount(); ++i) {
        const u32 s = found[i];
        if (s < rec_.moveTo || s - rec_.moveTo >= rec_.moveCount) continue;
        RECREC_EXTENT* last = next.extentCount ? &next.extents[next.extentCount - 1] : nullptr;
        if (last && last->first + last->count == s - rec_.moveTo) {
            ++last->count;
            continue;
        }
        if (last && s - rec_.moveTo >= last->first && s - rec_.moveTo < last->first + last->count) continue;
        if (next.extentCount == RECREC_MAX_EXTENTS) return KX_ERR_TOO_MANY_BAD_SECTORS;
        next.extents[next.extentCount++] = {s - rec_.moveTo, 1};
    }
    if (KXRESULT r = kxWriteRecord(di_, sector_, &next)) return r;
    rec_ = next;
    return KX_OK;
}

KXRESULT ListNotedBad(const RECOVERY_RECORD& rec, BAD_SECT_LIST* list) {
    // Read off the disk: within the moved partition, or not listed at all.
    if (rec.journalSectors || rec.extentCount > RECREC_MAX_EXTENTS) return KX_OK;
    BAD_SECT_LIST noted;
    for (u32 e = 0; e < rec.extentCount; ++e) {
        const RECREC_EXTENT& x = rec.extents[e];
        if (x.first >= rec.moveCount || x.count > rec.moveCount - x.first) return KX_ERR_BAD_ARGUMENT;
        if (KXRESULT r = static_cast<KXRESULT>(noted.AddRange(rec.moveTo + x.first, x.count))) return r;
    }
    return static_cast<KXRESULT>(list->MergeBadSects(&noted));
}

void MOVE_RECORD::Adopt(disk_info_tag* di, u32 sector, const RECOVERY_RECORD& rec) {
    di_ = di;
    sector_ = sector;
    rec_ = rec;
    written_ = true;
}

RECOVERY_RECORD FixUpNote(const RECOVERY_RECORD& rec) {
    RECOVERY_RECORD note = rec;
    if (note.journalSectors) {
        note.journalSectors = 0;
        note.journalSum = 0;
        note.extentCount = 0;
    }
    return note;
}

KXRESULT MOVE_RECORD::BeginFixUps() {
    if (!written_) return KX_OK;
    if (KXRESULT r = kxFlushAllDisks()) return r;
    fixnote::Begin(di_, sector_, FixUpNote(rec_));
    noting_ = true;
    return KX_OK;
}

KXRESULT MOVE_RECORD::End() {
    current_ = nullptr;
    if (noting_) fixnote::End();
    noting_ = false;
    if (!written_) return KX_OK;
    written_ = false;
    if (KXRESULT r = kxFlushAllDisks()) return r;
    return kxClearRecord(di_, sector_);
}

MOVE_RECORD::~MOVE_RECORD() {
    if (current_ == this) current_ = nullptr;
}

KXRESULT CarryOn(disk_info_tag* di, u32 sector, const RECOVERY_RECORD& rec) {
    const u32 from = rec.moveFrom, to = rec.moveTo, count = rec.moveCount;
    const u32 distance = to > from ? to - from : from - to;
    if (count == 0 || distance == 0 || rec.moveDone > count) return KX_ERR_BAD_ARGUMENT;
    const u32 chunk = std::min<u32>(distance, 2048);
    std::vector<u8> buf(std::size_t{chunk} * SECTOR_SIZE);
    // A cut here starts this over from the record's count: once what is
    // carried reaches the distance, the next chunk would overwrite data that
    // count still reads at the old place, so the count goes forward first.
    MOVE_RECORD record;
    record.Adopt(di, sector, rec);
    // The same direction as the move: what is written is never what is
    // still to be read.
    if (rec.moveUp) {
        for (u32 end = count - rec.moveDone; end > 0;) {
            const u32 n = std::min(chunk, end);
            if (u64{end} - n + distance < u64{count} - record.Done())
                if (KXRESULT r = record.Progress(count - end)) return r;
            end -= n;
            if (KXRESULT r = phyRead(di, from + end, buf.data(), n)) return r;
            if (KXRESULT r = phyWrite(di, to + end, buf.data(), n)) return r;
        }
    } else {
        for (u32 done = rec.moveDone; done < count;) {
            const u32 n = std::min(chunk, count - done);
            if (to < from && u64{done} + n > u64{record.Done()} + distance)
                if (KXRESULT r = record.Progress(done)) return r;
            if (KXRESULT r = phyRead(di, from + done, buf.data(), n)) return r;
            if (KXRESULT r = phyWrite(di, to + done, buf.data(), n)) return r;
            done += n;
        }
    }
    // What is written next lands anywhere in the new place.
    if (KXRESULT r = record.Progress(count)) return r;
    if (rec.journalSectors)
        if (KXRESULT r = kxJournalApply(di, to, rec)) return r;
    return phyFlush(di);
}

}  // namespace enmove
