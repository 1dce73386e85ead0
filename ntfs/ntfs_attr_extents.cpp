// Extents of a non-resident attribute in extension records: the runs laid
// over the attribute's extents in list order, new extension records made
// when they run out, and the extents no longer needed released once the
// base record that stops naming them is written.
#include <cstring>
#include <memory>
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

namespace {

// The sizes of an attribute stand in its first extent only.
constexpr u32 kSizesFrom = 35, kSizesTo = 64;

u64 Segment(u32 record, u16 sequence) { return u64{record} | (u64{sequence} << 48); }

}  // namespace

// A fresh in-use extension record of the base, with one empty copy of the
// attribute's header as its only attribute.
int NTFS_ATTRIBUTE::FormatExtension(u8* img, u32 record, u16 sequence, u64 vcn, u8** out) {
    NTFS_VOLUME* vol = Vol();
    frs->InitFrs(img, FRS_IN_USE);
    ntfsPutLe64(img + FRS_BASE, Segment(frs->number, frs->Sequence()));
    kxPutLe16(img + FRS_SEQUENCE, sequence);
    kxPutLe16(img + FRS_NEXT_INSTANCE, 1);
    u32 first = kxGetLe16(img + FRS_FIRST_ATTR);
    u32 pairsOffset = kxGetLe16(header + AH_PAIRS_OFFSET);
    u32 length = ntfsRound8(pairsOffset + 8);
    if (first + length + 8 > vol->frsSize) return NTFS_ATTR_DATA_NO_FIT;
    u8* h = img + first;
    std::memcpy(h, header, pairsOffset);
    std::memset(h + pairsOffset, 0, length - pairsOffset);
    kxPutLe32(h + AH_LENGTH, length);
    kxPutLe16(h + AH_INSTANCE, 0);
    ntfsPutLe64(h + AH_LOWEST_VCN, vcn);
    ntfsPutLe64(h + AH_HIGHEST_VCN, vcn - 1);
    kxPutLe32(h + length, ATTR_END);
    kxPutLe32(img + FRS_BYTES_IN_USE, first + length + 8);
    *out = h;
    (void)record;
    return KX_OK;
}

// Extension records of $MFT's own data come from 15 down to 11; failing
// those, only a free record the runs kept in record 0 reach will do.
int NTFS_ATTRIBUTE::MftExtensionRecord(u32* record) {
    NTFS_VOLUME* vol = Vol();
    int r = vol->Allocate15(frs, this, record);
    if (r != NTFS_NO_SLOT) return r;
    u64 reached = (ntfsGetLe64(header + AH_HIGHEST_VCN) + 1) * vol->bytesPerCluster / vol->frsSize;
    u32 n = vol->mftBitmapMap->GetNextClear(FRS_FIRST_USER);
    if (n == STATE_MAP_NONE || n >= reached || n >= vol->GetMftRecords()) return NTFS_NO_SLOT;
    vol->mftBitmapMap->Set(n);
    vol->state |= NV_MFT_BITMAP_CHANGED;
    *record = n;
    return KX_OK;
}

int NTFS_ATTRIBUTE::AddExternalFrs(u64 vcn, std::vector<u8>& list, u32* entryAt, u8* img, u32* record, u8** h) {
    NTFS_VOLUME* vol = Vol();
    u32 number = 0;
    int r = IsMftData() ? MftExtensionRecord(&number) : vol->AllocateFrs(&number);
    // On disk at once: the record must not be handed out twice.
    if (!r) r = vol->WriteMftBitmap();
    if (r) return r;
    u16 sequence = vol->NextSequence(number);
    if ((r = FormatExtension(img, number, sequence, vcn, h))) return r;
    u8* copy = *h;
    std::memset(copy + kSizesFrom, 0, kSizesTo - kSizesFrom);
    ntfslist::Entry e{Type(), ntfsAttrNameLength(header), ntfsAttrName(header), vcn, number, sequence, 0};
    *entryAt = ntfslist::Insert(list, e);
    *record = number;
    return KX_OK;
}

// The first extent leaves the base record for one of its own, sizes and
// all; the base keeps an attribute list that names it.
int NTFS_ATTRIBUTE::MoveOut() {
    NTFS_VOLUME* vol = Vol();
    u32 number = 0;
    int r = vol->AllocateFrs(&number);
    if (!r) r = vol->WriteMftBitmap();
    if (r) return r;
    u16 sequence = vol->NextSequence(number);
    std::unique_ptr<u8[]> owned(new (std::nothrow) u8[vol->frsSize]);
    if (!owned) return KX_ERR_NO_MEMORY;
    if (!(frs->flags & NF_LIST_LOADED)) {
        // The pairs go first, so the list finds room in the record.
        if ((r = frs->ResizeAttr(header, kxGetLe16(header + AH_PAIRS_OFFSET)))) return r;
        if ((r = frs->AddAttributeListAttr())) return r;
    }
    u8* h = nullptr;
    if ((r = FormatExtension(owned.get(), number, sequence, 0, &h))) return r;
    try {
        std::vector<u8> list(frs->listValue, frs->listValue + frs->listLength);
        std::vector<u32> offsets;
        if (!ntfslist::Find(list, Type(), ntfsAttrNameLength(header), ntfsAttrName(header), &offsets))
            return NTFS_BAD_ATTR_POS;
        if (offsets.empty() || ntfslist::LowestVcnOf(list, offsets[0]) != 0) return NTFS_ATTR_MISSING;
        ntfsPutLe64(list.data() + offsets[0] + AL_SEGMENT, Segment(number, sequence));
        kxPutLe16(list.data() + offsets[0] + AL_INSTANCE, 0);
        if ((r = frs->StoreAttributeList(list.data(), static_cast<u32>(list.size())))) return r;
    } catch (const std::bad_alloc&) {
        return KX_ERR_NO_MEMORY;
    }
    u8* old = header;
    header = h;
    headerImage = owned.release();
    headerRecord = number;
    flags |= NA_OWNED_HEADER;
    return frs->RemoveAttrBytes(old);
}

