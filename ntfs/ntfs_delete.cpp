// Deleting a file: its directory entries, then its clusters, its extension
// records and the record itself.
#include <vector>

#include "core/kxdebug.h"
#include "core/kxle.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_index.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"

// Removes a file in two steps that a caller runs in this order: the first takes its names out of
// their parent directories, the second frees its clusters, extension records and own record. The
// names go first because they are read from the record's $FILE_NAME attributes, opened as in use,
// and the second step clears that state. Both work on the record number alone and open the record
// afresh.
int NTFS_VOLUME::DeleteFrsFromIndexes(u32 record) {
    dprintf("NTFS_VOLUME::DeleteFrsFromIndexes: Start\n");
    NTFS_FRS* frs = nullptr;
    int r = OpenFrs(record, FRS_MODE_IN_USE, &frs);
    for (u32 n = 0; r == KX_OK; ++n) {
        u8* h = nullptr;
        if ((r = frs->GetNthAttr(n, &h))) break;
        if (kxGetLe32(h) == ATTR_END) break;
        if (kxGetLe32(h) != AT_FILE_NAME) continue;
        if (h[AH_NONRESIDENT]) {
            r = NTFS_MUST_BE_RESIDENT;
            break;
        }
        std::vector<u8> fn(h + kxGetLe16(h + AH_VALUE_OFFSET), h + kxGetLe16(h + AH_VALUE_OFFSET) + kxGetLe32(h + AH_VALUE_LENGTH));
        if (fn.size() < FN_NAME) break;
        NTFS_FRS* dir = nullptr;
        NTFS_INDEX* index = nullptr;
        // The cast keeps the low 32 bits of the parent reference, which drops the sequence number
        // in its top 16 bits.
        r = OpenFrs(static_cast<u32>(ntfsGetLe64(fn.data() + FN_PARENT)), FRS_MODE_IN_USE, &dir);
        if (r == KX_OK) r = dir->OpenIndex(INDEX_MODE_OPEN, &index);
        if (r == KX_OK) r = index->DeleteIndexEntry(fn[FN_NAME_LENGTH], fn.data() + FN_NAME);
        if (dir) dir->CloseIndex(&index);
        delete index;
        CloseFrs(&dir);
        if (r) break;
        u8* img = frs->Image();
        u16 links = kxGetLe16(img + FRS_LINKS);
        // The count stops at zero, since one less would wrap to 65535.
        kxPutLe16(img + FRS_LINKS, links ? static_cast<u16>(links - 1) : 0);
        frs->MarkChanged();
        // Written after each name, so the count on disk follows the entries already removed if a
        // later one fails.
        r = frs->Write();
    }
    int c = CloseFrs(&frs);
    dprintf("NTFS_VOLUME::DeleteFrsFromIndexes: End\n");
    return r ? r : c;
}

int NTFS_VOLUME::DeleteFrs(u32 record) {
    NTFS_FRS* frs = nullptr;
    int r = OpenFrs(record, FRS_MODE_IN_USE, &frs);
    if (r) return r;
    bool freed = false;
    if (RUN_TAG* runs = frs->GetRuns()) {
        for (RUN_TAG* run = runs; run; run = run->next)
            if (ntfsRunHasClusters(run)) volumeBitmap->ClearRange(run->lcn, run->length), freed = true;
    }
    // Extension records go with their base, or they keep claiming the clusters.
    std::vector<u32> extensions;
    if (frs->flags & NF_LIST_LOADED) {
        u8* e = nullptr;
        for (int l = frs->GetFirstAttrListEntry(&e); l == KX_OK; l = frs->GetNextAttrListEntry(&e)) {
            u32 n = static_cast<u32>(ntfsGetLe64(e + AL_SEGMENT));
            // The list can name the base record too; it is left out here because it is released
            // last.
            if (n != record) extensions.push_back(n);
        }
    }
    if (freed) {
        state |= NV_BITMAP_CHANGED;
        r = WriteVolumeBitmap();
    }
    // A failed bitmap write leaves the record marked in use and its extensions untouched.
    if (!r) {
        kxPutLe16(frs->Image() + FRS_FLAGS, 0);
        frs->MarkChanged();
        r = frs->Write();
    }
    int c = CloseFrs(&frs);
    if (!r) r = c;
    std::vector<u8> img(frsSize);
    for (u32 n : extensions) {
        if (r) break;
        if (ReadFrs(n, img.data(), 1) != KX_OK) continue;
        kxPutLe16(img.data() + FRS_FLAGS, 0);
        r = WriteFrs(nullptr, n, img.data());
        if (!r) r = DeallocateFrs(n);
    }
    if (!r) r = DeallocateFrs(record);
    if (!r) r = WriteMftBitmap();
    if (!r) r = WriteMftMirror();
    return r;
}
