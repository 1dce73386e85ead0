// SYSTEM_BLOCKS: numbered blocks of one size in 64 KB data pages, found
// through index tables of 1000 descriptors each.
#include <cstring>

#include "core/kxmem.h"
#include "fat/fat_blocks.h"

// Keeps numbered blocks as descriptors in index tables, with their bytes packed into shared pages.
// AddBlock passes each descriptor through the CompressBlockData hook, which may shrink or drop the
// data, then copies what is left to a page and enters the descriptor in the last table. FindBlock
// answers from a pointer array rebuilt after additions, or from the tables when that array would
// be too sparse. GetBlockData undoes the hook through DecompressBlockData. A descriptor pointer
// from FindBlock holds only until the next AddBlock.
SYSTEM_BLOCKS::SYSTEM_BLOCKS() { Initialize(); }

SYSTEM_BLOCKS::~SYSTEM_BLOCKS() { DestroyBlocks(); }

void SYSTEM_BLOCKS::Initialize() {
    blockCount = 0;
    page = nullptr;
    pageUsed = 0;
    pageCount = 0;
    tableCount = 0;
    lastTable = 0;
    std::memset(pages, 0, sizeof pages);
    std::memset(tables, 0, sizeof tables);
}

void SYSTEM_BLOCKS::DestroyBlocks() {
    // The index points into the tables' entries, so it goes before them.
    DropIndex();
    for (u32 i = 0; i < tableCount; ++i) delete tables[i];
    for (u32 i = 0; i < pageCount; ++i) kxFreeMemory(&pages[i]);
    // With the counts at zero a second call frees no table or page twice, which matters as both a
    // derived destructor and this class's own call it.
    tableCount = pageCount = 0;
}

void SYSTEM_BLOCKS::DeleteAllBlocks() {
    DestroyBlocks();
    Initialize();
}

KXRESULT SYSTEM_BLOCKS::AddBlock(u32 number, void* data, u16 type, u16 entries, u32 flags, int* stored) {
    if (stored) *stored = 0;
    SYS_BLOCK_ENTRY e{};
    e.blockNumber = number;
    e.data = data;
    e.blockType = type;
    e.dataSize = blockSize;
    e.entries = entries;
    ++blockCount;
    CompressBlockData(&e);
    // A descriptor may move inside its table as this one goes in.
    indexFresh_ = false;

    // With bit 0 of flags set the descriptor keeps the caller's pointer, so that memory must
    // outlive the block. Otherwise the bytes are copied and stored reports 1; an all-zero block
    // needs no room and reports 0.
    if (!(flags & 1) && !(e.flags & SBE_ALL_ZERO) && e.dataSize != 0) {
        // A block is not split between pages: with 5,536 bytes left, a block of 6,000 opens a new
        // page and the rest of the old one stays unused.
        if (!page || SB_PAGE_SIZE - pageUsed < e.dataSize) {
            if (pageCount == SB_MAX_PAGES) return KX_ERR_NO_MEMORY;
            u8* fresh = nullptr;
            if (kxGetMemory(SB_PAGE_SIZE, &fresh) != KX_OK) return KX_ERR_NO_MEMORY;
            pages[pageCount++] = page = fresh;
            pageUsed = 0;
        }
        std::memcpy(page + pageUsed, e.data, e.dataSize);
        e.data = page + pageUsed;
        pageUsed += e.dataSize;
        if (stored) *stored = 1;
    }

    // Having no table counts as a full one, so the first block and the one after a full table take
    // the same path below.
    KXRESULT r = tableCount == 0 ? FAT_ERR_TABLE_FULL : tables[tableCount - 1]->AddEntry(&e);
    if (r == FAT_ERR_TABLE_FULL) {
        if (tableCount == SB_MAX_TABLES) return KX_ERR_NO_MEMORY;
        BLOCK_TABLE* t = new BLOCK_TABLE(SB_TABLE_ENTRIES);
        if (!t || !t->Valid()) {
            delete t;
            return KX_ERR_NO_MEMORY;
        }
        tables[tableCount++] = t;
        r = t->AddEntry(&e);
    }
    return r;
}

