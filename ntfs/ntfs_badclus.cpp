// $BadClus's $Bad: a stream as long as the volume whose runs with clusters
// are the bad clusters, each at the VCN equal to its LCN; all other
// clusters are runs without clusters.
#include <new>

#include "core/kxdebug.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"

namespace {

// Four UTF-16 units without a terminator; the length 4 is passed beside it when the stream is
// opened.
constexpr char16_t kBad[4] = {u'$', u'B', u'a', u'd'};
// A $Bad claiming more is taken as damaged: its list of sectors would be
// as large as the volume.
constexpr u64 kMaxBadSectors = 1u << 20;

}  // namespace

int NTFS_VOLUME::OpenBad(NTFS_FRS** frs, NTFS_ATTRIBUTE** attr) {
    if (!(state & NV_INIT)) return NTFS_NOT_INIT;
    int r = OpenFrsAndAttribute(FRS_BADCLUS, AT_DATA, 4, kBad, frs, attr);
    // The callers walk or rebuild runs, which a resident stream does not have, so both objects are
    // closed again and the form is reported.
    if (r == KX_OK && !(*attr)->IsNonResident()) {
        CloseFrsAndAttribute(frs, attr);
        return NTFS_MUST_BE_NONRESIDENT;
    }
    return r;
}

int NTFS_VOLUME::CountBadClusters(u64* count) {
    *count = 0;
    NTFS_FRS* frs = nullptr;
    NTFS_ATTRIBUTE* bad = nullptr;
    if (int r = OpenBad(&frs, &bad)) return r;
    // Only runs with clusters are bad; the rest fill the gaps, so adding every length would give
    // the size of the volume.
    for (const RUN_TAG* run = bad->runs; run; run = run->next)
        if (ntfsRunHasClusters(run)) *count += run->length;
    return CloseFrsAndAttribute(&frs, &bad);
}

// Appends runs from VCN start up to length, given sectors in rising order and an empty run list.
// With 8 sectors per cluster and length 100, sectors 80, 83 and 400 mean clusters 10, 10 and 50:
// 10 sparse, 1 bad, 39 sparse, 1 bad, 49 sparse. A null list gives one sparse run.
int NTFS_VOLUME::AddBadClusters(NTFS_ATTRIBUTE* bad, u32 start, u32 length, BAD_SECT_LIST* sorted) {
    u32 pos = start;
    for (u32 i = 0; sorted && i < sorted->GetCount(); ++i) {
        u32 d = (*sorted)[i] / sectorsPerCluster;
        // Below what is described already (a cluster listed twice too), or
        // past the stream's end.
        if (d < pos || d >= length) continue;
        // The gap is filled first, so that the bad cluster lands at the VCN equal to its LCN.
        if (d > pos)
            if (int r = bad->AddRun(NTFS_SLCN_SPARSE, d - pos)) return r;
        if (int r = bad->AddRun(d, 1)) return r;
        bad->SetAttrRunsDirty();
        pos = d + 1;
    }
    if (pos < length)
        if (int r = bad->AddRun(NTFS_SLCN_SPARSE, length - pos)) return r;
    u64 total = 0;
    for (const RUN_TAG* run = bad->runs; run; run = run->next) total += run->length;
    // The lengths of all runs are added, so runs left over from before the call would also make
    // this test fail.
    if (total != u64{length} - start) {
        dprintf("NTFS_VOLUME::AddBadClusters: size of $BAD in error\n");
        return NTFS_TOO_MANY_BAD;
    }
    return KX_OK;
}

// The stream is rebuilt as a whole: sectors from the caller and those already recorded are
// collected in one list, and only then are the old runs dropped. A null list just rebuilds what is
// recorded.
int NTFS_VOLUME::AddBadSectors(BAD_SECT_LIST* list) {
    NTFS_FRS* frs = nullptr;
    NTFS_ATTRIBUTE* bad = nullptr;
    if (int r = OpenBad(&frs, &bad)) return r;
    BAD_SECT_LIST* work = new (std::nothrow) BAD_SECT_LIST;
    int r = work ? KX_OK : KX_ERR_NO_MEMORY;
    if (r == KX_OK && list) r = work->MergeBadSects(list);
    u64 held = 0;
    for (const RUN_TAG* run = bad->runs; r == KX_OK && run; run = run->next) {
        if (!ntfsRunHasClusters(run)) continue;
        // Counted in 64 bits and tested before the range is added, so an excessive run is refused
        // before it fills memory. With 8 sectors per cluster the limit is 131072 clusters.
        held += u64{run->length} * sectorsPerCluster;
        if (u64{run->lcn} + run->length > totalClusters || held > kMaxBadSectors) r = NTFS_TOO_MANY_BAD;
        else r = work->AddRange(run->lcn * sectorsPerCluster, run->length * sectorsPerCluster);
    }
    if (r == KX_OK) {
        // AddBadClusters skips whatever lies below its current position, so an unsorted list would
        // lose entries.
        work->SortBadSects();
        ntfsDestroyList(&bad->runs);
        // The stream keeps its length, taken from the allocated size, while its runs are replaced.
        r = AddBadClusters(bad, 0, static_cast<u32>(bad->GetAllocatedLength() / bytesPerCluster), work);
    }
    if (r == KX_OK) r = frs->Write();
    delete work;
    int c = CloseFrsAndAttribute(&frs, &bad);
    return r ? r : c;
}

int NTFS_VOLUME::ClearBadSectors() {
    NTFS_FRS* frs = nullptr;
    NTFS_ATTRIBUTE* bad = nullptr;
    if (int r = OpenBad(&frs, &bad)) return r;
    ntfsDestroyList(&bad->runs);
    // One run without clusters over the full allocated size keeps the stream's length while naming
    // no cluster as bad.
    int r = bad->AddRun(NTFS_SLCN_SPARSE, static_cast<u32>(bad->GetAllocatedLength() / bytesPerCluster));
    if (r == KX_OK) r = frs->Write();
    int c = CloseFrsAndAttribute(&frs, &bad);
    return r ? r : c;
}

// Bad clusters count as free for a move: nothing of them is copied.
int NTFS_VOLUME::GenerateBitmap(STATE_MAP** map, u32* blockSize, u32* blocks, u32, u32* count) {
    if (!(state & NV_INIT) || !volumeBitmap) return NTFS_NOT_INIT;
    NTFS_FRS* frs = nullptr;
    NTFS_ATTRIBUTE* bad = nullptr;
    if (int r = OpenBad(&frs, &bad)) return r;
    for (const RUN_TAG* run = bad->runs; run; run = run->next)
        if (ntfsRunHasClusters(run) && u64{run->lcn} + run->length <= volumeBitmap->GetSize())
            volumeBitmap->ClearRange(run->lcn, run->length);
    if (int r = CloseFrsAndAttribute(&frs, &bad)) return r;
    *map = volumeBitmap;
    *blockSize = sectorsPerCluster;
    *blocks = static_cast<u32>(totalClusters);
    // Taken from the partition's sectors, not from totalClusters, so it can differ from *blocks.
    if (count) *count = partition->sectorCount / sectorsPerCluster;
    return KX_OK;
}

int NTFS_VOLUME::GetBadSectorList(BAD_SECT_LIST**) { return KX_OK; }
