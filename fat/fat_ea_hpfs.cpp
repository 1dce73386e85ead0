// The EA set of one FAT file for the FAT to HPFS conversion, and the HPFS
// allocation sectors that describe where its data went.

#include "core/kxle.h"
#include "core/kxmem.h"
#include "core/kxpartedit.h"
#include "fat/fat_dir.h"
#include "fat/fat_ea.h"
#include "fat/fat_volume.h"

namespace {

constexpr u32 ALSEC_ENTRIES_OFFSET = 20;
constexpr u32 LEAF_BYTES = 12;

}  // namespace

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

int FAT_EA::CreateHpfsEa(FNODE*, u32, HPFS_DIRENTRY*, u32) {
    if (!loaded) return KX_OK;
    // Waits for the HPFS converter's sector allocator (HpfsAssignSect) and
    // its FNODE and directory-entry records.
    return KX_ERR_NOT_SUPPORTED;
}

u32 FillLeaf(ALSEC* alsec, const HPFS_RUN* runs, u32 count, u32 firstLogical) {
    u8* b = alsec->bytes;
    if (count > ALSEC_MAX_LEAVES) count = ALSEC_MAX_LEAVES;
    u32 logical = firstLogical;
    for (u32 i = 0; i < ALSEC_MAX_LEAVES; ++i) {
        u8* leaf = b + ALSEC_ENTRIES_OFFSET + i * LEAF_BYTES;
        if (i < count) {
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
    kxPutLe16(b + 18, static_cast<u16>(count * LEAF_BYTES + 8));
    return logical;
}

int HpfsWrite(HPFS_RUN*, u32* count, u32 limit, const void*, u32 bytes, u32) {
    if (bytes == 0) return KX_OK;
    if (!count) return KX_ERR_BAD_ARGUMENT;
    if (*count >= limit) return FAT_ERR_RUN_LIST_FULL;
    // Waits for the HPFS converter's sector allocator (HpfsAssignSect).
    return KX_ERR_NOT_SUPPORTED;
}

int HpfsBuildAlsec(HPFS_RUN* runs, u32 count, ALSEC* top, u32) {
    if (!top || (count && !runs)) return KX_ERR_BAD_ARGUMENT;
    if (count <= ALSEC_MAX_LEAVES) {
        FillLeaf(top, runs, count, 0);
        return KX_OK;
    }
    // A node block needs leaf sectors from the HPFS converter's allocator
    // (HpfsAssignSect), which does not exist yet.
    return KX_ERR_NOT_SUPPORTED;
}
