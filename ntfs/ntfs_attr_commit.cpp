// Encoding a changed run list back into mapping pairs: into the base
// record while it holds them, else spread over extension records named by
// the record's attribute list.
#include <cstring>
#include <new>

#include "core/kxle.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"
#include "ntfs_attrlist.h"
#include "ntfs_extents.h"
#include "ntfs_image.h"

namespace ntfsextent {

void Encode(RUN_TAG* from, u32 room, Encoded* out, RUN_TAG* stop) {
    out->pairs.clear();
    out->clusters = 0;
    u64 running = 0;
    RUN_TAG* r = from;
    for (; r && r != stop; r = r->next) {
        u32 size = 0;
        bool sparse = r->lcn == NTFS_SLCN_SPARSE;
        u64 lcn = ntfsSlcnToLcn(r->lcn);
        const u8* pair = sparse ? ntfsSetMappingPair(r->length, 0, 1, &size) : ntfsSetMappingPair(r->length, lcn - running, 0, &size);
        // The terminator and one byte of slack stay free.
        if (out->pairs.size() + size + 1 >= room) break;
        out->pairs.insert(out->pairs.end(), pair, pair + size);
        out->clusters += r->length;
        if (!sparse) running = lcn;
    }
    out->rest = r;
    out->pairs.push_back(0);
}

int Place(NTFS_FRS* base, u8* img, u8* h, const Encoded& e, u64 lowestVcn) {
    u32 pairsOffset = kxGetLe16(h + AH_PAIRS_OFFSET);
    u32 length = ntfsRound8(pairsOffset + static_cast<u32>(e.pairs.size()));
    int r = img == base->Image() ? base->ResizeAttr(h, length)
                                 : ntfsimage::Resize(img, base->ImageSize(), h, length);
    if (r) return r;
    std::memset(h + pairsOffset, 0, length - pairsOffset);
    std::memcpy(h + pairsOffset, e.pairs.data(), e.pairs.size());
    ntfsPutLe64(h + AH_LOWEST_VCN, lowestVcn);
    ntfsPutLe64(h + AH_HIGHEST_VCN, lowestVcn + e.clusters - 1);
    return KX_OK;
}

}  // namespace ntfsextent

bool NTFS_ATTRIBUTE::IsMftData() const {
    return frs && frs->number == FRS_MFT && header && Type() == AT_DATA && ntfsAttrNameLength(header) == 0;
}

int NTFS_ATTRIBUTE::CommitRunList() {
    if (!(flags & NA_OPEN) || !IsNonResident()) return KX_OK;
    if (flags & NA_RUNS_CHANGED) {
        flags &= ~NA_RUNS_CHANGED;
        int r = Vol()->mftBitmapMap ? CommitAll() : NTFS_NO_BITMAP;
        if (r) {
            flags |= NA_RUNS_CHANGED;
            return r;
        }
        // An extension record holding the header was written by the commit.
        frs->MarkChanged();
    }
    // A first extent that lives in an extension record is written here: the
    // base record's write does not reach it.
    if ((flags & NA_OWNED_HEADER) && (flags & NA_HEADER_CHANGED)) {
        if (int r = Vol()->WriteFrs(frs, headerRecord, headerImage)) return r;
        flags &= ~NA_HEADER_CHANGED;
    }
    return KX_OK;
}

int NTFS_ATTRIBUTE::CommitAll() {
    using namespace ntfsextent;
    NTFS_VOLUME* vol = Vol();
    // Later extents are read again where the walk needs them.
    delete[] extensionImage;
    extensionImage = extHeader = nullptr;
    flags &= ~NA_EXTENSION;
    if (flags & NA_OWNED_HEADER) return CommitExternalRuns(runs, 0);
    Encoded e;
    try {
        Encode(runs, ntfsimage::PairRoom(frs->Image(), frs->ImageSize(), header), &e, nullptr);
    } catch (const std::bad_alloc&) {
        return KX_ERR_NO_MEMORY;
    }
    if (!e.rest) {
        if (int r = Place(frs, frs->Image(), header, e, 0)) return r;
        return (frs->flags & NF_LIST_LOADED) ? ReleaseLaterExtents() : KX_OK;
    }
    // The list's own runs must be found without the list.
    if (Type() == AT_ATTRIBUTE_LIST) return NTFS_ATTR_DATA_NO_FIT;
    if (!IsMftData()) return CommitExternalRuns(runs, 0);
    // Record 0 keeps the runs of the first 16 records, so the extension
    // records (11 to 15) are found without the rest of the MFT.
    u64 need = (u64{16} * vol->frsSize + vol->bytesPerCluster - 1) / vol->bytesPerCluster;
    u64 covered = 0;
    RUN_TAG* stop = runs;
    while (stop && covered < need) covered += stop->length, stop = stop->next;
    try {
        Encode(runs, ntfsimage::PairRoom(frs->Image(), frs->ImageSize(), header), &e, stop);
    } catch (const std::bad_alloc&) {
        return KX_ERR_NO_MEMORY;
    }
    if (e.rest != stop || !stop) return NTFS_BAD_ATTR_POS;
    // The prefix first: the room it leaves takes the attribute list.
    if (int r = Place(frs, frs->Image(), header, e, 0)) return r;
    if (!(frs->flags & NF_LIST_LOADED))
        if (int r = frs->AddAttributeListAttr()) return r;
    return CommitExternalRuns(stop, covered);
}
