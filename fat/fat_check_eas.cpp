// The check of the OS/2 extended-attribute file: header, handle table, and
// every EA set with its typed values. Every length comes off the disk and is
// held to the set that holds it.
#include <memory>

#include "core/kxdebug.h"
#include "core/kxle.h"
#include "core/kxmem.h"
#include "core/kxpartedit.h"
#include "core/progress.h"
#include "fat/fat_ea.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"

namespace {

// Bounds the stack: a nested list needs only four bytes of header, so a 64 KB value could
// otherwise recurse thousands of levels. The outermost value counts as level 1.
constexpr u32 MAX_NESTING = 20;
// Shared by the recursion; back at its value whenever a check returns.
u32 gNesting = 0;

// Lowers the count on each way out of CheckAttribute, errors included, so one damaged set does not
// use up levels for the next.
struct NestingGuard {
    NestingGuard() { ++gNesting; }
    ~NestingGuard() { --gNesting; }
};

int Corrupt(const char* trace) {
    dprintf("%s\r\n", trace);
    return FAT_ERR_EA_CORRUPT;
}

// These types share one layout: type word, length word, then that many bytes. The list types
// 0xFFDE and 0xFFDF are left out because CheckAttribute takes them apart itself.
bool IsSimpleType(u16 t) {
    return t == 0xFFFE || t == 0xFFFD || t == 0xFFFB || t == 0xFFFA || t == 0xFFF9 || t == 0xFFEE;
}

struct MemoryGuard {
    u8* p = nullptr;
    ~MemoryGuard() { kxFreeMemory(&p); }
};

}  // namespace

// A handle's cluster index within the file is its group's base plus its own offset: base 2 and
// offset 3 give 5. The handle must lie inside the table.
u16 FAT_VOLUME::GetEAClustIndex(const u16* header, const u16* table, u16 handle) {
    if (table[handle] == EA_FREE_HANDLE || handle / EA_FILE_PER_GROUP >= EA_FILE_GROUPS) return EA_FREE_HANDLE;
    return static_cast<u16>(header[EA_FILE_BASES_OFFSET / 2 + handle / EA_FILE_PER_GROUP] + table[handle]);
}

// Sets lie in handle order, so the room of one runs to the start of the next handle in use: starts
// 5 and 8 give 3 clusters. After the last used handle, the final group base marks the end. The
// handle itself must be in use.
u16 FAT_VOLUME::GetEAClustsAllocated(const u16* header, const u16* table, u16 handle, u16 handles) {
    u16 at = GetEAClustIndex(header, table, handle);
    for (u32 h = u32{handle} + 1; h < handles; ++h)
        if (table[h] != EA_FREE_HANDLE) return static_cast<u16>(GetEAClustIndex(header, table, static_cast<u16>(h)) - at);
    return static_cast<u16>(header[EA_FILE_BASES_OFFSET / 2 + EA_FILE_GROUPS - 1] - at);
}

// On entry left holds the bytes available from value on; a recognised type lowers it to what
// remains behind the value. The 0xFFDF branch relies on this to find its next element.
int FAT_VOLUME::CheckAttribute(const u8* value, u16* left) {
    NestingGuard nest;
    if (gNesting > MAX_NESTING) return Corrupt("EA Recursion level exceeded");
    const u32 have = *left;
    // A value too short to name its type holds nothing to examine; inside a
    // multi-value list, the element is missing.
    if (have < 2) return gNesting == 1 && have == 0 ? KX_OK : Corrupt("EA Attribute size exceeded");
    const u16 type = kxGetLe16(value);
    if (type == 0xFFDE) {
        // This branch consumes at least six bytes even for an empty list, so with fewer the final
        // subtraction would wrap.
        if (have <= 5) return Corrupt("EA Attribute size exceeded");
        const u16 count = kxGetLe16(value + 2);
        u32 at = 4;
        for (u32 i = 0; i < count; ++i) {
            if (at + 4 > have) return Corrupt("EA MVST Attribute size exceeded");
            const u16 t = kxGetLe16(value + at);
            // An element type without the high bit ends the list early and is not an error.
            if (!(t & 0x8000)) break;
            if (!IsSimpleType(t)) return Corrupt("EA Contains invalid EA type");
            // The four bytes are the element's type and length words. In 32 bits a length of
            // 0xFFFF cannot wrap the sum.
            const u32 n = u32{kxGetLe16(value + at + 2)} + 4;
            if (at + n > have) return Corrupt("EA MVST Attribute size exceeded");
            at += n;
        }
        *left = static_cast<u16>(have - (at > 6 ? at : 6));
        return KX_OK;
    }
    if (type == 0xFFDF) {
        if (have <= 3) return Corrupt("EA Attribute size exceeded");
        const u16 count = kxGetLe16(value + 2);
        u16 rest = static_cast<u16>(have - 4);
        for (u32 i = 0; i < count; ++i) {
            // Each element starts where the previous one ended. With have = 20 the first is at
            // offset 4; if it takes 7 bytes, rest drops from 16 to 9 and the second is at 11.
            if (int r = CheckAttribute(value + (have - rest), &rest)) return r;
        }
        *left = rest;
        return KX_OK;
    }
    if (IsSimpleType(type)) {
        // Two or three bytes hold a type but no full length word. Using have + 1 then makes the
        // next test fail without reading past the value.
        const u32 n = have >= 4 ? u32{kxGetLe16(value + 2)} + 4 : have + 1;
        if (n > have) return Corrupt("EA MVST Attribute size exceeded");
        *left = static_cast<u16>(have - n);
        return KX_OK;
    }
    if (type & 0x8000) dprintf("EA Contains invalid EA type\r\n");
    return KX_OK;
}

