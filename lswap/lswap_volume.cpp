// The swap area's signature page as a map of its pages: bit i set means
// page i may be used, least significant bit first, the signature in the
// page's last ten bytes.
#include <cstring>
#include <new>

#include "core/kxhandle.h"
#include "lswap/lswap.h"

namespace {

constexpr char SIGNATURE[] = "SWAP-SPACE";
// The format the swap areas of today's Linux carry.
constexpr char NEW_SIGNATURE[] = "SWAPSPACE2";
constexpr u32 SIGNATURE_LEN = 10;
// These 32768 bits are the 32688 that mark pages and the 80 of the ten signature bytes, so the map
// carries the signature too.
constexpr u32 PAGE_BITS = LSWAP_PAGE_BYTES * 8;
// Sectors past these lie beyond the last page the map can mark.
constexpr u32 MAPPED_SECTORS = LSWAP_MAX_PAGES * LSWAP_PAGE_SECTORS;

void Load(STATE_MAP* map, const u8* page) {
    for (u32 i = 0; i < PAGE_BITS; ++i)
        if (page[i / 8] & (1u << (i % 8))) map->Set(i);
}

// Writes the signature's bits along with the rest: a page that was loaded, changed and stored
// keeps its signature without a separate copy.
void Store(const STATE_MAP* map, u8* page) {
    std::memset(page, 0, LSWAP_PAGE_BYTES);
    for (u32 i = 0; i < PAGE_BITS; ++i)
        if (map->IsSet(i)) page[i / 8] = static_cast<u8>(page[i / 8] | (1u << (i % 8)));
}

}  // namespace

u32 lswapSizeInPages(u32 sectors) {
    // A rest of less than eight sectors makes no page: 87 sectors give 10 pages. From 261504
    // sectors on, the result stays 32688.
    return sectors < MAPPED_SECTORS + 1 ? sectors / LSWAP_PAGE_SECTORS : LSWAP_MAX_PAGES;
}

LSWAP_VOLUME::LSWAP_VOLUME(partition_info_tag* pi) : VOLUME_BASE(pi) {}

// Writes a page still marked dirty but drops the result; a caller that must know of a failed write
// calls UnInit itself.
LSWAP_VOLUME::~LSWAP_VOLUME() { UnInit(); }

int LSWAP_VOLUME::Init() { return Init(0); }

int LSWAP_VOLUME::Init(int create) {
    if (int r = VOLUME_BASE::Init()) return r;
    if (handle == VOL_NO_HANDLE) return KX_ERR_VOLUME_IN_USE;
    if (IsOpen()) UnInit();
    page_ = new (std::nothrow) STATE_MAP;
    if (!page_ || page_->Init(PAGE_BITS, 0) != KX_OK) {
        UnInit();
        delete page_;
        page_ = nullptr;
        return KX_ERR_NO_MEMORY;
    }
    pages_ = lswapSizeInPages(partition->sectorCount);
    if (create) {
        // Page 0 stays clear because it holds the map and the signature; 80 sectors make 10 pages,
        // of which 1 to 9 are set.
        page_->SetRange(1, pages_ > 1 ? pages_ - 1 : 0);
        u8 raw[LSWAP_PAGE_BYTES] = {};
        Store(page_, raw);
        std::memcpy(raw + LSWAP_SIGNATURE_OFFSET, SIGNATURE, SIGNATURE_LEN);
        page_->ClearRange(0, PAGE_BITS);
        // Loading the finished page back puts the signature's bits into the map; without that, the
        // Store in UnInit would write a page with no signature.
        Load(page_, raw);
        flags_ = OPEN | DIRTY;
        return KX_OK;
    }
    u8 raw[LSWAP_PAGE_BYTES];
    int r = static_cast<int>(kxLogRead(handle, 0, raw, LSWAP_PAGE_SECTORS));
    // DIRTY is left off, so opening and closing without MarkDirty in between writes nothing.
    flags_ = OPEN;
    if (r != KX_OK) return r;
    Load(page_, raw);
    // A page of another format must never be taken for a map and written.
    if (std::memcmp(raw + LSWAP_SIGNATURE_OFFSET, SIGNATURE, SIGNATURE_LEN) != 0) {
        const bool newer = std::memcmp(raw + LSWAP_SIGNATURE_OFFSET, NEW_SIGNATURE, SIGNATURE_LEN) == 0;
        UnInit();
        return static_cast<int>(newer ? LSWAP_ERR_NEW_FORMAT : LSWAP_ERR_BAD_PAGE);
    }
    return KX_OK;
}

// The map is dropped even when the write fails, so a second call finds nothing to write and
// returns KX_OK.
int LSWAP_VOLUME::UnInit() {
    int r = KX_OK;
    if (IsOpen() && page_) {
        if (flags_ & DIRTY) {
            u8 raw[LSWAP_PAGE_BYTES];
            Store(page_, raw);
            r = static_cast<int>(kxLogWrite(handle, 0, raw, LSWAP_PAGE_SECTORS));
        }
    }
    delete page_;
    page_ = nullptr;
    pages_ = 0;
    flags_ = 0;
    return r;
}

