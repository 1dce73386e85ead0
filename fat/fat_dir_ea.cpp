// The OS/2 extended-attribute file: its header, its handle table, and the
// attribute set of one handle. Every count and offset comes off the disk and
// is bounded by the file and the buffers before use.
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxle.h"
#include "core/kxmem.h"
#include "fat/fat_ea.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"

namespace {

constexpr u32 EA_HEADER_BYTES = 512;
constexpr u32 EA_BASES_OFFSET = 32;
constexpr u32 EA_GROUPS = (EA_HEADER_BYTES - EA_BASES_OFFSET) / 2;  // 240 group bases
constexpr u32 EA_PER_GROUP = 128;
constexpr u32 EA_LENGTH_OFFSET = 26;
constexpr u16 EA_NONE = 0xFFFF;

// A read or seek that the file's size allows but its chain does not hold, or
// a header, table or set that the size does not hold: the file is shorter
// than what it indexes.
int ShortFile(const char* what) {
    dprintf("EA file too short for its %s\r\n", what);
    return FAT_ERR_BAD_CLUSTER;
}
bool Short(int r) { return r == static_cast<int>(FAT_ERR_PAST_END) || r == static_cast<int>(FAT_ERR_SEEK); }

}  // namespace

int FAT_VOLUME::OpenEA() {
    if (!vars) return KX_ERR_BAD_ARGUMENT;
    delete eaFile;
    eaFile = nullptr;
    kxFreeMemory(&eaIndex);
    eaHandles = 0;
    eaClusts = 0;
    FAT_FILE* f = nullptr;
    if (int r = OpenFile(FAT_EA_FILE_NAME, &f, 0)) return r;
    eaFileSize = f->entry.GetSize();
    int r = eaFileSize < EA_HEADER_BYTES ? ShortFile("header") : Read(f, eaHeader, EA_HEADER_BYTES);
    if (Short(r)) r = ShortFile("header");
    u32 indexClusts = kxGetLe16(eaHeader + EA_BASES_OFFSET);
    u64 tableBytes = u64{indexClusts} * bytesPerClust;
    if (r == KX_OK && (indexClusts == 0 || tableBytes < EA_HEADER_BYTES)) {
        dprintf("Invalid EA header (no index clusters)\r\n");
        r = FAT_ERR_EA_CORRUPT;
    }
    if (r == KX_OK && tableBytes > eaFileSize) r = ShortFile("handle table");
    if (r == KX_OK) {
        tableBytes -= EA_HEADER_BYTES;
        u64 handles = tableBytes / 2;
        if (handles > u64{EA_GROUPS} * EA_PER_GROUP) handles = u64{EA_GROUPS} * EA_PER_GROUP;
        u32 bytes = static_cast<u32>(handles * 2);
        if (bytes && kxGetMemory(bytes, &eaIndex) != KX_OK) r = KX_ERR_NO_MEMORY;
        if (r == KX_OK && bytes) r = Read(f, eaIndex, bytes);
        if (Short(r)) r = ShortFile("handle table");
        if (r == KX_OK) {
            // The table as stored is little-endian.
            u8* raw = reinterpret_cast<u8*>(eaIndex);
            for (u32 i = 0; i < handles; ++i) eaIndex[i] = kxGetLe16(raw + 2 * i);
            eaHandles = static_cast<u32>(handles);
            eaClusts = indexClusts;
        }
    }
    if (r != KX_OK) {
        kxFreeMemory(&eaIndex);
        eaHandles = 0;
        delete f;
        return r;
    }
    eaFile = f;
    return KX_OK;
}

int FAT_VOLUME::GetEAClustIdx(u32 h, u32* out) {
    if (!out) return KX_ERR_BAD_ARGUMENT;
    *out = 0;
    if (!eaFile || h >= eaHandles || h / EA_PER_GROUP >= EA_GROUPS) return FAT_ERR_EA_RANGE;
    u16 base = kxGetLe16(eaHeader + EA_BASES_OFFSET + 2 * (h / EA_PER_GROUP));
    u16 offset = eaIndex[h];
    if (offset == EA_NONE || base == EA_NONE) return FAT_ERR_EA_DELETED;
    *out = u32{base} + offset;
    return KX_OK;
}

int FAT_VOLUME::GetEA(u32 h, u8* buf, u32 size) {
    if (!buf || !vars) return KX_ERR_BAD_ARGUMENT;
    if (!eaFile) {
        if (int r = OpenEA()) return r;
    }
    u32 idx = 0;
    if (int r = GetEAClustIdx(h, &idx)) return r;
    // Where the set lies and how long it says it is come off the disk: the
    // set must lie inside the file, by its size and along its chain.
    const u32 fileBytes = eaFile->entry.GetSize();
    const u64 at = u64{idx} * bytesPerClust;
    if (at + EA_LENGTH_OFFSET + 4 > fileBytes) return ShortFile("EA set");
    const u32 room = static_cast<u32>(fileBytes - at);
    if (int r = Seek(eaFile, static_cast<u32>(at))) return Short(r) ? ShortFile("EA set") : r;
    u32 first = bytesPerClust < size ? bytesPerClust : size;
    if (first > room) first = room;
    if (first < EA_LENGTH_OFFSET + 4) return FAT_ERR_EA_TOO_LARGE;
    if (int r = Read(eaFile, buf, first)) return Short(r) ? ShortFile("EA set") : r;
    u64 total = u64{kxGetLe32(buf + EA_LENGTH_OFFSET)} + EA_LENGTH_OFFSET;
    // The 26-byte head counts against the buffer as well as the list.
    if (total > size) return FAT_ERR_EA_TOO_LARGE;
    if (total > room) return ShortFile("EA set");
    if (total > first) {
        int r = Read(eaFile, buf + first, static_cast<u32>(total - first));
        return Short(r) ? ShortFile("EA set") : r;
    }
    return KX_OK;
}
