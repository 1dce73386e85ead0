// Run lists of non-resident attributes: decoded from the mapping pairs of
// every extent (bounded by each header), searched, grown and cut.
#include <cstring>

#include "core/kxle.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"

// One extent's pairs, appended to the list; every pair must end inside the
// header, with sizes of at most 8 bytes, a positive length and clusters
// on the volume.
int NTFS_ATTRIBUTE::DecodeExtent(const u8* h, u64 expectVcn, RUN_TAG** append, u64* nextVcn) {
    NTFS_VOLUME* vol = Vol();
    u64 vcn = ntfsGetLe64(h + AH_LOWEST_VCN);
    // Extents must join without gap or overlap, so an extent has to start at exactly the VCN where
    // the previous one ended.
    if (vcn != expectVcn) return NTFS_BAD_ATTR_POS;
    u32 length = kxGetLe32(h + AH_LENGTH);
    const u8* p = h + kxGetLe16(h + AH_PAIRS_OFFSET);
    const u8* end = h + length;
    s64 lcn = 0;
    // The larger of the two limits applies, so runs are accepted up to whichever end lies further
    // out.
    u64 limit = vol->clusterLimit > vol->totalClusters ? vol->clusterLimit : vol->totalClusters;
    while (p < end && *p) {
        const u8* next = nullptr;
        u64 count = 0;
        u32 offsetSize = 0;
        u64 delta = ntfsGetMappingPair(p, end, &next, &count, &offsetSize);
        // The count is later stored in 32 bits, so a larger one is refused here instead of being
        // cut off.
        if (!next || static_cast<s64>(count) <= 0 || count > 0xFFFFFFFFull) return NTFS_RUNS_TOO_LONG;
        u32 slcn = NTFS_SLCN_SPARSE;
        if (offsetSize) {
            // Offsets are signed and relative to the previous run that had one, and a sparse run
            // leaves lcn alone. Offsets +100, none, -20 give runs at LCN 100, sparse, and LCN 80.
            lcn += static_cast<s64>(delta);
            if (lcn == -1) slcn = NTFS_SLCN_NONE;
            else if (lcn < 0) return NTFS_CLUSTER_BEYOND_END;
            else if (static_cast<u64>(lcn) + count > limit) return NTFS_CLUSTER_BEYOND_END;
            else slcn = static_cast<u32>(lcn);
        }
        if (vcn + count < vcn) return NTFS_RUNS_TOO_LONG;
        if (int r = InsertRun(append, nullptr, slcn, static_cast<u32>(count), RUN_POS_END)) return r;
        vcn += count;
        p = next;
    }
    // The pairs must finish with a zero byte inside the header; reaching the end without one means
    // the list was cut short.
    if (p >= end) return NTFS_RUNS_TOO_LONG;
    *nextVcn = vcn;
    return KX_OK;
}

// Rebuilds the list from nothing: the extent in the main header first, then the later ones until
// the allocated size is covered. On an error no partial list is left. Without a loaded attribute
// list the first extent is accepted as it is, even when it covers less.
int NTFS_ATTRIBUTE::BuildRunList() {
    ntfsDestroyList(&runs);
    NTFS_VOLUME* vol = Vol();
    u64 clusters = vol->SizeInClusts(ntfsGetLe64(header + AH_ALLOCATED));
    u64 vcn = 0;
    int r = DecodeExtent(header, 0, &runs, &vcn);
    // Later extents through the attribute list, each starting where the last ended.
    for (u32 guard = 0; r == KX_OK && vcn < clusters && (frs->flags & NF_LIST_LOADED); ++guard) {
        // An extent without runs decodes successfully but leaves vcn where it was, so the same
        // entry would be found again; the bound ends such a loop.
        if (guard > 4096) {
            r = NTFS_RUNS_TOO_LONG;
            break;
        }
        u8* entry = nullptr;
        r = frs->FindAttrListEntry(Type(), static_cast<int>(ntfsAttrNameLength(header)), ntfsAttrName(header), -1,
                                   vcn, &entry);
        if (r) break;
        // The entry found may begin at another VCN than the one asked for, which means that no
        // extent continues the list at this point.
        if (ntfsGetLe64(entry + AL_LOWEST_VCN) != vcn) {
            r = NTFS_TOO_FEW_CLUSTERS;
            break;
        }
        u8* img = nullptr;
        u8* h = nullptr;
        // An extent in this record is taken from the image in memory, which may hold changes not
        // yet written. img then stays null and the delete below does nothing.
        if (static_cast<u32>(ntfsGetLe64(entry + AL_SEGMENT)) == frs->number) r = frs->FindExtAttrHdr(frs->Image(), entry, &h);
        else r = LoadExtension(entry, &img, &h);
        if (r == KX_OK) r = h[AH_NONRESIDENT] ? DecodeExtent(h, vcn, &runs, &vcn) : NTFS_ATTR_FORM;
        // The buffer can go after each extent, because the decoded runs are nodes of their own and
        // do not point into it.
        delete[] img;
    }
    if (r) ntfsDestroyList(&runs);
    return r;
}

