// Format, check, resize and the figures of a swap partition.
#include <new>

#include "core/badsect.h"
#include "core/kxdebug.h"
#include "core/kxpartedit.h"
#include "core/progress.h"
#include "lswap/lswap.h"

namespace {

// The volume an entry makes on its record and deletes again.
struct SWAP_ENTRY {
    LSWAP_VOLUME* volume;
    explicit SWAP_ENTRY(partition_info_tag* pi) : volume(new LSWAP_VOLUME(pi)) {}
    // Deleting the volume runs its UnInit, which writes the page if it is still marked dirty, so
    // an entry that must not write clears the mark first.
    ~SWAP_ENTRY() { delete volume; }
    SWAP_ENTRY(const SWAP_ENTRY&) = delete;
    SWAP_ENTRY& operator=(const SWAP_ENTRY&) = delete;
    int Open(int create) { return volume ? volume->Init(create) : KX_ERR_NO_MEMORY; }
    // Closing here and not in the destructor lets a failed write be reported. The volume is closed
    // whatever came before, and the earlier error wins: 102 so far and 29 from the write return
    // 102.
    KXRESULT Close(KXRESULT soFar) {
        const int r = volume ? volume->UnInit() : KX_OK;
        return soFar ? soFar : static_cast<KXRESULT>(r);
    }
};

// Read-tests sectors of the volume and marks the pages they lie in unusable.
KXRESULT TestAndMark(LSWAP_VOLUME* vol, u32 first, u32 count) {
    BAD_SECT_LIST* list = new (std::nothrow) BAD_SECT_LIST;
    if (!list) return LSWAP_ERR_NO_LIST;
    KXRESULT r =
        static_cast<KXRESULT>(list->TestSects(vol->GetHandle(), first, count, TEXT_CHECKING_BAD_SECTORS, 0xFFFFFFFFu));
    // A test that fails leaves the map as it was. The sectors count from the partition's start,
    // the form AddBadSectors divides into pages.
    if (r == KX_OK) r = static_cast<KXRESULT>(vol->AddBadSectors(list));
    delete list;
    return r;
}

}  // namespace

// The volume must be open, since the count is made in the loaded map. For 16000 sectors with one
// unusable page it gives 8 used, 8 bad and 15984 free.
KXRESULT lswapInfo(LSWAP_VOLUME* vol, lswap_info_tag* out) {
    const partition_info_tag* pi = vol->GetPi();
    *out = {};
    if (KXRESULT r = kxFillInfoHead(pi, &out->head)) return r;
    out->usedSectors = LSWAP_PAGE_SECTORS;
    const u32 pages = vol->PageCount();
    // Page 0 is left out: its bit is clear because it holds the signature, and its sectors are
    // already counted as used.
    const u32 unusable = pages > 1 ? vol->Page()->GetClearCount(1, pages - 1, pages) : 0;
    out->badSectors = unusable * LSWAP_PAGE_SECTORS;
    const u64 taken = u64{out->usedSectors} + out->badSectors;
    out->freeSectors = taken < pi->sectorCount ? static_cast<u32>(pi->sectorCount - taken) : 0;
    return KX_OK;
}

KXRESULT GetLswapInfo(partition_info_tag* pi, lswap_info_tag* out) {
    if (!pi || !pi->disk || !out) return KX_ERR_BAD_ARGUMENT;
    SWAP_ENTRY vol(pi);
    KXRESULT r = static_cast<KXRESULT>(vol.Open(0));
    if (r == KX_OK) r = lswapInfo(vol.volume, out);
    return vol.Close(r);
}

// Reads nothing from the disk: the signature page is the only part taken as used, so unusable
// pages count as free here, unlike in lswapInfo.
KXRESULT lswapEstimateFilesAndFreeSects(partition_info_tag* pi, u32* freeSectors) {
    if (!pi || !freeSectors) return KX_ERR_BAD_ARGUMENT;
    pi->fileEstimate = 0;
    *freeSectors = pi->sectorCount > LSWAP_PAGE_SECTORS ? pi->sectorCount - LSWAP_PAGE_SECTORS : 0;
    return KX_OK;
}