void SYSTEM_BLOCKS::DropIndex() {
    if (index_) kxFreeMemory(&index_);
    indexSize_ = 0;
    indexFresh_ = false;
}

void SYSTEM_BLOCKS::BuildIndex() {
    DropIndex();
    // Set before the attempt, so that an index refused below is not tried again at every lookup;
    // FindBlock then searches the tables.
    indexFresh_ = true;
    u32 highest = 0;
    for (u32 t = 0; t < tableCount; ++t)
        if (tables[t]->count && tables[t]->highest > highest) highest = tables[t]->highest;
    // Numbers far apart would cost more pointers than there are blocks.
    const u64 size = u64{highest} + 1;
    // With 10 blocks the limit is 84 pointers: a highest number of 83 is indexed, 84 is not.
    if (size > u64{blockCount} * 2 + 64 || size * sizeof(SYS_BLOCK_ENTRY*) > 0xFFFFFFFFu) return;
    if (kxGetMemory(static_cast<u32>(size * sizeof(SYS_BLOCK_ENTRY*)), &index_) != KX_OK) return;
    std::memset(index_, 0, size * sizeof(SYS_BLOCK_ENTRY*));
    indexSize_ = static_cast<u32>(size);
    // A number held twice answers from the first table, as a search from the
    // first table would.
    for (u32 t = tableCount; t-- > 0;)
        for (u32 i = 0; i < tables[t]->count; ++i) index_[tables[t]->entries[i].blockNumber] = &tables[t]->entries[i];
}

KXRESULT SYSTEM_BLOCKS::FindBlock(u32 number, SYS_BLOCK_ENTRY** out) {
    if (tableCount == 0) return FAT_ERR_BLOCK_NOT_FOUND;
    if (!indexFresh_) BuildIndex();
    if (index_) {
        if (number >= indexSize_ || !index_[number]) return FAT_ERR_BLOCK_NOT_FOUND;
        *out = index_[number];
        return KX_OK;
    }
    // The search starts at the table that answered last and wraps round, so blocks read in order
    // seldom touch another table.
    if (lastTable >= tableCount) lastTable = 0;
    for (u32 k = 0; k < tableCount; ++k) {
        u32 t = (lastTable + k) % tableCount;
        if (tables[t]->FindEntry(number, out) == KX_OK) {
            lastTable = t;
            return KX_OK;
        }
    }
    return FAT_ERR_BLOCK_NOT_FOUND;
}

KXRESULT SYSTEM_BLOCKS::GetBlockData(u32 number, void* buffer, u32 length) {
    SYS_BLOCK_ENTRY* e = nullptr;
    KXRESULT r = FindBlock(number, &e);
    if (r != KX_OK) return r;
    if (DecompressBlockData(e, buffer, length)) return KX_OK;
    // A block kept shorter than the request is padded with zeros; a longer one is cut at length.
    if (e->dataSize < length) {
        std::memset(buffer, 0, length);
        if (e->data) std::memcpy(buffer, e->data, e->dataSize);
    } else {
        std::memcpy(buffer, e->data, length);
    }
    return KX_OK;
}

int SYSTEM_BLOCKS::CompressBlockData(SYS_BLOCK_ENTRY* e) {
    const u8* p = static_cast<const u8*>(e->data);
    bool zero = true;
    // A null pointer leaves zero true, so a block added without data becomes an all-zero block.
    for (u32 i = 0; p && zero && i < e->dataSize; ++i) zero = p[i] == 0;
    if (!zero) return 0;
    e->flags |= SBE_ALL_ZERO;
    e->data = nullptr;
    e->dataSize = 0;
    return 1;
}

int SYSTEM_BLOCKS::DecompressBlockData(SYS_BLOCK_ENTRY* e, void* buffer, u32 length) {
    if (!(e->flags & SBE_ALL_ZERO)) return 0;
    std::memset(buffer, 0, length);
    return 1;
}