int FAT_VOLUME::CheckEas() {
    int r = OpenEA();
    // A volume without an extended-attribute file is normal and passes.
    if (r == static_cast<int>(FAT_ERR_NOT_FOUND)) return KX_OK;
    if (r != KX_OK) return r;
    PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
    MemoryGuard buf;
    if (kxGetMemory(EA_SET_BUFFER_BYTES, &buf.p) != KX_OK) return KX_ERR_NO_MEMORY;

    if (eaHeader[0] != 'E' || eaHeader[1] != 'D') return Corrupt("EA Signature invalid");
    // The header has room for 240 group bases; a larger index names groups
    // that have none.
    const u64 groups = (u64{eaClusts} * sectsPerClust - 1) * (BytesPerSector() / 256);
    // One sector is taken off for the header, and each group fills 256 bytes of the rest. With
    // eaClusts 2 and one 512-byte sector per cluster, that is (2 - 1) * 2 = 2 groups.
    if (groups > EA_FILE_GROUPS) return Corrupt("Too many pages allocated in the EA file");
    u16 header[EA_FILE_HEADER_BYTES / 2];
    for (u32 i = 0; i < EA_FILE_HEADER_BYTES / 2; ++i) header[i] = kxGetLe16(eaHeader + 2 * i);
    // GetEAClustsAllocated subtracts earlier positions from later ones, so a falling base would
    // wrap to a huge allocation. Equal bases are allowed.
    for (u32 g = 1; g < EA_FILE_GROUPS; ++g)
        if (header[EA_FILE_BASES_OFFSET / 2 + g] < header[EA_FILE_BASES_OFFSET / 2 + g - 1])
            return Corrupt("Invalid EA header (values decreased)");
    const u32 handles = eaHandles;
    for (u32 g = 0; g * EA_FILE_PER_GROUP < handles; ++g) {
        const u16* page = eaIndex + g * EA_FILE_PER_GROUP;
        if (page[0] != EA_FREE_HANDLE && page[0] != 0) return Corrupt("Invalid EA page (first entry is not 0xFFFF)");
        // Offsets are relative to their group's base, so the comparison starts anew with each
        // page. Free handles are skipped and do not break the order.
        u32 last = 0;
        for (u32 i = 0; i < EA_FILE_PER_GROUP && g * EA_FILE_PER_GROUP + i < handles; ++i) {
            if (page[i] == EA_FREE_HANDLE) continue;
            if (page[i] < last) return Corrupt("Invalid EA page (values decreased)");
            last = page[i];
        }
    }

    const u32 perClust = bytesPerClust;
    // The loop has no bound of its own: GetEA ends it by answering FAT_ERR_EA_RANGE for a handle
    // past the last.
    for (u32 h = 0;; ++h) {
        r = GetEA(h, buf.p, EA_SET_BUFFER_BYTES);
        if (r == static_cast<int>(FAT_ERR_EA_DELETED)) continue;
        if (r == static_cast<int>(FAT_ERR_EA_RANGE)) return scope.Done();
        if (r != KX_OK) return r;
        const u8* set = buf.p;
        if (set[0] != 'E' || set[1] != 'A') return Corrupt("EAFATHEAD Signature invalid");
        // GetEA has held length + 26 to the buffer.
        const u32 length = kxGetLe32(set + EA_SET_LENGTH_OFFSET);
        // The length does not count the bytes before its own field, so they are added before
        // rounding up. If those are 26, a length of 500 makes 526 bytes, or two 512-byte clusters.
        const u32 needed = (length + EA_SET_LENGTH_OFFSET + perClust - 1) / perClust;
        if (needed > GetEAClustsAllocated(header, eaIndex, static_cast<u16>(h), static_cast<u16>(handles)))
            return Corrupt("EA Allocation too small for contained EA");
        // The list length counts its own four bytes; each attribute takes
        // flags, name length, value length, the name, its 0 and the value.
        if (length < 4) return Corrupt("EA Size field too small");
        const u32 attrBytes = length - 4;
        for (u32 done = 0; done < attrBytes;) {
            const u8* a = set + EA_SET_LIST_OFFSET + done;
            // The four fixed bytes must lie inside the list before the name and value lengths in
            // them are used.
            if (done + 4 > attrBytes) return Corrupt("EA Size field too small");
            if (a[0] != 0 && a[0] != 0x80) return Corrupt("EA Stored externally");
            const u32 n = a[1];
            const u32 v = kxGetLe16(a + 2);
            // The 5 is the four fixed bytes plus the 0 after the name: a 4-byte name with a
            // 10-byte value takes 19 bytes.
            if (done + n + v + 5 > attrBytes) return Corrupt("EA Size field too small");
            u16 valueLeft = static_cast<u16>(v);
            // Only errors matter here. Bytes left over behind the typed value are accepted, since
            // the next attribute is found from the stated length.
            if (int e = CheckAttribute(a + 5 + n, &valueLeft)) return e;
            done += n + v + 5;
        }
        if (int p = scope.Update(h + 1, handles)) return p;
    }
}

// Runs this check alone on a temporary volume. The result goes back to the caller and is not
// logged as a finding here.
int kxCheckFatEas(partition_info_tag* pi) {
    std::unique_ptr<FAT_VOLUME> v(new FAT_VOLUME(pi));
    if (!v) return KX_ERR_NO_MEMORY;
    if (int r = v->Init()) return r;
    return v->CheckEas();
}
