// The EA set of one FAT file for the FAT to HPFS conversion, and the HPFS
// allocation sectors that describe where its data went.

#include <cstring>

#include "core/kxhandle.h"
#include "core/kxle.h"
#include "core/kxmem.h"
#include "core/kxpartedit.h"
#include "fat/fat_dir.h"
#include "fat/fat_ea.h"
#include "fat/fat_volume.h"

namespace {

constexpr u32 ALSEC_SELF_OFFSET = 4;
constexpr u32 ALSEC_PARENT_OFFSET = 8;
constexpr u32 ALSEC_FLAGS_OFFSET = 12;
constexpr u32 ALSEC_ENTRIES_OFFSET = 20;
constexpr u32 LEAF_BYTES = 12;
constexpr u32 NODE_BYTES = 8;
// Entries start at byte 20, so 60 nodes of 8 bytes end at byte 500 and stay inside the 512-byte
// sector.
constexpr u32 ALSEC_MAX_NODES = 60;
// Set when the entries point at further ALSECs instead of data runs; the next flag says that the
// parent sector is an fnode.
constexpr u8 ALSEC_NODES = 0x80;
constexpr u8 ALSEC_FNODE_PARENT = 0x20;

// FNODE and directory-entry fields the attributes fill.
constexpr u32 FN_ACL_IN_LEN = 40;
constexpr u32 FN_EA_OUT_LEN = 44;
constexpr u32 FN_EA_SECT = 48;
constexpr u32 FN_EA_IN_LEN = 52;
constexpr u32 FN_EA_ALSEC = 54;
constexpr u32 FN_NEED_EA = 164;
constexpr u32 FN_INSIDE_OFFSET = 184;
constexpr u32 FN_INSIDE = 196;
// The inside area runs from byte 196 to the end of the 512-byte fnode (196 + 316 = 512), and an
// ACL already stored there uses up its front.
constexpr u32 FN_INSIDE_BYTES = 316;
constexpr u32 DE_FLAGS = 2;
constexpr u32 DE_EA_SIZE = 24;
constexpr u8 DE_NEEDS_EA = 0x80;

constexpr u8 EA_NEEDED = 0x80;
constexpr u8 EA_OUTSIDE = 0x01;
constexpr u8 EA_IN_ALSEC = 0x02;
// A value of exactly 128 bytes stays in the list; one of 129 goes to sectors of its own and leaves
// an 8-byte reference behind.
constexpr u32 EA_INLINE_MAX = 128;
constexpr u32 STAGING_BYTES = 1024;
constexpr u32 EA_REF_BYTES = 8;

// Shared by every FAT_EA object; it must be installed before anything here needs a disk sector.
HPFS_SECTOR_ALLOCATOR gAllocate = nullptr;

// Without an allocator this fails with KX_ERR_NOT_SUPPORTED, yet a set small enough to stay inside
// the fnode still converts, because it never asks for a sector.
KXRESULT Assign(u32* first, u32 count) {
    if (!gAllocate) return KX_ERR_NOT_SUPPORTED;
    return gAllocate(first, count, HPFS_EA_ASSIGN_FLAGS);
}

// The target address is taken from the sector's own self field, so that field must be filled
// before the call.
KXRESULT WriteAlsec(ALSEC* a, u32 handle) {
    return kxLogWrite(handle, kxGetLe32(a->bytes + ALSEC_SELF_OFFSET), a->bytes, 1);
}

// An ALSEC of its own sector under `parent` that describes the runs.
int RunsInAlsec(HPFS_RUN* runs, u32 count, u32 parent, u32 handle, u32* sector) {
    ALSEC a{};
    if (KXRESULT r = Assign(sector, 1)) return static_cast<int>(r);
    // The self field has to be in place before HpfsBuildAlsec runs, which copies it into each leaf
    // sector as the parent.
    kxPutLe32(a.bytes + ALSEC_SELF_OFFSET, *sector);
    kxPutLe32(a.bytes + ALSEC_PARENT_OFFSET, parent);
    a.bytes[ALSEC_FLAGS_OFFSET] = ALSEC_FNODE_PARENT;
    if (count <= ALSEC_MAX_LEAVES) {
        FillLeaf(&a, runs, count, 0);
        a.bytes[ALSEC_FLAGS_OFFSET] = ALSEC_FNODE_PARENT;
    } else if (int r = HpfsBuildAlsec(runs, count, &a, handle)) {
        return r;
    }
    // With more runs than one leaf block holds, the leaf sectors are on disk by now and this top
    // sector, which points at them, goes out last.
    return static_cast<int>(WriteAlsec(&a, handle));
}

}  // namespace