// Walks the runs while adding up their lengths, since a run stores no VCN. With 10 clusters at LCN
// 100 and then 5 sparse ones, VCN 4 gives lcnAtVcn 104 and left 6, and VCN 12 gives left 3 with
// offsetSize 0.
int NTFS_ATTRIBUTE::FindRun(u64 vcn, NTFS_RUN_INFO* info) {
    if (!(flags & NA_OPEN)) return NTFS_NOT_INIT;
    if (!header[AH_NONRESIDENT]) return NTFS_MUST_BE_NONRESIDENT;
    NTFS_VOLUME* vol = Vol();
    // In raw mode Init builds no runs and the allocated size is not used as a bound.
    if (!(frs->flags & NF_RAW) && vcn * vol->bytesPerCluster >= ntfsGetLe64(header + AH_ALLOCATED)) return NTFS_AT_EOF;
    u64 at = 0;
    for (RUN_TAG* run = runs; run; run = run->next) {
        if (vcn < at + run->length) {
            info->runLcn = ntfsSlcnToLcn(run->lcn);
            info->runLength = run->length;
            info->left = at + run->length - vcn;
            info->offsetSize = run->lcn == NTFS_SLCN_SPARSE ? 0 : 1;
            info->lcnAtVcn = ntfsRunHasClusters(run) ? run->lcn + (vcn - at) : info->runLcn;
            return KX_OK;
        }
        at += run->length;
    }
    // The VCN lies inside the allocated size but behind the last run, so the runs are too short;
    // an empty list counts as the end instead.
    return runs ? NTFS_TOO_FEW_CLUSTERS : NTFS_AT_EOF;
}

// Unlike FindRun, this neither asks for an open attribute nor compares with the allocated size,
// and it gives LCNs in the 32-bit form of the run nodes. Each output pointer may be null.
int NTFS_ATTRIBUTE::GetRun(u32 vcn, u32* lcnAtVcn, u32* left, u32* runLcn, u32* runLength, RUN_TAG** node) {
    u64 at = 0;
    for (RUN_TAG* run = runs; run; run = run->next) {
        if (vcn < at + run->length) {
            u32 into = static_cast<u32>(vcn - at);
            if (lcnAtVcn) *lcnAtVcn = ntfsRunHasClusters(run) ? run->lcn + into : run->lcn;
            if (left) *left = run->length - into;
            if (runLcn) *runLcn = run->lcn;
            if (runLength) *runLength = run->length;
            if (node) *node = run;
            return KX_OK;
        }
        at += run->length;
    }
    return NTFS_AT_EOF;
}

// The reverse search, from a cluster to the run that holds it. Subtracting before comparing avoids
// an overflow of lcn + length; for 10 clusters at LCN 100, LCN 107 gives left 3.
int NTFS_ATTRIBUTE::GetLcnRun(u32 lcn, u32* left, u32* runLcn, u32* runLength, RUN_TAG** node) {
    for (RUN_TAG* run = runs; run; run = run->next)
        if (ntfsRunHasClusters(run) && run->lcn <= lcn && lcn - run->lcn < run->length) {
            if (left) *left = run->length - (lcn - run->lcn);
            if (runLcn) *runLcn = run->lcn;
            if (runLength) *runLength = run->length;
            if (node) *node = run;
            return KX_OK;
        }
    return NTFS_AT_EOF;
}

