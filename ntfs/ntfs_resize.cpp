// The resize of an NTFS volume. Every structure sized by the volume
// follows it: $Bitmap (in place, cut, or moved), $Bad (as long as the
// volume), $Boot (holding the middle boot copy where the volume has one),
// the partition entry, both boot sectors and the mirror. Everything it
// writes over the old volume goes through the switch's journal; a resize
// that fails on the way leaves the old volume as it was.
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "core/badsect.h"
#include "core/kxdebug.h"
#include "core/kxerrormgr.h"
#include "core/kxhandle.h"
#include "core/kxpartedit.h"
#include "core/legalops.h"
#include "core/progress.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_resize.h"
#include "ntfs/ntfs_volume.h"
#include "ntfs_resize_switch.h"

namespace {

constexpr const char* kWho = "NTFS Resize";
constexpr u32 UIS_READING = 1051, UIS_CLEARING = 1015, UIS_CHANGING = 1007, UIS_WRITING = 1053,
              UIS_CHECKING_BAD = 1008;
constexpr u32 kMinFreeAfterShrink = 256;
constexpr char16_t kBad[4] = {u'$', u'B', u'a', u'd'};

enum class Placement { None, Extend, Truncate, Relocate };

int Step(const char* tag, int r) {
    if (r) dprintf("%s: [%s] error %d\n", kWho, tag, r);
    return r;
}

class Resizer {
public:
    Resizer(partition_info_tag* pi, u32 newSectors, u32 flags) : pi_(pi), newSectors_(newSectors), flags_(flags) {}
    ~Resizer() { Close(); }

    int Run();

private:
    int Prepare();
    int PlanBitmap();
    int TestAdded();
    int Grow();
    int ExtendBad();
    int Shrink();
    int PlaceBitmap(u32 bits, bool failed);
    int MoveMiddleCopy(const char* cut, const char* add, const char* write);
    int BootAndMirror();
    int Close();

    u32 Clusters(u32 sectors) const { return BootCount(sectors) / spc_; }
    // The count written to the boot sectors: the last sector is kept for
    // the end copy unless the volume keeps its copy at the middle alone.
    u32 BootCount(u32 sectors) const { return keepEnd_ ? sectors - 1 : sectors; }
    u32 Centre(u32 sectors) const { return (sectors / spc_) / 2; }

    partition_info_tag* pi_;
    u32 newSectors_;
    u32 flags_;
    NTFS_VOLUME* vol_ = nullptr;
    NTFS_FRS* bitmapFrs_ = nullptr;
    NTFS_ATTRIBUTE* bitmap_ = nullptr;
    NTFS_FRS* badFrs_ = nullptr;
    NTFS_ATTRIBUTE* bad_ = nullptr;
    BAD_SECT_LIST* tested_ = nullptr;
    u8 boot_[SECTOR_SIZE] = {};
    u8 backup_[SECTOR_SIZE] = {};