void FatEaSetHpfsAllocator(HPFS_SECTOR_ALLOCATOR allocator) { gAllocate = allocator; }

// Starts with UnInit so that a second Init does not leak the first volume and buffer. If only
// volume->Init fails, both stay allocated until UnInit.
int FAT_EA::Init(partition_info_tag* pi) {
    UnInit();
    volume = new FAT_VOLUME(pi);
    if (!volume || kxGetMemory(EA_SET_BUFFER_BYTES, &buffer) != KX_OK) {
        UnInit();
        return KX_ERR_NO_MEMORY;
    }
    return volume->Init();
}

void FAT_EA::UnInit() {
    delete volume;
    volume = nullptr;
    kxFreeMemory(&buffer);
    loaded = 0;
}

// A deleted or out-of-range handle counts as success with nothing loaded, as does handle 0, so
// CreateHpfsEa then returns at once and the file is converted without attributes.
int FAT_EA::LoadEa(u16 handle) {
    loaded = 0;
    if (handle == 0) return KX_OK;
    if (!volume || !buffer) return KX_ERR_BAD_ARGUMENT;
    int r = volume->GetEA(handle, buffer, EA_SET_BUFFER_BYTES);
    if (r == KX_OK) loaded = 1;
    if (r == static_cast<int>(FAT_ERR_EA_DELETED) || r == static_cast<int>(FAT_ERR_EA_RANGE)) return KX_OK;
    return r;
}

void FAT_EA::GetLongname(char* out) {
    if (out) out[0] = '\0';
}