// One bad sector takes its whole page: sector 17 clears page 2. Sectors from 261504 on are passed
// over, and a null list changes nothing. The volume is not marked dirty here; that is left to the
// caller.
int LSWAP_VOLUME::AddBadSectors(BAD_SECT_LIST* list) {
    if (!IsOpen()) return static_cast<int>(LSWAP_ERR_NOT_OPEN);
    for (u32 i = 0; list && i < list->GetCount(); ++i) {
        const u32 s = (*list)[i];
        if (s < MAPPED_SECTORS) page_->Clear(s / LSWAP_PAGE_SECTORS);
    }
    return KX_OK;
}

int LSWAP_VOLUME::ClearBadSectors() {
    if (!IsOpen()) return static_cast<int>(LSWAP_ERR_NOT_OPEN);
    if (pages_ > 1) page_->SetRange(1, pages_ - 1);
    return KX_OK;
}

int LSWAP_VOLUME::GenerateBitmap(STATE_MAP** out, u32* sectorsPerUnit, u32* units, u32, u32* lastUsed) {
    if (!IsOpen()) return static_cast<int>(LSWAP_ERR_NOT_OPEN);
    if (!out || !sectorsPerUnit || !units) return KX_ERR_BAD_ARGUMENT;
    DropStateMap();
    STATE_MAP* map = new (std::nothrow) STATE_MAP;
    if (!map || map->Init(pages_, 0) != KX_OK) {
        delete map;
        return KX_ERR_NO_MEMORY;
    }
    // Unlike in page_, a set bit here means data a move has to carry. What was swapped out is not
    // kept, so only the signature page is set.
    map->Set(0);
    stateMap = map;
    *out = map;
    *sectorsPerUnit = LSWAP_PAGE_SECTORS;
    *units = pages_;
    if (lastUsed) *lastUsed = 1;
    return KX_OK;
}

int LSWAP_VOLUME::BeginMove(STATE_MAP** out, BAD_SECT_LIST* list, partition_info_tag* target, u32* sectorsPerUnit,
                            u32* units) {
    if (int r = GenerateBitmap(out, sectorsPerUnit, units, 0, nullptr)) return r;
    if (!target || !list || target->disk != partition->disk) return KX_OK;
    const u64 start = partition->startSector, end = start + target->sectorCount;
    const u64 tStart = target->startSector, tEnd = tStart + target->sectorCount - 1;
    u32 first = 0, count = 0;
    if (tStart >= start && tStart < end) {
        // The page of the target's start, not its sector.
        const u32 offset = static_cast<u32>(tStart - start);
        // With the area at sector 63, 16000 sectors long, a target at 79 and page 5 unusable, the
        // offset is 16, the search starts at page 2 and finds 5, and sectors 16 to 15999 are
        // tested.
        const u32 bad = page_->GetNextClear(offset / LSWAP_PAGE_SECTORS);
        if (bad != STATE_MAP_NONE && u64{bad} * LSWAP_PAGE_SECTORS < target->sectorCount) {
            first = offset;
            count = target->sectorCount > offset ? target->sectorCount - offset : 0;
        }
    } else if (tEnd >= start && tEnd < end) {
        const u32 bad = page_->GetNextClear(1);
        if (bad != STATE_MAP_NONE && u64{bad} * LSWAP_PAGE_SECTORS < tEnd - start) {
            first = 0;
            count = static_cast<u32>(tEnd - start);
        }
    }
    if (count == 0) return KX_OK;
    // The test reads through this partition's handle, so a larger target must not take it past
    // this partition's end.
    if (first + u64{count} > partition->sectorCount) count = partition->sectorCount - first;
    BAD_SECT_LIST* found = new (std::nothrow) BAD_SECT_LIST;
    if (!found) return KX_ERR_NO_MEMORY;
    int r = found->TestSects(handle, first, count, TEXT_CHECKING_BAD_SECTORS, 0xFFFFFFFFu);
    // The move's list holds disk sectors.
    BAD_SECT_LIST onDisk;
    for (u32 i = 0; r == KX_OK && i < found->GetCount(); ++i) r = onDisk.AddSectToList((*found)[i] + partition->startSector);
    if (r == KX_OK) r = list->MergeBadSects(&onDisk);
    delete found;
    return r;
}

int LSWAP_VOLUME::EndMove(BAD_SECT_LIST* list) {
    if (!IsOpen()) return static_cast<int>(LSWAP_ERR_NOT_OPEN);
    // While data travels the records span both extents; the size the area
    // has is the one the move saved.
    pages_ = lswapSizeInPages(partition->savedCount ? partition->savedCount : partition->sectorCount);
    page_->ClearRange(pages_, LSWAP_MAX_PAGES - pages_);
    // Pages become usable first and the list then takes its own away, so marks from the old place
    // do not follow the area; in the other order this call would undo the new marks.
    ClearBadSectors();
    BAD_SECT_LIST relative;
    for (u32 i = 0; list && i < list->GetCount(); ++i) {
        const u32 s = (*list)[i];
        // The subtraction below is unsigned and would wrap to a huge number for a sector before
        // the partition.
        if (s < partition->startSector) continue;
        if (int r = relative.AddSectToList(s - partition->startSector)) return r;
    }
    AddBadSectors(&relative);
    // The rebuilt map reaches the disk with the volume's close.
    MarkDirty();
    return KX_OK;
}

// The page holds just the map and the signature, with no position, serial number or geometry, so
// these three change nothing and report success.
int LSWAP_VOLUME::UpdateHiddenSects() { return KX_OK; }
int LSWAP_VOLUME::AssignSerialNumber(u32) { return KX_OK; }
int LSWAP_VOLUME::SetDriveGeometry(u16, u16) { return KX_OK; }