    u32 spc_ = 0, bpc_ = 0;
    u32 oldSectors_ = 0;
    u32 oldClusters_ = 0, newClusters_ = 0;
    u32 oldBits_ = 0, newBits_ = 0;
    u32 oldBitmapClusters_ = 0, newBitmapClusters_ = 0;
    bool middle_ = false, keepEnd_ = true;
    // What the steps so far changed: the boot sectors follow them.
    bool partitionGrown_ = false, sizeChanged_ = false, middleMoved_ = false;
    Placement placement_ = Placement::None;
    u32 targetLcn_ = 0, targetLength_ = 0;
    std::vector<bool> freeAtStart_;
    u32 oldFree_ = 0;
    NTFS_RESIZE_SWITCH switch_;
};

int Resizer::Run() {
    PROGRESS root(PROGRESS_CANCEL_ALLOWED);
    root.Update(0, 0);
    if (G_pErrorList) G_pErrorList->SetupErrorList(100, 1, KX_SEV_ERROR);
    if (!(pi_->flags & OP_RESIZE)) return NTFS_RESIZE_REFUSED;
    root.SetRange(0, 35);
    int r = Prepare();
    if (r || newClusters_ == oldClusters_) return r;
    const bool growing = newClusters_ > oldClusters_;
    if (growing && (flags_ & NTFS_RESIZE_TEST_ADDED)) {
        root.SetRange(35, 45);
        if ((r = TestAdded())) return r;
    }
    root.DisableCancel();
    root.SetRange(45, 65);
    oldFree_ = pi_->freeSectors;
    switch_.Begin(pi_, std::move(freeAtStart_), spc_);
    r = growing ? Grow() : Shrink();
    if (!growing || partitionGrown_) {
        root.SetRange(65, 70);
        int b = BootAndMirror();
        if (!r) r = b;
    }
    int c = Close();
    if (!r) r = c;
    // The entry kept its size so far: the switch gives it the new one.
    pi_->sectorCount = oldSectors_;
    if (r == KX_OK) {
        r = Step(growing ? "LSETP01" : "SSETP01", static_cast<int>(switch_.Commit(newSectors_)));
    } else {
        switch_.Abandon();
        pi_->freeSectors = oldFree_;
    }
    root.EnableCancel();
    if (r == KX_OK) r = root.Done();
    if (r == KX_OK && G_pErrorList) r = G_pErrorList->SetupErrorList(100, 1, KX_SEV_ERROR);
    return r;
}

int Resizer::Prepare() {
    PROGRESS reading(PROGRESS_CANCEL_ALLOWED);
    reading.SetText(UIS_READING);
    oldSectors_ = pi_->sectorCount;
    pi_->savedCount = newSectors_;
    dprintf("%s: Resizing from %lu to %lu sectors\n", kWho, static_cast<unsigned long>(oldSectors_),
            static_cast<unsigned long>(newSectors_));
    vol_ = new NTFS_VOLUME(pi_);  // null when out of memory
    if (!vol_) return Step("INIT101", NTFS_NO_MEMORY_NO_CHANGE);
    if (int r = Step("INIT102", vol_->Init(0, 0, 1))) return r;
    if (int r = reading.Update(20, 0)) return r;
    // The open found the copies, the middle one only where $Boot holds it.
    dprintf("%s: Checking for backup Boot record at center of partition\n", kWho);
    middle_ = vol_->middleBackup != 0;
    keepEnd_ = vol_->endBackup != 0 || !middle_;
    if (int r = reading.Update(40, 0)) return r;

    spc_ = vol_->sectorsPerCluster;
    bpc_ = vol_->bytesPerCluster;
    oldClusters_ = static_cast<u32>(vol_->totalClusters);
    if (newSectors_ < 2 * spc_ + 1) return KX_ERR_BAD_ARGUMENT;
    // The bitmap as the disk has it: the clusters the switch may write at once.
    freeAtStart_.assign(oldClusters_, false);
    for (u32 c = 0; c < oldClusters_; ++c) freeAtStart_[c] = vol_->volumeBitmap->IsClear(c);
    newClusters_ = Clusters(newSectors_);
    if (newClusters_ == oldClusters_) return KX_OK;
    oldBits_ = ntfsRound64(oldClusters_);
    newBits_ = ntfsRound64(newClusters_);
    oldBitmapClusters_ = vol_->SizeInClusts(oldBits_ / 8);
    newBitmapClusters_ = vol_->SizeInClusts(newBits_ / 8);

    if (int r = Step("IBITM01", vol_->Init(newClusters_, 0, 1))) return r;
    if (int r = Step("IBITM02", vol_->OpenFrsAndAttribute(FRS_BITMAP, AT_DATA, 0, nullptr, &bitmapFrs_, &bitmap_)))
        return r;
    if (int r = PlanBitmap()) return r;
    if (int r = Step("IBOOT01", static_cast<int>(kxLogRead(vol_->GetHandle(), 0, boot_, 1)))) return r;
    if (int r = reading.Update(80, 0)) return r;
    const u32 backupAt = keepEnd_ ? oldSectors_ - 1 : oldSectors_ / 2;
    if (int r = Step("IBOOT02", static_cast<int>(kxLogRead(vol_->GetHandle(), backupAt, backup_, 1)))) return r;
    if (int r = reading.Update(90, 0)) return r;
    if (int r = Step("IBADC01", vol_->OpenFrsAndAttribute(FRS_BADCLUS, AT_DATA, 4, kBad, &badFrs_, &bad_))) return r;
    if (!bad_->IsNonResident()) return Step("IBADC01", NTFS_MUST_BE_NONRESIDENT);
    return reading.Done();
}

int Resizer::PlanBitmap() {
    STATE_MAP* map = vol_->volumeBitmap;
    const u32 centre = Centre(newSectors_);
    u32 lcn = 0, length = 0;
    if (int r = bitmap_->GetRun(0, &lcn, nullptr, nullptr, &length, nullptr))
        return Step(newClusters_ < oldClusters_ ? "IBITM04" : "IBITM05", r);
    if (!ntfsRunHasClusters(bitmap_->runs)) return Step("IBITM04", NTFS_MUST_BE_NONRESIDENT);
    auto touches = [&](u64 start, u64 count) {
        return vol_->IsForbiddenRegion(static_cast<u32>(start), static_cast<u32>(start + count)) != nullptr;
    };
    if (newClusters_ < oldClusters_) {
        const u32 removed = oldClusters_ - newClusters_;
        const u32 free = pi_->freeSectors / spc_;
        if (free < removed || free - removed < kMinFreeAfterShrink) return Step("IBITM03", NTFS_SHRINK_NO_ROOM);
        vol_->AddForbiddenRegion(newClusters_, removed);
        if (middle_) vol_->AddForbiddenRegion(centre, 1);
        if (touches(lcn, newBitmapClusters_) || u64{lcn} + newBitmapClusters_ > newClusters_)
            placement_ = Placement::Relocate;
        else if (newBitmapClusters_ < oldBitmapClusters_)
            placement_ = Placement::Truncate;
    } else {
        map->ClearRange(oldClusters_, newClusters_ - oldClusters_);
        if (newBits_ > newClusters_) map->SetRange(newClusters_, newBits_ - newClusters_);
        vol_->state |= NV_BITMAP_CHANGED;
        if (middle_) vol_->AddForbiddenRegion(centre, 1);
        if (touches(lcn, newBitmapClusters_)) {
            placement_ = Placement::Relocate;
        } else if (newBitmapClusters_ > oldBitmapClusters_) {
            const u32 from = lcn + oldBitmapClusters_, to = lcn + newBitmapClusters_;
            const u32 nextUsed = map->GetNextSet(from);
            if (length < oldBitmapClusters_ || to > newClusters_ || nextUsed < to) {
                placement_ = Placement::Relocate;
            } else {
                placement_ = Placement::Extend;
                targetLcn_ = from;
                targetLength_ = newBitmapClusters_ - oldBitmapClusters_;
                vol_->AddForbiddenRegion(targetLcn_, targetLength_);
            }
        }
    }
    if (placement_ != Placement::Relocate) return KX_OK;
    RUN_TAG* found = nullptr;
    targetLength_ = newBitmapClusters_;
    if (vol_->FindFreeClusts(newBitmapClusters_, nullptr, 1, &found) == KX_OK && found) {
        targetLcn_ = found->lcn;
    } else {
        if (centre < newBitmapClusters_ + 32) return Step("IBITM06", NTFS_NO_CONTIGUOUS);
        targetLcn_ = centre - newBitmapClusters_;
    }
    ntfsDestroyList(&found);
    vol_->AddForbiddenRegion(targetLcn_, targetLength_);
    return KX_OK;
}

int Resizer::TestAdded() {
    tested_ = new (std::nothrow) BAD_SECT_LIST;
    if (!tested_) return Step("IBADC01", NTFS_NO_MEMORY_NO_CHANGE);
    const u32 old = pi_->sectorCount;
    // The added sectors are read through the partition's handle.
    pi_->sectorCount = newSectors_;
    int r = tested_->TestSects(vol_->GetHandle(), oldSectors_, newSectors_ - oldSectors_, UIS_CHECKING_BAD, 0xFFFFFFFFu);
    pi_->sectorCount = old;
    if (r == KX_OK) tested_->SortBadSects();
    return Step("IBADC02", r);
}

// The middle copy to the new middle: $Boot cut back to its own clusters,
// then the new centre cluster appended.
int Resizer::MoveMiddleCopy(const char* cut, const char* add, const char* write) {
    if (!middle_) return KX_OK;
    NTFS_FRS* frs = nullptr;
    NTFS_ATTRIBUTE* boot = nullptr;
    int r = Step("OBOOT101", vol_->OpenFrsAndAttribute(FRS_BOOT, AT_DATA, 0, nullptr, &frs, &boot));
    const u64 bootSize = bpc_ > 8192 ? bpc_ : 8192;
    if (r == KX_OK && boot->GetDataSize() > bootSize) {
        r = Step(cut, boot->TruncateNonresident(static_cast<u32>(bootSize / bpc_)));
        if (r == KX_OK) r = Step(cut, boot->SetAttributeSize(bootSize, bootSize, bootSize, 1, 0));
    }
    if (r == KX_OK) r = Step(add, boot->AddRun(Centre(newSectors_), 1));
    if (r == KX_OK) r = Step(add, boot->SetAttributeSize(bootSize + bpc_, bootSize + bpc_, bootSize + bpc_, 1, 0));
    if (r == KX_OK) r = Step(write, frs->Write());
    int c = vol_->CloseFrsAndAttribute(&frs, &boot);
    if (r == KX_OK && c == KX_OK) middleMoved_ = true;
    return r ? r : c;
}

// $Bad as long as the grown volume: its bad clusters and those the test
// found, each at its own VCN, runs without clusters between them.
int Resizer::ExtendBad() {
    BAD_SECT_LIST all;
    int r = tested_ ? all.MergeBadSects(tested_) : KX_OK;
    for (const RUN_TAG* run = bad_->runs; r == KX_OK && run; run = run->next) {
        if (!ntfsRunHasClusters(run)) continue;
        if (u64{run->lcn} + run->length > oldClusters_) return Step("LBADC02", NTFS_TOO_MANY_BAD);
        r = all.AddRange(run->lcn * spc_, run->length * spc_);
    }
    if (r) return Step("LBADC02", r);
    all.SortBadSects();
    ntfsDestroyList(&bad_->runs);
    return Step("LBADC05", vol_->AddBadClusters(bad_, 0, newClusters_, &all));
}

int Resizer::Grow() {
    PROGRESS changes(PROGRESS_CANCEL_FORBIDDEN);
    changes.SetText(UIS_CHANGING);
    // The writes reach the added part at once (nothing names it yet); the
    // entry itself grows at the switch.
    partitionGrown_ = true;
    pi_->sectorCount = newSectors_;
    pi_->freeSectors += newSectors_ - oldSectors_;
    changes.Update(30, 0);

    int r = ExtendBad();
    delete tested_;
    tested_ = nullptr;
    // The stream is as long as the volume, its allocation too.
    const u64 badBytes = u64{newClusters_} * bpc_;
    if (r == KX_OK) r = Step("LBADC07", bad_->SetAttributeSize(badBytes, badBytes, 0, 1, 0));
    if (r == KX_OK) r = Step("LBADC08", badFrs_->Write());
    changes.Update(60, 0);
    if (r == KX_OK) r = Step("LMOVE01", ntsizeVacate(vol_, &changes, 60, 80));
    changes.Update(81, 0);
    if (r == KX_OK) r = MoveMiddleCopy("CBOOT01", "LBOOT01", "LBOOT03");
    changes.Update(90, 0);
    // The bitmap is placed even after a failed step: the switch drops
    // what a failed grow wrote, so only a whole one reaches the disk.
    int b = PlaceBitmap(newBits_, false);
    if (b == KX_OK) sizeChanged_ = true;
    return r ? r : b;
}

int Resizer::Shrink() {
    PROGRESS changes(PROGRESS_CANCEL_FORBIDDEN);
    changes.SetText(UIS_CLEARING);
    STATE_MAP* map = vol_->volumeBitmap;
    // Bad clusters of the part cut off go with it: nothing moves them, and
    // $Bad loses them only once everything else has moved.
    std::vector<std::pair<u32, u32>> cutBad;
    for (const RUN_TAG* run = bad_->runs; run; run = run->next) {
        if (!ntfsRunHasClusters(run)) continue;
        const u64 from = run->lcn > newClusters_ ? run->lcn : newClusters_, to = u64{run->lcn} + run->length;
        if (from >= to || to > map->GetSize()) continue;
        map->ClearRange(static_cast<u32>(from), static_cast<u32>(to - from));
        cutBad.emplace_back(static_cast<u32>(from), static_cast<u32>(to - from));
    }
    changes.Update(40, 0);
    int r = Step("SCLR101", ntsizeVacate(vol_, &changes, 40, 80));
    changes.Update(81, 0);
    if (r == KX_OK) r = MoveMiddleCopy("CBOOT01", "SBOOT01", "SBOOT03");
    const u32 covered = static_cast<u32>(bad_->GetAllocatedLength() / bpc_);
    if (r == KX_OK && covered > newClusters_) {
        r = Step("SBADC01", bad_->TruncateNonresident(newClusters_));
        const u64 bytes = u64{newClusters_} * bpc_;
        if (r == KX_OK) r = Step("SBADC02", bad_->SetAttributeSize(bytes, bytes, 0, 1, 0));
        if (r == KX_OK) r = Step("SBADC03", badFrs_->Write());
    }
    const bool failed = r != KX_OK;
    if (failed) {
        for (auto [from, count] : cutBad) map->SetRange(from, count);
    }
    if (failed && bad_->GetAllocatedLength() / bpc_ < covered) {
        // The cut of $Bad itself failed: it covers the old volume again,
        // with the bad clusters it had there.
        u32 pos = static_cast<u32>(bad_->GetAllocatedLength() / bpc_);
        int e = KX_OK;
        for (auto [from, count] : cutBad) {
            if (from > pos && e == KX_OK) e = bad_->AddRun(NTFS_SLCN_SPARSE, from - pos);
            if (e == KX_OK) e = bad_->AddRun(from, count);
            pos = from + count;
        }
        if (e == KX_OK && pos < covered) e = bad_->AddRun(NTFS_SLCN_SPARSE, covered - pos);
        e = Step("SBADC01", e);
        const u64 bytes = u64{covered} * bpc_;
        if (e == KX_OK) e = Step("SBADC02", bad_->SetAttributeSize(bytes, bytes, 0, 1, 0));
        if (e == KX_OK) e = Step("SBADC03", badFrs_->Write());
    }
    changes.Update(85, 0);
    if (!failed && newBits_ > newClusters_) map->SetRange(newClusters_, newBits_ - newClusters_);
    int b = PlaceBitmap(failed ? oldBits_ : newBits_, failed);
    if (!r) r = b;
    changes.Update(90, 0);
    // The entry shrinks at the switch.
    if (r == KX_OK) pi_->sectorCount = newSectors_, sizeChanged_ = true;
    return r;
}

// The bitmap's runs change only here, after the clusters it gets were
// emptied: a failed shrink keeps the bitmap where and as large as it was.
int Resizer::PlaceBitmap(u32 bits, bool failed) {
    const bool growing = newClusters_ > oldClusters_;
    const char* cut = growing ? "CBITM01" : "CBITM04";
    const char* add = growing ? "LBITM01" : "SBITM01";
    const char* size = growing ? "LBITM02" : "SBITM02";
    const char* data = growing ? "LBITM03" : "SBITM03";
    const char* write = growing ? "LBITM04" : "SBITM04";
    int r = KX_OK;
    // A target the moves could not empty would put the bitmap over data.
    const bool target = placement_ == Placement::Relocate || placement_ == Placement::Extend;
    if (!failed && target && vol_->volumeBitmap->GetSetCount(targetLcn_, targetLcn_ + targetLength_ - 1, 1))
        return Step(add, NTFS_FORBIDDEN_NOT_EMPTY);
    if (!failed) {
        switch (placement_) {
        case Placement::None: break;
        case Placement::Truncate: r = Step("CBITM01", bitmap_->TruncateNonresident(newBitmapClusters_)); break;
        case Placement::Relocate:
            r = Step(cut, bitmap_->TruncateNonresident(0));
            if (r == KX_OK) r = Step(add, bitmap_->AddRun(targetLcn_, targetLength_));
            break;
        case Placement::Extend: r = Step(add, bitmap_->AddRun(targetLcn_, targetLength_)); break;
        }
    }
    u64 allocated = 0;
    for (const RUN_TAG* run = bitmap_->runs; run; run = run->next) allocated += run->length;
    allocated *= bpc_;
    if (allocated < bits / 8) r = r ? r : Step(size, NTFS_TOO_FEW_CLUSTERS);
    if (r == KX_OK) r = Step(size, bitmap_->SetAttributeSize(bits / 8, allocated, bits / 8, 1, 0));
    if (r == KX_OK) r = Step(data, bitmap_->WriteData(0, vol_->volumeBitmap->GetBits(), bits / 8));
    if (r == KX_OK) r = Step(write, bitmapFrs_->Write());
    return r;
}

int Resizer::BootAndMirror() {
    PROGRESS writing(PROGRESS_CANCEL_FORBIDDEN);
    writing.SetText(UIS_WRITING);
    // A resize that failed keeps the old size and its copies where they were.
    const u32 sectors = sizeChanged_ ? newSectors_ : oldSectors_;
    const u32 middleAt = (middleMoved_ ? newSectors_ : oldSectors_) / 2;
    NTFS_FRS* frs = nullptr;
    NTFS_ATTRIBUTE* mft = nullptr;
    int r = Step("BOOT101", vol_->OpenFrsAndAttribute(FRS_MFT, AT_DATA, 0, nullptr, &frs, &mft));
    if (r == KX_OK) r = Step("BOOT102", frs->Write());
    u32 mftLcn = 0, mirrorLcn = 0;
    if (r == KX_OK) r = Step("BOOT103", mft->GetRun(0, &mftLcn, nullptr, nullptr, nullptr, nullptr));
    int c = vol_->CloseFrsAndAttribute(&frs, &mft);
    if (r == KX_OK) r = Step("BOOT104", c);
    NTFS_ATTRIBUTE* mirror = nullptr;
    if (r == KX_OK) r = Step("BOOT105", vol_->OpenFrsAndAttribute(FRS_MFTMIRR, AT_DATA, 0, nullptr, &frs, &mirror));
    if (r == KX_OK) r = Step("BOOT104", mirror->GetRun(0, &mirrorLcn, nullptr, nullptr, nullptr, nullptr));
    c = vol_->CloseFrsAndAttribute(&frs, &mirror);
    if (r == KX_OK) r = Step("BOOT104", c);
    if (r) return r;
    const u32 h = vol_->GetHandle();
    for (u8* b : {boot_, backup_}) {
        ntfsPutLe64(b + BS_TOTAL, BootCount(sectors));
        ntfsPutLe64(b + BS_MFT, mftLcn);
        ntfsPutLe64(b + BS_MFTMIRR, mirrorLcn);
    }
    if ((r = Step("BOOT106", static_cast<int>(kxLogWrite(h, 0, boot_, 1))))) return r;
    if (keepEnd_ && (r = Step("BOOT201", static_cast<int>(kxLogWrite(h, sectors - 1, backup_, 1))))) return r;
    if (middle_ && (r = Step("BOOT201", static_cast<int>(kxLogWrite(h, middleAt, backup_, 1))))) return r;
    writing.Update(75, 0);
    return Step("RMIRR03", vol_->WriteMftMirror());
}

int Resizer::Close() {
    int r = KX_OK;
    if (vol_) {
        if (bitmap_) r = vol_->CloseFrsAndAttribute(&bitmapFrs_, &bitmap_);
        if (bad_) {
            int c = vol_->CloseFrsAndAttribute(&badFrs_, &bad_);
            if (!r) r = c;
        }
    }
    delete tested_;
    tested_ = nullptr;
    delete vol_;
    vol_ = nullptr;
    return r;
}

}  // namespace

int ntfsResize(partition_info_tag* pi, u32 newSectors, u32 flags) {
    if (!pi || !pi->disk) return KX_ERR_BAD_ARGUMENT;
    Resizer resizer(pi, newSectors, flags);
    return resizer.Run();
}