// Walks the FAT attribute list once, moves large values to their own sectors and builds the HPFS
// list in a staging buffer, then stores that list inside the fnode or outside it. Both records are
// changed in memory only, and not before the whole list has parsed; sectors for values may already
// be written when a later attribute fails.
int FAT_EA::CreateHpfsEa(FNODE* fnodeRecord, u32 fnodeSector, HPFS_DIRENTRY* entryRecord, u32 handle) {
    if (!loaded) return KX_OK;
    u8* fnode = reinterpret_cast<u8*>(fnodeRecord);
    u8* entry = reinterpret_cast<u8*>(entryRecord);
    const u32 length = kxGetLe32(buffer + EA_SET_LENGTH_OFFSET);
    // GetEA bounds the set by the buffer; the list must fit in it too.
    if (length < 4 || u64{length} + EA_SET_LENGTH_OFFSET > EA_SET_BUFFER_BYTES) return static_cast<int>(FAT_ERR_EA_CORRUPT);
    // The length field counts its own four bytes, so a length of 4 means an empty list.
    const u32 attrBytes = length - 4;
    u8 staging[STAGING_BYTES];
    u32 staged = 0, stagedTotal = 0, fatTotal = 0, needed = 0;
    HPFS_RUN listRuns[HPFS_RUN_LIMIT];
    u32 listCount = 0;
    for (u32 done = 0; done < attrBytes;) {
        const u8* a = buffer + EA_SET_LIST_OFFSET + done;
        // The four fixed bytes must be inside the list before the name and value lengths are read
        // from them.
        if (done + 4 > attrBytes) return static_cast<int>(FAT_ERR_EA_CORRUPT);
        const u32 nameLen = a[1], valueLen = kxGetLe16(a + 2);
        // The 5 is the four-byte head plus the zero that ends the name.
        if (u64{done} + nameLen + valueLen + 5 > attrBytes) return static_cast<int>(FAT_ERR_EA_CORRUPT);
        const u8* value = a + 5 + nameLen;
        u8 flags = a[0];
        if (flags & EA_NEEDED) ++needed;
        // Room for the longest case: four head bytes, a 255-byte name and its zero.
        u8 head[4 + 256];
        u32 stagedValue = valueLen;
        u8 ref[EA_REF_BYTES];
        if (valueLen > EA_INLINE_MAX) {
            HPFS_RUN runs[HPFS_RUN_LIMIT];
            u32 count = 0;
            if (int r = HpfsWrite(runs, &count, HPFS_RUN_LIMIT, value, valueLen, handle)) return r;
            u32 sector = runs[0].firstSector;
            if (count == 1) {
                flags |= EA_OUTSIDE;
            } else {
                if (int r = RunsInAlsec(runs, count, fnodeSector, handle, &sector)) return r;
                flags |= EA_OUTSIDE | EA_IN_ALSEC;
            }
            // The reference that replaces the value holds its full length, then the sector where
            // it starts.
            kxPutLe32(ref, valueLen);
            kxPutLe32(ref + 4, sector);
            stagedValue = EA_REF_BYTES;
        }
        head[0] = flags;
        head[1] = static_cast<u8>(nameLen);
        kxPutLe16(head + 2, static_cast<u16>(stagedValue));
        std::memcpy(head + 4, a + 4, nameLen + 1);
        const u32 item = nameLen + stagedValue + 5;
        // A staged item is at most 255 + 128 + 5 = 388 bytes, and at most one sector is pending
        // before it, so 1024 bytes are enough.
        if (staged + item > STAGING_BYTES) return static_cast<int>(FAT_ERR_EA_CORRUPT);
        std::memcpy(staging + staged, head, 4 + nameLen + 1);
        // A staged length of 8 alone does not prove a reference, since a small value can be 8
        // bytes long too; the original length decides.
        std::memcpy(staging + staged + 5 + nameLen, stagedValue == EA_REF_BYTES && valueLen > EA_INLINE_MAX ? ref : value,
                    stagedValue);
        staged += item;
        stagedTotal += item;
        // Counts values at full size: a 5-byte name with a 1000-byte value adds 1010 here but only
        // 18 to stagedTotal.
        fatTotal += nameLen + valueLen + 5;
        // Whole sectors of the list go out as they fill.
        if (staged > SECTOR_SIZE) {
            // Flushing only above a full sector leaves at least one byte staged, so the final
            // write after the loop is never empty. One flush per item is enough, as at most 388
            // bytes remain.
            if (int r = HpfsWrite(listRuns, &listCount, HPFS_RUN_LIMIT, staging, SECTOR_SIZE, handle)) return r;
            std::memmove(staging, staging + SECTOR_SIZE, staged - SECTOR_SIZE);
            staged -= SECTOR_SIZE;
        }
        done += nameLen + valueLen + 5;
    }
    const u32 aclInside = kxGetLe16(fnode + FN_ACL_IN_LEN);
    // With a 20-byte ACL inside, 296 bytes are free: a list of 296 bytes stays in the fnode and
    // one of 297 goes out.
    if (listCount > 0 || stagedTotal > FN_INSIDE_BYTES - aclInside) {
        if (int r = HpfsWrite(listRuns, &listCount, HPFS_RUN_LIMIT, staging, staged, handle)) return r;
        kxPutLe32(fnode + FN_EA_OUT_LEN, stagedTotal);
        if (listCount == 1) {
            kxPutLe32(fnode + FN_EA_SECT, listRuns[0].firstSector);
            fnode[FN_EA_ALSEC] = 0;
        } else {
            u32 sector = 0;
            if (int r = RunsInAlsec(listRuns, listCount, fnodeSector, handle, &sector)) return r;
            kxPutLe32(fnode + FN_EA_SECT, sector);
            // Tells the reader that FN_EA_SECT names an ALSEC and not the list itself, which
            // happens once the list has taken more than one run.
            fnode[FN_EA_ALSEC] = 2;
        }
    } else {
        // The list goes directly behind the ACL, so the ACL and its length must already be in the
        // fnode.
        std::memcpy(fnode + FN_INSIDE + aclInside, staging, stagedTotal);
        kxPutLe16(fnode + FN_EA_IN_LEN, static_cast<u16>(stagedTotal));
        kxPutLe16(fnode + FN_INSIDE_OFFSET, FN_INSIDE);
    }
    kxPutLe32(entry + DE_EA_SIZE, fatTotal);
    // Adds to the count already in the fnode, so the caller must have initialised that field.
    const u32 need = kxGetLe32(fnode + FN_NEED_EA) + needed;
    kxPutLe32(fnode + FN_NEED_EA, need);
    if (need) entry[DE_FLAGS] |= DE_NEEDS_EA;
    return KX_OK;
}

// Returns the logical sector after the last run, which the next leaf block takes as its start. The
// flags byte is left alone.
u32 FillLeaf(ALSEC* alsec, const HPFS_RUN* runs, u32 count, u32 firstLogical) {
    u8* b = alsec->bytes;
    if (count > ALSEC_MAX_LEAVES) count = ALSEC_MAX_LEAVES;
    u32 logical = firstLogical;
    for (u32 i = 0; i < ALSEC_MAX_LEAVES; ++i) {
        u8* leaf = b + ALSEC_ENTRIES_OFFSET + i * LEAF_BYTES;
        if (i < count) {
            // Runs are measured in bytes but mapped in whole sectors: 1000 bytes take 2.
            const u32 sectors = static_cast<u32>((u64{runs[i].bytes} + 511) / 512);
            kxPutLe32(leaf, logical);
            kxPutLe32(leaf + 4, sectors);
            kxPutLe32(leaf + 8, runs[i].firstSector);
            logical += sectors;
        } else {
            kxPutLe32(leaf, 0xFFFFFFFF);
            kxPutLe32(leaf + 4, 0);
            kxPutLe32(leaf + 8, 0);
        }
    }
    kxPutLe32(b, ALSEC_SIGNATURE);
    b[16] = static_cast<u8>(ALSEC_MAX_LEAVES - count);
    b[17] = static_cast<u8>(count);
    // Offset of the first free entry, counted from the flags byte at 12: two runs give 32, which
    // is byte 44.
    kxPutLe16(b + 18, static_cast<u16>(count * LEAF_BYTES + 8));
    return logical;
}

