// The Linux swap engine: a swap area carries only its first 4096-byte page,
// a map of which pages may be used ending in "SWAP-SPACE".
#pragma once

#include "core/fsinfo.h"
#include "core/volbase.h"

// Information of a swap partition.
struct lswap_info_tag {
    fs_info_head_tag head;
    u32 usedSectors;
    u32 freeSectors;
    u32 badSectors;
};

inline constexpr u32 LSWAP_PAGE_BYTES = 4096;
inline constexpr u32 LSWAP_PAGE_SECTORS = 8;
inline constexpr u32 LSWAP_SIGNATURE_OFFSET = 4086;
inline constexpr u32 LSWAP_MAX_PAGES = 32688;  // the bits the page holds before its signature
inline constexpr u32 LSWAP_MIN_SECTORS = 80;

inline constexpr KXRESULT LSWAP_ERR_BAD_PAGE = 102;
inline constexpr KXRESULT LSWAP_ERR_TOO_SMALL = 1048;
inline constexpr KXRESULT LSWAP_ERR_NEW_FORMAT = 510;
inline constexpr KXRESULT LSWAP_ERR_NOT_OPEN = 725;
inline constexpr KXRESULT LSWAP_ERR_NO_LIST = 9;

u32 lswapSizeInPages(u32 sectors);

class LSWAP_VOLUME : public VOLUME_BASE {
public:
    explicit LSWAP_VOLUME(partition_info_tag* pi);
    ~LSWAP_VOLUME() override;

    int Init() override;
    int UnInit() override;
    // Sectors counted from the partition start.
    int AddBadSectors(BAD_SECT_LIST* list) override;
    int ClearBadSectors() override;
    int GenerateBitmap(STATE_MAP** map, u32* sectorsPerUnit, u32* units, u32 unused, u32* lastUsed) override;
    int BeginMove(STATE_MAP** map, BAD_SECT_LIST* bad, partition_info_tag* target, u32* sectorsPerUnit,
                  u32* units) override;
    // The list holds disk sectors, as a move's read test finds them.
    int EndMove(BAD_SECT_LIST* list) override;
    int UpdateHiddenSects() override;
    int AssignSerialNumber(u32 serial) override;
    int SetDriveGeometry(u16 heads, u16 sectorsPerTrack) override;

    // create: a new page with every page but the first usable. Opening
    // refuses a page of the new format (510) and one without a signature
    // (102), so neither is ever written over.
    int Init(int create);

    bool IsOpen() const { return (flags_ & OPEN) != 0; }
    u32 PageCount() const { return pages_; }
    void SetPageCount(u32 pages) { pages_ = pages; }
    STATE_MAP* Page() const { return page_; }
    void MarkDirty() { flags_ |= DIRTY; }
    void ClearDirty() { flags_ &= ~DIRTY; }

private:
    static constexpr u32 OPEN = 0x1;
    static constexpr u32 DIRTY = 0x2;

    STATE_MAP* page_ = nullptr;
    u32 pages_ = 0;
    u32 flags_ = 0;
};

struct lswap_info_tag;
KXRESULT lswapFormat(partition_info_tag* pi, const char* unusedLabel, int test);
KXRESULT lswapCheck(partition_info_tag* pi, lswap_info_tag* out);
// flags bit 0: read-test the sectors a grow adds.
KXRESULT lswapResize(partition_info_tag* pi, u32 sectors, u8 flags);
KXRESULT lswapEstimateFilesAndFreeSects(partition_info_tag* pi, u32* freeSectors);
KXRESULT GetLswapInfo(partition_info_tag* pi, lswap_info_tag* out);
KXRESULT lswapInfo(LSWAP_VOLUME* volume, lswap_info_tag* out);
