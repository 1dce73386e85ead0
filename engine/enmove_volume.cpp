// The data engine of move and copy: the used blocks of the source's file
// system carried to the target extent, window by window, each window read
// whole before any of it is written, so overlapping extents are safe.
#include <algorithm>
#include <new>

#include "core/badsect.h"
#include "core/kxdebug.h"
#include "core/kxdisk.h"
#include "core/kxerrormgr.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "core/progress.h"
#include "core/restartflags.h"
#include "core/volbase.h"
#include "engine/enmove.h"
#include "enmove_internal.h"

namespace {

// A window is read whole before any of it is written; its size bounds the
// move's memory, not how often it flushes.
constexpr u32 MAX_BUFFER_BYTES = 16u << 20;
constexpr u32 TEXT_COPYING_DATA = 1016;
constexpr u32 TEXT_MOVING_DATA = 1022;
constexpr u16 REBOOT_OP_MOVE = 11;

u32 Direction(const partition_info_tag* target, const partition_info_tag* source, u32 mode) {
    const u64 count = source->savedCount;
    if (mode & MOVE_MODE_COPY) return MOVE_DOWN;
    if (target->startSector >= source->startSector)
        return MOVE_UP | (target->startSector < source->startSector + count ? MOVE_OVERLAP : 0);
    return MOVE_DOWN | (source->startSector < target->startSector + count ? MOVE_OVERLAP : 0);
}

// The destination read-tested before anything is written to it; what it
// lists comes back as disk sector numbers.
struct AREA {
    u32 handle;
    u32 first;  // relative to the handle's partition
    u32 count;
    u32 base;  // that partition's start
};

AREA TestArea(const partition_info_tag* target, const partition_info_tag* source, u32 dir, u32 fsFlags,
              u32 targetHandle, u32 sourceHandle) {
    const u32 count = source->savedCount;
    const u64 sourceEnd = u64{source->startSector} + count;
    const u64 targetEnd = u64{target->startSector} + count;
    if (source->fsKind == FS_UNFORMATTED) return {targetHandle, 0, 1, target->startSector};
    if (dir & MOVE_OVERLAP) {
        if (fsFlags & MOVE_UNKNOWN_FS) {
            if (dir & MOVE_DOWN)
                return {targetHandle, 0, static_cast<u32>(sourceEnd - target->startSector), target->startSector};
            return {sourceHandle, 0, static_cast<u32>(targetEnd - source->startSector), source->startSector};
        }
        if (dir & MOVE_DOWN)
            return {targetHandle, 0, source->startSector - target->startSector, target->startSector};
        return {targetHandle, static_cast<u32>(sourceEnd - target->startSector),
                static_cast<u32>(targetEnd - sourceEnd), target->startSector};
    }
    return {targetHandle, 0, count, target->startSector};
}

class MOVE_RUN {
public:
    MOVE_RUN(partition_info_tag* target, partition_info_tag* source, u32* state, u32 testFlags, u32 mode)
        : target_(target), source_(source), state_(state), testFlags_(testFlags), mode_(mode) {}
    ~MOVE_RUN() {
        if (targetHandle_ != VOL_NO_HANDLE) kxLogClose(targetHandle_);
        delete bad_;
        delete volume_;
        source_->volume = nullptr;
        delete copyScope_;
        kxFreeMemory(&buffer_);
    }
    MOVE_RUN(const MOVE_RUN&) = delete;
    MOVE_RUN& operator=(const MOVE_RUN&) = delete;

    KXRESULT Run();

private:
    KXRESULT TestDestination();
    KXRESULT AllocateBuffer();
    KXRESULT CopyWindows();
    u32 Distance() const;
    KXRESULT Pass(u32 windowStart, u32 count, bool reading, u32* after);
    bool ReachesOldExtent(u32 block, u32 run) const;
    KXRESULT Forced(KXRESULT r, u32 handle, u32 relative);
    KXRESULT EndMove();
    KXRESULT Finish();