// Appends exactly one run per call, and none for zero bytes. *count is both input and output, so
// repeated calls build up one list.
int HpfsWrite(HPFS_RUN* runs, u32* count, u32 limit, const void* data, u32 bytes, u32 handle) {
    if (bytes == 0) return KX_OK;
    if (!count) return KX_ERR_BAD_ARGUMENT;
    if (*count >= limit) return FAT_ERR_RUN_LIST_FULL;
    const u32 sectors = (bytes + 511) / 512;
    u32 first = 0;
    if (KXRESULT r = Assign(&first, sectors)) return static_cast<int>(r);
    u8* buf = nullptr;
    if (kxGetMemory(sectors * SECTOR_SIZE, &buf) != KX_OK) return KX_ERR_NO_MEMORY;
    // The tail of the last sector is written as zeros.
    std::memset(buf, 0, sectors * SECTOR_SIZE);
    std::memcpy(buf, data, bytes);
    KXRESULT r = kxLogWrite(handle, first, buf, sectors);
    kxFreeMemory(&buf);
    if (r) return static_cast<int>(r);
    // Adds up to the exact byte count: 1000 bytes are one full sector plus 488.
    runs[*count] = {(sectors - 1) * 512 + (bytes % 512 ? bytes % 512 : 512), first};
    ++*count;
    return KX_OK;
}

// The caller sets the self field and flags of `top` and writes it afterwards; only the leaf
// sectors below it are written here.
int HpfsBuildAlsec(HPFS_RUN* runs, u32 count, ALSEC* top, u32 handle) {
    if (!top || (count && !runs)) return KX_ERR_BAD_ARGUMENT;
    if (count <= ALSEC_MAX_LEAVES) {
        const u8 flags = top->bytes[ALSEC_FLAGS_OFFSET];
        FillLeaf(top, runs, count, 0);
        top->bytes[ALSEC_FLAGS_OFFSET] = flags;
        return KX_OK;
    }
    u8* t = top->bytes;
    kxPutLe32(t, ALSEC_SIGNATURE);
    t[ALSEC_FLAGS_OFFSET] |= ALSEC_NODES;
    t[16] = ALSEC_MAX_NODES;
    t[17] = 0;
    kxPutLe16(t + 18, 8);
    for (u32 i = 0; i < ALSEC_MAX_NODES; ++i) {
        kxPutLe32(t + ALSEC_ENTRIES_OFFSET + i * NODE_BYTES, 0xFFFFFFFF);
        kxPutLe32(t + ALSEC_ENTRIES_OFFSET + i * NODE_BYTES + 4, 0);
    }
    u32 logical = 0;
    const u32 parent = kxGetLe32(t + ALSEC_SELF_OFFSET);
    for (u32 i = 0; i < count; i += ALSEC_MAX_LEAVES) {
        if (t[17] == ALSEC_MAX_NODES) return FAT_ERR_RUN_LIST_FULL;
        ALSEC leaf{};
        const u32 n = count - i < ALSEC_MAX_LEAVES ? count - i : ALSEC_MAX_LEAVES;
        logical = FillLeaf(&leaf, runs + i, n, logical);
        // The leaf's flags stay zero, because its parent is an ALSEC and not an fnode.
        kxPutLe32(leaf.bytes + ALSEC_PARENT_OFFSET, parent);
        u32 sector = 0;
        if (KXRESULT r = Assign(&sector, 1)) return static_cast<int>(r);
        kxPutLe32(leaf.bytes + ALSEC_SELF_OFFSET, sector);
        if (KXRESULT r = WriteAlsec(&leaf, handle)) return static_cast<int>(r);
        u8* node = t + ALSEC_ENTRIES_OFFSET + t[17] * NODE_BYTES;
        const bool last = i + n >= count;
        // Each node carries the first logical sector beyond its leaf, and the last carries
        // 0xFFFFFFFF so that a search always ends there.
        kxPutLe32(node, last ? 0xFFFFFFFF : logical);
        kxPutLe32(node + 4, sector);
        --t[16];
        ++t[17];
        kxPutLe16(t + 18, static_cast<u16>(kxGetLe16(t + 18) + NODE_BYTES));
    }
    return KX_OK;
}
