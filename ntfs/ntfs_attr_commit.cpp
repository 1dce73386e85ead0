// Encoding a changed run list back into the header's mapping pairs. Runs
// are rewritten where the header lies; a list that outgrows its record is
// refused and stays marked changed, with nothing written.
#include <cstring>
#include <new>
#include <vector>

#include "core/kxle.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"

namespace {

// The pairs of a whole list and the clusters they cover.
int EncodeRuns(const RUN_TAG* runs, std::vector<u8>& out, u64* clusters) {
    u64 running = 0;
    *clusters = 0;
    for (const RUN_TAG* r = runs; r; r = r->next) {
        u32 size = 0;
        const u8* pair;
        if (r->lcn == NTFS_SLCN_SPARSE) {
            pair = ntfsSetMappingPair(r->length, 0, 1, &size);
        } else {
            u64 lcn = ntfsSlcnToLcn(r->lcn);
            pair = ntfsSetMappingPair(r->length, lcn - running, 0, &size);
            running = lcn;
        }
        out.insert(out.end(), pair, pair + size);
        *clusters += r->length;
    }
    out.push_back(0);
    return KX_OK;
}

}  // namespace

int NTFS_ATTRIBUTE::CommitRunList() {
    if (!(flags & NA_OPEN) || !IsNonResident()) return KX_OK;
    NTFS_VOLUME* vol = Vol();
    int r = KX_OK;
    if (flags & NA_RUNS_CHANGED) {
        flags &= ~NA_RUNS_CHANGED;
        if (!vol->mftBitmapMap) r = NTFS_NO_BITMAP;
        if (!r && SpansExtents()) r = NTFS_ATTR_DATA_NO_FIT;
        std::vector<u8> pairs;
        u64 clusters = 0;
        if (!r) {
            try {
                r = EncodeRuns(runs, pairs, &clusters);
            } catch (const std::bad_alloc&) {
                r = KX_ERR_NO_MEMORY;
            }
        }
        u8* img = headerImage;
        u32 inUse = kxGetLe32(img + FRS_BYTES_IN_USE);
        u32 pairsOffset = kxGetLe16(header + AH_PAIRS_OFFSET);
        u32 oldLength = kxGetLe32(header + AH_LENGTH);
        u32 newLength = ntfsRound8(pairsOffset + static_cast<u32>(pairs.size()));
        if (!r && inUse - oldLength + newLength > vol->frsSize) r = NTFS_ATTR_DATA_NO_FIT;
        if (r) {
            flags |= NA_RUNS_CHANGED;
            return r;
        }
        s32 delta = static_cast<s32>(newLength) - static_cast<s32>(oldLength);
        u8* tail = header + oldLength;
        std::memmove(tail + delta, tail, static_cast<std::size_t>(img + inUse - tail));
        if (delta < 0) std::memset(img + inUse + delta, 0, static_cast<std::size_t>(-delta));
        std::memset(header + pairsOffset, 0, newLength - pairsOffset);
        std::memcpy(header + pairsOffset, pairs.data(), pairs.size());
        kxPutLe32(header + AH_LENGTH, newLength);
        ntfsPutLe64(header + AH_HIGHEST_VCN, clusters ? clusters - 1 : ~u64{0});
        kxPutLe32(img + FRS_BYTES_IN_USE, static_cast<u32>(static_cast<s32>(inUse) + delta));
        if (img == frs->Image() && delta) frs->UpdateAttributes(tail, delta);
        SetAttrHdrDirty();
    }
    // A first extent that lives in an extension record is written here: the
    // base record's write does not reach it.
    if ((flags & NA_OWNED_HEADER) && (flags & NA_HEADER_CHANGED)) {
        if ((r = vol->WriteFrs(nullptr, headerRecord, headerImage))) return r;
        flags &= ~NA_HEADER_CHANGED;
    }
    return KX_OK;
}
