// The end of a move's data: the volume rewrites its bad sectors and maps
// at the new place in one step that a power cut cannot tear.
#include <cstring>
#include <map>
#include <vector>

#include "core/badsect.h"
#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/recjournal.h"
#include "core/statemap.h"
#include "core/volbase.h"
#include "enmove_internal.h"

namespace enmove {
namespace {

// The journal takes a few sectors: the room is sought in pieces this long.
constexpr u32 kJournalPiece = 2048;

// The sectors of `kept` whose content differs from the disk's.
KXRESULT Changed(u32 handle, const std::map<u32, std::vector<u8>>& kept, std::map<u32, std::vector<u8>>* out) {
    constexpr u32 kRun = 64;
    std::vector<u8> now(std::size_t{kRun} * SECTOR_SIZE);
    for (auto it = kept.begin(); it != kept.end();) {
        const u32 first = it->first;
        auto end = it;
        u32 n = 0;
        while (end != kept.end() && end->first == first + n && n < kRun) ++end, ++n;
        if (KXRESULT r = kxLogRead(handle, first, now.data(), n)) return r;
        for (u32 k = 0; it != end; ++it, ++k)
            if (std::memcmp(now.data() + std::size_t{k} * SECTOR_SIZE, it->second.data(), SECTOR_SIZE) != 0)
                out->insert(*it);
    }
    return KX_OK;
}

// The blocks the moved volume leaves free, off the bad sectors, as runs
// relative to its start, less what the rewrite touched.
std::vector<RECREC_EXTENT> Room(const partition_info_tag* target, const BAD_SECT_LIST* bad, const STATE_MAP* map,
                                u32 blocks, u32 blockSize, const SECTOR_CAPTURE& kept) {
    std::vector<RECREC_EXTENT> free;
    for (u32 b = 0; b < blocks && b < map->GetSize(); ++b) {
        if (map->IsSet(b)) continue;
        const u32 first = b * blockSize;
        bool isBad = false;
        for (u32 k = 0; bad && !isBad && k < blockSize; ++k) isBad = bad->IsSectInBadList(target->startSector + first + k);
        if (!isBad) kxAddRoomRun(&free, first, blockSize);
    }
    return kxJournalRoom(free, kept);
}

}  // namespace

KXRESULT EndMoveThroughJournal(MOVE_RECORD* record, VOLUME_BASE* volume, partition_info_tag* target,
                               BAD_SECT_LIST* bad, const STATE_MAP* map, u32 blocks, u32 blockSize) {
    SECTOR_CAPTURE kept;
    kxPartCapture(target, &kept);
    // What it wrote before a failure reaches the disk, as it would have.
    const KXRESULT ended = static_cast<KXRESULT>(volume->EndMove(bad));
    kxPartCapture(target, nullptr);
    const u32 handle = volume->GetHandle();
    std::map<u32, std::vector<u8>> changed;
    if (KXRESULT r = Changed(handle, kept.sectors, &changed)) return r;
    if (changed.empty()) return ended;
    // A single sector reaches the disk whole or not at all.
    if (changed.size() > 1) {
        const std::vector<RECREC_EXTENT> room = Room(target, bad, map, blocks, blockSize, kept);
        // The journal's flush takes the data the record does not count yet
        // with it, where the journal lies over no old data still to be read
        // there; else the record counts the data first.
        const bool pending = record->Pending();
        KXRESULT j = record->Journal(target->startSector, changed,
                                     pending ? record->Clear(room, map, blocks, blockSize, kJournalPiece) : room);
        if (j == 1 && pending) {
            if (KXRESULT r = record->Settle()) return r;
            j = record->Journal(target->startSector, changed, room);
        }
        if (j != KX_OK && j != 1) return j;
        if (j == 1) dprintf("\nMoveVolume: no room for the journal of the volume's rewrite; it is not protected");
    }
    // Written in place: the record counts every window first.
    if (KXRESULT r = record->Settle()) return r;
    if (KXRESULT r = kxJournalWriteInPlace(handle, changed)) return r;
    if (KXRESULT r = kxLogFlush(handle)) return r;
    return ended;
}

}  // namespace enmove