int NTFS_ATTRIBUTE::CommitExternalRuns(RUN_TAG* rest, u64 vcn) {
    using namespace ntfsextent;
    NTFS_VOLUME* vol = Vol();
    int r = KX_OK;
    if (vcn == 0 && !(flags & NA_OWNED_HEADER))
        if ((r = MoveOut())) return r;
    if (!(frs->flags & NF_LIST_LOADED)) return NTFS_ATTR_LIST_LENGTH;
    u8* loaded = nullptr;
    try {
        std::vector<u8> list(frs->listValue, frs->listValue + frs->listLength);
        std::vector<u8> name(ntfsAttrName(header), ntfsAttrName(header) + 2 * ntfsAttrNameLength(header));
        std::vector<u32> offsets;
        if (!ntfslist::Find(list, Type(), ntfsAttrNameLength(header), name.data(), &offsets)) return NTFS_BAD_ATTR_POS;
        if (offsets.empty() || ntfslist::LowestVcnOf(list, offsets[0]) != 0) return NTFS_ATTR_MISSING;
        std::vector<u8> fresh(vol->frsSize);
        std::size_t next = vcn == 0 ? 0 : 1;
        // From VCN 0 the first extent is rewritten even when no runs are left.
        for (bool first = vcn == 0; !r && (rest || first); first = false) {
            u32 at = 0, record = 0;
            u8* img = nullptr;
            u8* h = nullptr;
            if (next < offsets.size()) {
                at = offsets[next++];
                record = ntfslist::RecordOf(list, at);
                if (first) {
                    img = headerImage, h = header, record = headerRecord;
                } else if (record == frs->number) {
                    img = frs->Image();
                    r = frs->FindExtAttrHdr(img, list.data() + at, &h);
                } else {
                    r = LoadExtension(list.data() + at, &loaded, &h);
                    img = loaded;
                }
            } else {
                img = fresh.data();
                r = AddExternalFrs(vcn, list, &at, img, &record, &h);
            }
            if (r) break;
            Encoded e;
            Encode(rest, ntfsimage::PairRoom(img, vol->frsSize, h), &e, nullptr);
            if (rest && !e.clusters) r = NTFS_ATTR_DATA_NO_FIT;
            if (!r) r = Place(frs, img, h, e, vcn);
            if (r) break;
            ntfsPutLe64(list.data() + at + AL_LOWEST_VCN, vcn);
            if (img != frs->Image() && (r = vol->WriteFrs(frs, record, img))) break;
            if (img == headerImage) flags &= ~NA_HEADER_CHANGED;
            vcn += e.clusters;
            rest = e.rest;
        }
        if (!r) r = ReleaseExtents(list, offsets, next);
        if (!r) r = frs->StoreAttributeList(list.data(), static_cast<u32>(list.size()));
    } catch (const std::bad_alloc&) {
        r = KX_ERR_NO_MEMORY;
    }
    delete[] loaded;
    return r;
}

// Extents from `from` on hold no runs any more: an extent in the base record
// goes now, one in an extension record once the base stops naming it.
int NTFS_ATTRIBUTE::ReleaseExtents(std::vector<u8>& list, const std::vector<u32>& offsets, std::size_t from) {
    for (std::size_t i = offsets.size(); i-- > from;) {
        u32 at = offsets[i];
        if (ntfslist::RecordOf(list, at) == frs->number) {
            u8* h = nullptr;
            if (int r = frs->FindExtAttrHdr(frs->Image(), list.data() + at, &h)) return r;
            if (h == header) return NTFS_BAD_ATTR_POS;
            if (int r = frs->RemoveAttrBytes(h)) return r;
        } else {
            frs->DeferRelease(list.data() + at);
        }
        ntfslist::Remove(list, at);
    }
    return KX_OK;
}

int NTFS_ATTRIBUTE::ReleaseLaterExtents() {
    try {
        std::vector<u8> list(frs->listValue, frs->listValue + frs->listLength);
        std::vector<u32> offsets;
        if (!ntfslist::Find(list, Type(), ntfsAttrNameLength(header), ntfsAttrName(header), &offsets))
            return NTFS_BAD_ATTR_POS;
        if (offsets.size() < 2) return KX_OK;
        if (ntfslist::LowestVcnOf(list, offsets[0]) != 0) return NTFS_ATTR_MISSING;
        if (int r = ReleaseExtents(list, offsets, 1)) return r;
        return frs->StoreAttributeList(list.data(), static_cast<u32>(list.size()));
    } catch (const std::bad_alloc&) {
        return KX_ERR_NO_MEMORY;
    }
}
