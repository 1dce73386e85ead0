// Emptying the forbidden regions of a volume: every record in use is
// walked once, and each non-resident attribute's runs that lie in a
// region are moved elsewhere; only records whose runs moved are written.
#include "core/kxle.h"
#include "core/progress.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_resize.h"
#include "ntfs/ntfs_volume.h"

int ntsizeMoveRuns(NTFS_ATTRIBUTE* attribute, int* moved) {
    if (!attribute->IsNonResident()) return KX_OK;
    NTFS_VOLUME* vol = attribute->frs->volume;
    for (u32 vcn = 0;;) {
        u32 lcn = 0, left = 0;
        RUN_TAG* node = nullptr;
        int r = attribute->GetRun(vcn, &lcn, &left, nullptr, nullptr, &node);
        if (r == NTFS_AT_EOF) return KX_OK;
        if (r) return r;
        // The move keeps every VCN where it was: the next run starts behind.
        if (ntfsRunHasClusters(node) && vol->IsForbiddenRegion(node->lcn, node->lcn + node->length)) {
            if ((r = attribute->MoveRun(node, 0))) return r;
            *moved = 1;
        }
        vcn += left;
    }
}

namespace {

int MoveAttribute(NTFS_FRS* frs, u32 type, int nameLength, const void* name, int instance, int* moved) {
    NTFS_ATTRIBUTE* a = nullptr;
    int r = frs->OpenAttribute(FORM_EITHER, type, nameLength, name, instance, 0, &a);
    if (r) return r;
    r = ntsizeMoveRuns(a, moved);
    int c = frs->CloseAttribute(&a);
    return r ? r : c;
}

// The attributes of a base record, those held in its extension records
// through its attribute list too.
int VacateRecord(NTFS_VOLUME* vol, u32 number) {
    NTFS_FRS* frs = nullptr;
    int r = vol->OpenFrs(number, FRS_MODE_READ | FRS_MODE_RAW, &frs);
    if (r) return r;
    int moved = 0;
    if ((frs->flags & NF_IN_USE) && !ntfsIsExternalFrs(frs->Image())) {
        for (u32 k = 0; r == KX_OK; ++k) {
            u8* h = nullptr;
            if ((r = frs->GetNthAttr(k, &h))) break;
            const u32 type = kxGetLe32(h);
            if (type == ATTR_END) break;
            if (type != AT_ATTRIBUTE_LIST) {
                // Bad clusters stay where they are: there is nothing to copy.
                if (number == FRS_BADCLUS && type == AT_DATA) continue;
                if (h[AH_NONRESIDENT] && ntfsGetLe64(h + AH_LOWEST_VCN) == 0)
                    r = MoveAttribute(frs, type, static_cast<int>(ntfsAttrNameLength(h)), ntfsAttrName(h),
                                      kxGetLe16(h + AH_INSTANCE), &moved);
                continue;
            }
            if (!(frs->flags & NF_LIST_LOADED)) continue;
            u8* e = nullptr;
            int w = frs->GetFirstAttrListEntry(&e);
            for (; w == KX_OK && r == KX_OK; w = frs->GetNextAttrListEntry(&e)) {
                const u32 at = static_cast<u32>(ntfsGetLe64(e + AL_SEGMENT) & 0xFFFFFFFFFFFFull);
                if (at == number || ntfsGetLe64(e + AL_LOWEST_VCN) != 0) continue;
                r = MoveAttribute(frs, kxGetLe32(e + AL_TYPE), e[AL_NAME_LENGTH], e + e[AL_NAME_OFFSET], -1, &moved);
            }
            if (r == KX_OK && w != NTFS_ATTR_MISSING && w != NTFS_AT_EOF) r = w;
        }
        if (r == KX_OK && moved) r = frs->Write();
    }
    int c = vol->CloseFrs(&frs);
    return r ? r : c;
}

// The boot sector names where $MFT and $MFTMirr begin: once either moved,
// it and its copies follow, or the next open reads the records left behind.
int FollowSystemFiles(NTFS_VOLUME* vol) {
    u32 mft = 0, mirror = 0;
    int r = vol->mftData->GetRun(0, &mft, nullptr, nullptr, nullptr, nullptr);
    NTFS_FRS* frs = nullptr;
    NTFS_ATTRIBUTE* a = nullptr;
    if (r == KX_OK) r = vol->OpenFrsAndAttribute(FRS_MFTMIRR, AT_DATA, 0, nullptr, &frs, &a);
    if (r == KX_OK) r = a->GetRun(0, &mirror, nullptr, nullptr, nullptr, nullptr);
    int c = vol->CloseFrsAndAttribute(&frs, &a);
    if (r) return r;
    if (c) return c;
    if (ntfsGetLe64(vol->boot + BS_MFT) == mft && ntfsGetLe64(vol->boot + BS_MFTMIRR) == mirror) return KX_OK;
    ntfsPutLe64(vol->boot + BS_MFT, mft);
    ntfsPutLe64(vol->boot + BS_MFTMIRR, mirror);
    return vol->WriteBootSector();
}

}  // namespace

int ntsizeVacate(NTFS_VOLUME* vol, PROGRESS* progress, u32 from, u32 to) {
    if (!vol->ForbiddenNotEmpty()) return KX_OK;
    const u32 records = vol->GetMftRecords();
    const u32 step = to > from ? records / (to - from) : 0;
    const bool recordsBefore = (vol->state & NV_MFT_BITMAP_CHANGED) != 0;
    vol->state &= ~NV_MFT_BITMAP_CHANGED;
    int r = KX_OK;
    for (u32 i = 0; r == KX_OK && i < records; ++i) {
        if (progress && step && i % step == 0) {
            if ((r = progress->Update(from, 0))) break;
            ++from;
        }
        if (vol->mftBitmapMap->IsSet(i)) r = VacateRecord(vol, i);
    }
    if (r == KX_OK) r = FollowSystemFiles(vol);
    if (r == KX_OK && vol->ForbiddenNotEmpty()) r = NTFS_FORBIDDEN_NOT_EMPTY;
    if (vol->state & NV_MFT_BITMAP_CHANGED) {
        int w = vol->WriteMftBitmap();
        if (r == KX_OK) r = w;
    } else if (recordsBefore) {
        vol->state |= NV_MFT_BITMAP_CHANGED;
    }
    return r;
}