// Appends at the end of the attribute and marks real clusters as used in the volume bitmap. The
// allocated size in the header is not changed, so a caller that lengthens the attribute must set
// it, as AddClusts does.
int NTFS_ATTRIBUTE::AddRun(u32 lcn, u32 length) {
    if (!(flags & NA_OPEN)) return NTFS_NOT_INIT;
    if (!IsNonResident()) return NTFS_MUST_BE_NONRESIDENT;
    NTFS_VOLUME* vol = Vol();
    if (!vol->volumeBitmap) return NTFS_NO_BITMAP;
    SetAttrRunsDirty();
    RUN_TAG* last = ntfsLastRun(runs);
    // The values from NTFS_SLCN_SPARSE upward are markers and not cluster numbers, so they must
    // not reach the bitmap.
    bool hasClusters = lcn < NTFS_SLCN_SPARSE;
    if (hasClusters) {
        vol->volumeBitmap->SetRange(lcn, length);
        vol->state |= NV_BITMAP_CHANGED;
    }
    // A run that continues the last one extends it instead of adding a node: 10 clusters at LCN
    // 100 followed by AddRun(110, 5) become 15 at LCN 100. The sum is taken in 64 bits so that it
    // cannot wrap.
    if (last && ((!hasClusters && last->lcn == lcn) ||
                 (hasClusters && ntfsRunHasClusters(last) && u64{last->lcn} + last->length == lcn))) {
        last->length += length;
        return KX_OK;
    }
    return InsertRun(&runs, last, lcn, length, RUN_POS_END);
}

int NTFS_ATTRIBUTE::AddClusts(u32 count) {
    if (!(flags & NA_OPEN)) return NTFS_NOT_INIT;
    if (!IsNonResident()) return NTFS_MUST_BE_NONRESIDENT;
    NTFS_VOLUME* vol = Vol();
    if (!vol->volumeBitmap) return NTFS_NO_BITMAP;
    RUN_TAG* found = nullptr;
    // The last run is passed along with the request. The list returned is separate from this
    // attribute's runs; AddRun copies its values, and it is destroyed here whether or not that
    // succeeds.
    if (int r = vol->FindFreeClusts(count, ntfsLastRun(runs), 0, &found)) return r;
    int r = KX_OK;
    for (RUN_TAG* f = found; f && r == KX_OK; f = f->next) r = AddRun(f->lcn, f->length);
    ntfsDestroyList(&found);
    u64 total = 0;
    // The new allocated size is summed from the whole run list, not added to the old value, so
    // header and runs agree afterwards.
    for (RUN_TAG* run = runs; run; run = run->next) total += run->length;
    if (r == KX_OK) ntfsPutLe64(header + AH_ALLOCATED, total * vol->bytesPerCluster), SetAttrHdrDirty();
    return r;
}

// Cuts the runs to the given number of clusters and frees the rest in the bitmap. Data size and
// initialized size are left alone, so a caller has to bring them down itself.
int NTFS_ATTRIBUTE::TruncateNonresident(u32 clusters) {
    if (!(flags & NA_OPEN)) return NTFS_NOT_INIT;
    if (!IsNonResident()) return NTFS_MUST_BE_NONRESIDENT;
    NTFS_VOLUME* vol = Vol();
    if (!vol->volumeBitmap) return NTFS_NO_BITMAP;
    u64 at = 0;
    RUN_TAG* run = runs;
    while (run && at + run->length <= clusters) at += run->length, run = run->next;
    // Asking for more clusters than the runs hold fails before anything has been changed.
    if (!run && at < clusters) return NTFS_AT_EOF;
    SetAttrRunsDirty();
    while (run) {
        RUN_TAG* next = run->next;
        // Only the run across the cut keeps a part. With runs of 10 and 5 clusters cut to 12, the
        // first is passed over and the second starts at 10, keeps 2 and frees 3; any later run
        // starts past the cut and keeps 0.
        u32 keep = at < clusters ? static_cast<u32>(clusters - at) : 0;
        if (ntfsRunHasClusters(run)) vol->volumeBitmap->ClearRange(run->lcn + keep, run->length - keep);
        vol->state |= NV_BITMAP_CHANGED;
        // The full old length is added before the run is shortened, because the start of the next
        // run depends on it.
        at += run->length;
        if (keep) {
            run->length = keep;
        } else {
            if (run->prev) run->prev->next = next;
            else runs = next;
            if (next) next->prev = run->prev;
            delete run;
        }
        run = next;
    }
    ntfsPutLe64(header + AH_ALLOCATED, u64{clusters} * vol->bytesPerCluster);
    SetAttrHdrDirty();
    return KX_OK;
}