    partition_info_tag* target_;
    partition_info_tag* source_;
    u32* state_;
    u32 testFlags_;
    u32 mode_;
    PROGRESS scope_{PROGRESS_CANCEL_ALLOWED};
    PROGRESS* copyScope_ = nullptr;
    u32 targetHandle_ = VOL_NO_HANDLE;
    VOLUME_BASE* volume_ = nullptr;
    BAD_SECT_LIST* bad_ = nullptr;
    STATE_MAP* map_ = nullptr;
    u32 fsFlags_ = 0;
    u32 dir_ = 0;
    u32 blockSize_ = 0;
    u32 blocks_ = 0;
    u32 bytesPerBlock_ = 0;
    u32 bufferBlocks_ = 0;
    u8* buffer_ = nullptr;
    u64 work_ = 0;
    u64 done_ = 0;
    // The first transfer that failed for good after the point of no return.
    KXRESULT forcedFailure_ = KX_OK;
};

KXRESULT MOVE_RUN::Run() {
    *state_ = MOVE_STATE_UNDOABLE;
    if (KXRESULT r = kxLogOpen(target_, &targetHandle_)) {
        targetHandle_ = VOL_NO_HANDLE;
        return r;
    }
    if (KXRESULT r = MountVolume(source_, &fsFlags_, &volume_)) return r;
    dir_ = Direction(target_, source_, mode_);
    if (source_->fsKind == FS_UNFORMATTED)
        work_ = 2;
    else
        work_ = 2 * u64{(fsFlags_ & MOVE_UNKNOWN_FS) ? source_->savedCount : source_->usedSectors};
    if (work_ == 0) work_ = 2;

    bad_ = new (std::nothrow) BAD_SECT_LIST;
    if (!bad_) return KX_ERR_NO_MEMORY;
    if ((testFlags_ & 1) || (fsFlags_ & MOVE_UNKNOWN_FS))
        if (KXRESULT r = TestDestination()) return r;

    if (KXRESULT r = static_cast<KXRESULT>(volume_->BeginMove(&map_, bad_, target_, &blockSize_, &blocks_))) return r;
    if (!map_ || blockSize_ == 0) return KX_ERR_BAD_ARGUMENT;
    if (blocks_ > map_->GetSize()) blocks_ = map_->GetSize();
    if (KXRESULT r = AllocateBuffer()) return r;

    copyScope_ = new (std::nothrow) PROGRESS(PROGRESS_CANCEL_ALLOWED);
    if (!copyScope_) return KX_ERR_NO_MEMORY;
    copyScope_->SetText((mode_ & MOVE_MODE_COPY) ? TEXT_COPYING_DATA : TEXT_MOVING_DATA);
    if (KXRESULT r = CopyWindows()) return r;
    KXRESULT r = Finish();
    return forcedFailure_ ? forcedFailure_ : r;
}

KXRESULT MOVE_RUN::TestDestination() {
    const AREA a = TestArea(target_, source_, dir_, fsFlags_, targetHandle_, volume_->GetHandle());
    const u32 text = (testFlags_ & 1) ? TEXT_CHECKING_BAD_SECTORS : TEXT_VERIFYING_DESTINATION;
    const u32 maxBad = (fsFlags_ & MOVE_UNKNOWN_FS) ? 1 : 0xFFFFFFFFu;
    scope_.SetRange(0, static_cast<u32>(u64{a.count} * 100 / (a.count + work_)));
    BAD_SECT_LIST found;
    KXRESULT r = static_cast<KXRESULT>(found.TestSects(a.handle, a.first, a.count, text, maxBad));
    for (u32 i = 0; i < found.GetCount(); ++i) {
        u32 sector = found[i] + a.base;
        dprintf("Bad physical sector # %ld\n", static_cast<long>(sector));
        if (KXRESULT added = static_cast<KXRESULT>(bad_->AddSectToList(sector)); added && !r) r = added;
    }
    // Only this run knows what the test found: a move cut before its end
    // finds them in its record.
    enmove::MOVE_RECORD* record = enmove::MOVE_RECORD::Current();
    if (r == KX_OK && record && !(mode_ & MOVE_MODE_COPY)) r = record->NoteBad(*bad_);
    scope_.SetRange(static_cast<u32>(u64{a.count} * 100 / (a.count + work_)), 100);
    return r;
}

KXRESULT MOVE_RUN::AllocateBuffer() {
    const u32 bytesPerSector = source_->bytesPerSector ? source_->bytesPerSector : SECTOR_SIZE;
    const u64 perBlock = u64{bytesPerSector} * blockSize_;
    if (perBlock > 0xFFFFFFFFu) return KX_ERR_NO_MEMORY;
    bytesPerBlock_ = static_cast<u32>(perBlock);
    u64 n = u64{kxQueryCoreOpt()} * 8 / 10 / bytesPerBlock_;
    const u64 most = std::max<u64>(1, MAX_BUFFER_BYTES / bytesPerBlock_);
    if (n > most) n = most;
    if (n > blocks_) n = blocks_;
    // A window no longer than the distance never writes over data of its
    // own that it has not written yet: the move carries on from any window.
    if (dir_ & MOVE_OVERLAP) {
        u64 distance = Distance() / blockSize_;
        if (n > distance) n = distance;
    }
    bufferBlocks_ = static_cast<u32>(n);
    if (bufferBlocks_ == 0) return KX_ERR_NO_MEMORY;
    const u32 bytes = bufferBlocks_ * bytesPerBlock_;
    dprintf("\nMoveVolume:  pucReadWriteBuffer size == %lu", static_cast<unsigned long>(bytes));
    return kxGetMemory(bytes, &buffer_);
}

u32 MOVE_RUN::Distance() const {
    return target_->startSector > source_->startSector ? target_->startSector - source_->startSector
                                                       : source_->startSector - target_->startSector;
}

// The record is brought up to date (the windows' data flushed, then the
// record) only before a window that writes over old data the record does not
// count as moved yet, and once at the end: a cut anywhere between leaves
// everything past the record's count at the old place, which is what the
// engine's start carries on from. A move by more than its data is one run.
KXRESULT MOVE_RUN::CopyWindows() {
    u32 previous = blocks_;
    u32 cursor = 0;
    const bool backward = (dir_ & MOVE_UP) && (dir_ & MOVE_OVERLAP);
    enmove::MOVE_RECORD* record = enmove::MOVE_RECORD::Current();
    const u32 total = source_->savedCount;
    u32 recorded = 0, moved = 0;  // sectors, from the end written first
    // The table's changes reach the disk before any window does: the new
    // place may cover the old one's table sector, which a window then
    // overwrites while the link to the new one is not yet on the disk, and
    // without a record only the marker type keeps the half-moved volume
    // from being mounted. A primary entry lies in the first sector, which no
    // window covers, and with a record every window over old data waits for
    // the record's flush, which takes the table with it: until then the
    // windows write only where the old entry has free room.
    if (!(mode_ & MOVE_MODE_COPY) && (!record || kxIsLogical(source_)))
        if (KXRESULT r = kxFlushAllDisks()) return r;
    for (;;) {
        u32 count = 0;
        u32 start = FindNextWindow(previous, dir_, map_, blocks_, bufferBlocks_, cursor, &count);
        if (count == 0) break;
        u32 after = start;
        if (KXRESULT r = Pass(start, count, true, &after)) return r;
        if (record && moved > recorded &&
            WindowNeedsRecord(map_, blocks_, blockSize_, dir_, Distance(), total, recorded, start, after)) {
            if (KXRESULT r = record->Progress(moved)) return r;
            recorded = moved;
        }
        if (KXRESULT r = Pass(start, count, false, &after)) return r;
        const u64 done = (backward ? u64{blocks_} - start : u64{after}) * blockSize_;
        moved = static_cast<u32>(std::min<u64>(done, total));
        if (backward) {
            if (start == 0) break;
            previous = start;
        } else {
            cursor = after;
        }
    }
    // What follows (the volume's rewrite, its journal, the boot sector)
    // writes anywhere in the new place: the record counts the data first,
    // through the journal's flush where the journal can take it.
    if (record && moved > recorded) record->Reached(moved);
    return KX_OK;
}

bool MOVE_RUN::ReachesOldExtent(u32 block, u32 run) const {
    if (!(dir_ & MOVE_OVERLAP)) return false;
    if (dir_ & MOVE_DOWN) return u64{target_->startSector} + u64{block + run} * blockSize_ >= source_->startSector;
    return u64{target_->startSector} + u64{block} * blockSize_ < u64{source_->startSector} + source_->savedCount;
}

// A failure after the point of no return: reported at once, the move goes
// on (it cannot be undone) and ends with that failure.
KXRESULT MOVE_RUN::Forced(KXRESULT r, u32 handle, u32 relative) {
    if (r == KX_OK) return KX_OK;
    partition_info_tag* pi = nullptr;
    u32 sector = relative;
    if (kxQueryLogPi(handle, &pi) == KX_OK) sector += pi->startSector;
    dprintf("MoveVolume: sector %lu failed (kxRet == %lu)\n", static_cast<unsigned long>(sector),
            static_cast<unsigned long>(r));
    if (G_pErrorList) G_pErrorList->LogError(static_cast<int>(r), KX_SEV_ERROR, sector, nullptr);
    if (!forcedFailure_) forcedFailure_ = r;
    return KX_OK;
}

KXRESULT MOVE_RUN::Pass(u32 windowStart, u32 count, bool reading, u32* after) {
    u32 left = count;
    u32 b = windowStart;
    u8* p = buffer_;
    while (left > 0) {
        b = map_->GetNextSet(b);
        if (b == STATE_MAP_NONE || b >= blocks_) break;
        // One request per run of used blocks, up to what the window still
        // holds: smaller ones cost the transfer a fifth over the plain copy.
        // The run's end is searched only that far, not along the whole run
        // again for every window it spans.
        u32 run = left;
        if (run > blocks_ - b) run = blocks_ - b;
        if (map_->GetSetCount(b, b + run - 1, run) < run) run = map_->GetNextClear(b) - b;
        done_ += u64{run} * blockSize_;
        int answer = copyScope_->Update(static_cast<u32>(done_ * 100 / (work_ > done_ ? work_ : done_)), 0);
        if (answer != 0 && *state_ == MOVE_STATE_UNDOABLE) return static_cast<KXRESULT>(answer);
        const u32 sector = b * blockSize_;
        const u32 sectors = run * blockSize_;
        if (reading) {
            const u32 h = volume_->GetHandle();
            if (*state_ == MOVE_STATE_UNDOABLE) {
                if (KXRESULT r = kxLogRead(h, sector, p, sectors)) return r;
            } else {
                u32 badAt = 0;
                KXRESULT f = ForceRead(h, p, sector, sectors, SECTOR_SIZE, &badAt);
                Forced(f, h, badAt);
            }
        } else {
            if (*state_ == MOVE_STATE_UNDOABLE && ReachesOldExtent(b, run)) {
                copyScope_->DisableCancel();
                *state_ = MOVE_STATE_COMMITTED;
            }
            if (*state_ == MOVE_STATE_UNDOABLE) {
                if (KXRESULT r = kxLogWrite(targetHandle_, sector, p, sectors)) return r;
            } else {
                u32 badAt = 0;
                KXRESULT f = ForceWrite(targetHandle_, p, sector, sectors, SECTOR_SIZE, &badAt);
                Forced(f, targetHandle_, badAt);
            }
        }
        p += u64{run} * bytesPerBlock_;
        b += run;
        left -= run;
    }
    *after = b;
    return KX_OK;
}

// A copy is taken back whole after a cut: only a move journals the
// volume's rewrite at its new place.
KXRESULT MOVE_RUN::EndMove() {
    enmove::MOVE_RECORD* record = enmove::MOVE_RECORD::Current();
    if (!record || (mode_ & MOVE_MODE_COPY)) return static_cast<KXRESULT>(volume_->EndMove(bad_));
    // A FAT volume's rewrite writes nothing until its journal: the others
    // may write through captures of their own.
    if (source_->fsKind != FS_FAT && source_->fsKind != FS_FAT32)
        if (KXRESULT r = record->Settle()) return r;
    KXRESULT r = enmove::EndMoveThroughJournal(record, volume_, target_, bad_, map_, blocks_, blockSize_);
    if (KXRESULT s = record->Settle(); r == KX_OK) r = s;
    return r;
}

KXRESULT MOVE_RUN::Finish() {
    volume_->SetPi(target_);
    if (KXRESULT r = EndMove()) return r;
    const u32 count = target_->sectorCount;
    target_->sectorCount = target_->savedCount;
    KXRESULT r = static_cast<KXRESULT>(volume_->UpdateHiddenSects());
    target_->sectorCount = count;
    if (r) return r;
    *state_ = MOVE_STATE_COMMITTED;
    copyScope_->Done();
    kxSeeIfRebootNeededAndSetFlag(REBOOT_OP_MOVE, source_);
    return KX_OK;
}

}  // namespace

KXRESULT MoveVolume(partition_info_tag* target, partition_info_tag* source, u32* state, u32 testFlags, u32 mode) {
    if (!target || !source || !state) return KX_ERR_BAD_ARGUMENT;
    MOVE_RUN run(target, source, state, testFlags, mode);
    return run.Run();
}