KXRESULT lswapFormat(partition_info_tag* pi, const char*, int test) {
    if (!pi || !pi->disk) return KX_ERR_BAD_ARGUMENT;
    if (pi->sectorCount < LSWAP_MIN_SECTORS) return LSWAP_ERR_TOO_SMALL;
    dprintf("\nlswapFormat ...");
    PROGRESS top(PROGRESS_CANCEL_ALLOWED);
    SWAP_ENTRY vol(pi);
    KXRESULT r = static_cast<KXRESULT>(vol.Open(1));
    if (r == KX_OK) {
        top.Update(10, 0);
        top.SetRange(10, 90);
        // Without the full test, the eight sectors the page is about to be written to are still
        // read.
        r = TestAndMark(vol.volume, 0, test ? pi->sectorCount : LSWAP_PAGE_SECTORS);
    }
    if (r == KX_OK) {
        r = static_cast<KXRESULT>(vol.volume->UnInit());
        if (r == KX_OK) {
            top.SetRange(0, 100);
            r = static_cast<KXRESULT>(top.Done());
        }
    }
    // Nothing is written a second time, nor after a failure.
    if (vol.volume) vol.volume->ClearDirty();
    dprintf("\nlswapFormat complete (kxRet == %lu)", static_cast<unsigned long>(r));
    return r;
}

KXRESULT lswapCheck(partition_info_tag* pi, lswap_info_tag* out) {
    if (!pi || !pi->disk) return KX_ERR_BAD_ARGUMENT;
    PROGRESS top(PROGRESS_CANCEL_ALLOWED);
    top.Update(30, 0);
    SWAP_ENTRY vol(pi);
    KXRESULT r = static_cast<KXRESULT>(vol.Open(0));
    if (r == KX_OK && vol.volume->Page()->IsSet(0)) r = LSWAP_ERR_BAD_PAGE;
    if (r == KX_OK) {
        top.Update(70, 0);
        const u32 pages = vol.volume->PageCount();
        // Pages past the area's end must be clear. 16002 sectors make 2000 pages, so bits 2000 to
        // 32687 are looked at; an area of 32688 pages has none left over.
        if (pages < LSWAP_MAX_PAGES && vol.volume->Page()->GetSetCount(pages, LSWAP_MAX_PAGES - 1, 1) != 0)
            r = LSWAP_ERR_BAD_PAGE;
    }
    if (r == KX_OK && out) r = lswapInfo(vol.volume, out);
    if (r == KX_OK) r = static_cast<KXRESULT>(top.Done());
    return vol.Close(r);
}

// The entry and the page are written one after the other, in an order that keeps the listed pages
// inside the entry if the second write fails: a grow changes the entry first, a shrink the page
// first.
KXRESULT lswapResize(partition_info_tag* pi, u32 sectors, u8 flags) {
    if (!pi || !pi->disk) return KX_ERR_BAD_ARGUMENT;
    if (sectors < LSWAP_MIN_SECTORS) return LSWAP_ERR_TOO_SMALL;
    dprintf("\nlswapResize (%lu sectors) ...", static_cast<unsigned long>(sectors));
    pi->savedCount = sectors;
    const u32 pages = lswapSizeInPages(sectors);
    PROGRESS top(PROGRESS_CANCEL_ALLOWED);
    SWAP_ENTRY vol(pi);
    KXRESULT r = static_cast<KXRESULT>(vol.Open(0));
    if (r == KX_OK) {
        top.SetRange(10, 90);
        top.Update(0, 0);
        LSWAP_VOLUME* v = vol.volume;
        const u32 oldPages = v->PageCount();
        const u32 oldSectors = pi->sectorCount;
        if (pages > oldPages) {
            r = kxResizePartition(pi, sectors);
            if (r == KX_OK) {
                v->SetPageCount(pages);
                v->Page()->SetRange(oldPages, pages - oldPages);
                // The added pages are set first and tested after; the other way round, SetRange
                // would make the bad ones usable again.
                if ((flags & 1) && sectors > oldSectors) r = TestAndMark(v, oldSectors, sectors - oldSectors);
            }
            if (r == KX_OK) {
                v->MarkDirty();
                r = static_cast<KXRESULT>(v->UnInit());
            }
        } else {
            // Also taken when the page count stays the same, as from 16000 to 16004 sectors, or
            // when both sizes reach the map's limit.
            v->SetPageCount(pages);
            if (oldPages > pages) v->Page()->ClearRange(pages, oldPages - pages);
            // The page that no longer lists the pages past the end is on
            // disk before the entry gives them up.
            v->MarkDirty();
            r = static_cast<KXRESULT>(v->UnInit());
            // After a failed write of the page the entry keeps its old size.
            if (r == KX_OK) r = kxResizePartition(pi, sectors);
        }
        if (r == KX_OK) {
            top.SetRange(0, 100);
            r = static_cast<KXRESULT>(top.Done());
        }
        v->ClearDirty();
    }
    r = vol.Close(r);
    dprintf("\nlswapResize complete (kxRet == %lu)", static_cast<unsigned long>(r));
    return r;
}
