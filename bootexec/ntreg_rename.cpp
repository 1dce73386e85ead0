// Renaming a value of SYSTEM\DISK directly in a hive file: while the registry
// is not running, the boot-time program patches the file itself. Every cell
// it reads is checked against the bytes read before a field of it is used.
#include <cstring>
#include <vector>

#include "bootexec/ntregistry.h"
#include "core/kxdebug.h"
#include "core/kxfile.h"
#include "core/kxmem.h"
#include "ntreg_hive.h"

namespace {

constexpr u32 kPage = 4096;
// A window is two pages, so a cell that starts near the end of one page can still be read whole if
// it ends in the next. The buffer holds two windows, 16384 bytes.
constexpr u32 kWindow = 2 * kPage;
constexpr u32 kBufferSize = 2 * kWindow;
// The root key's offset from the first bin, right after the bin's 32-byte header.
constexpr u32 kRootCell = 32;
constexpr u32 kValueNameSupported = 0x08000000;

u32 Le32(const u8* p) { return u32{p[0]} | u32{p[1]} << 8 | u32{p[2]} << 16 | u32{p[3]} << 24; }
u16 Le16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }

KXRESULT Bad(const char* what) {
    dprintf("ntRenameDiskKey: error %s\n", what);
    return KX_ERR_REGISTRY_FORMAT;
}

// The file's bytes around one cell: the page holding it and the next.
struct Window {
    u8* bytes = nullptr;
    u32 got = 0;
    u64 fileOffset = 0;  // of bytes[0]
};

// Loads the window around a cell and gives the cell's place in it. Cell offsets count from the
// first bin, at 4096 in the file: cell 5000 loads from 8192 and lies at 904, which is 9096 = 4096
// + 5000. In 64 bits an offset near the top of the u32 range does not wrap.
KXRESULT Visit(FILE_BASE* f, u32 cell, u8* half, Window& w, u32* at) {
    w.bytes = half;
    w.fileOffset = u64{cell} / kPage * kPage + kPage;
    if (kxFileSeek(f, static_cast<s64>(w.fileOffset), KXF_SEEK_START) != KX_OK) return Bad("seeking to a cell");
    u32 got = 0;
    int r = kxFileRead(f, half, kWindow, &got);
    // Past the first page the rest of the window may be missing: the file ends.
    if (r != KX_OK && got < kPage) return Bad("reading a cell's page");
    w.got = got;
    *at = cell % kPage;
    return KX_OK;
}

// A cell of at least `need` bytes, all within the bytes read.
bool CellFits(const Window& w, u32 at, u64 need) {
    if (u64{at} + 4 > w.got) return false;
    s32 size = static_cast<s32>(Le32(w.bytes + at));
    // A cell in use stores its size negated: -8 means 8 bytes. Negating in 64 bits also works for
    // 0x80000000, which has no positive s32.
    u64 length = size < 0 ? static_cast<u64>(-static_cast<s64>(size)) : static_cast<u64>(size);
    return length >= need && u64{at} + need <= w.got;
}

}  // namespace

// Follows the offsets from the root key to its subkey list, the DISK key, its value list and then
// the values. The steps up to the value list share one window, so fields are copied out before the
// next Visit overwrites them. On success out points into the caller's buffer, which must outlive
// it.
KXRESULT FindDiskValue(FILE_BASE* f, u8* buffer, const char* name, DiskValue* out) {
    u8* first = buffer;
    u8* second = buffer + kWindow;
    u32 got = 0;
    if (kxFileSeek(f, 0, KXF_SEEK_START) != KX_OK || kxFileRead(f, first, kPage, &got) != KX_OK || got != kPage ||
        std::memcmp(first, "regf", 4) != 0)
        return Bad("no regf base block");
    if (kxFileRead(f, first, kPage, &got) != KX_OK || got != kPage || std::memcmp(first, "hbin", 4) != 0)
        return Bad("no hbin at the first bin");

    Window w;
    u32 at = 0;
    if (KXRESULT r = Visit(f, kRootCell, first, w, &at)) return r;
    if (!CellFits(w, at, 52) || std::memcmp(w.bytes + at + 4, "nk", 2) != 0) return Bad("root key");
    u32 subkeys = Le32(w.bytes + at + 24);
    u32 list = Le32(w.bytes + at + 32);

    if (KXRESULT r = Visit(f, list, first, w, &at)) return r;
    if (!CellFits(w, at, 8) || std::memcmp(w.bytes + at + 4, "lf", 2) != 0) return Bad("subkey list is no lf list");
    u32 entries = Le16(w.bytes + at + 6);
    // An entry takes 8 bytes after an 8-byte head, so 3 entries need a cell of 32.
    if (entries != subkeys || !CellFits(w, at, u64{entries} * 8 + 8)) return Bad("subkey list size");
    u32 disk = 0;
    bool found = false;
    for (u32 i = 0; i < entries && !found; ++i) {
        const u8* e = w.bytes + at + 8 + 8 * i;
        if (std::memcmp(e + 4, "DISK", 4) == 0) {
            disk = Le32(e);
            found = true;
        }
    }
    if (!found) return Bad("no DISK key");

    if (KXRESULT r = Visit(f, disk, first, w, &at)) return r;
    if (!CellFits(w, at, 56) || std::memcmp(w.bytes + at + 4, "nk", 2) != 0) return Bad("DISK key");
    u32 count = Le32(w.bytes + at + 40);
    u32 valueList = Le32(w.bytes + at + 44);
    if (count == 0) return Bad("DISK key has no values");

    if (KXRESULT r = Visit(f, valueList, first, w, &at)) return r;
    // In 64 bits a count of 0x40000000 fails here; in 32 bits its product would wrap to 0. At most
    // 2047 values fit in a window, which also bounds the vector below.
    if (!CellFits(w, at, u64{count} * 4 + 4)) return Bad("value list size");
    std::vector<u32> values(count);
    for (u32 i = 0; i < count; ++i) values[i] = Le32(w.bytes + at + 4 + 4 * i);

    std::size_t nameLength = std::strlen(name);
    for (u32 v : values) {
        if (KXRESULT r = Visit(f, v, second, w, &at)) return r;
        // Eight bytes cover the signature; the full 24-byte head is asked for only once the cell
        // is known to be a value.
        if (!CellFits(w, at, 8)) return Bad("value cell size");
        if (std::memcmp(w.bytes + at + 4, "vk", 2) != 0) continue;
        if (!CellFits(w, at, 24)) return Bad("value cell size");
        s16 length = static_cast<s16>(Le16(w.bytes + at + 6));
        if (length < 0 || static_cast<std::size_t>(length) != nameLength) continue;
        if (!CellFits(w, at, 24 + u64{nameLength})) return Bad("value name outside its cell");
        if (std::memcmp(w.bytes + at + 24, name, nameLength) != 0) continue;
        if (Le32(w.bytes + at + 8) & kValueNameSupported) return Bad("value data form not supported");
        out->fileOffset = w.fileOffset;
        out->bytes = w.bytes;
        out->got = w.got;
        out->nameAt = at + 24;
        return KX_OK;
    }
    // Returned without a trace, unlike the format errors above: a name that is not there is an
    // ordinary answer for ntHiveHasDiskValue.
    return KX_ERR_REGISTRY_FORMAT;
}

// The new name is written over the old one in place, so the cell size and the stored name length
// stay true only if both are equally long, as Information and Backup_Info are with 11 characters
// each.
KXRESULT ntRenameDiskKey(partition_info_tag* pi, const char* hive, const char* oldName, const char* newName) {
    if (!oldName || !newName || std::strlen(oldName) != std::strlen(newName)) return KX_ERR_BAD_ARGUMENT;
    FILE_BASE* f = kxFileOpen(hive, KXF_MODE_ENGINE_IO | KXF_MODE_READWRITE, pi, nullptr);
    if (!f) return KX_ERR_FILE_OPEN;
    u8* buffer = nullptr;
    if (kxGetMemory(kBufferSize, &buffer) != KX_OK) {
        kxFileClose(f);
        return KX_ERR_NO_MEMORY;
    }
    DiskValue v;
    KXRESULT r = FindDiskValue(f, buffer, oldName, &v);
    if (r == KX_OK) {
        std::memcpy(v.bytes + v.nameAt, newName, std::strlen(newName));
        u32 put = 0;
        // The whole window goes back to where it was read from, at the length that was read, so
        // the file does not grow.
        r = kxFileSeek(f, static_cast<s64>(v.fileOffset), KXF_SEEK_START);
        if (r == KX_OK) r = kxFileWrite(f, v.bytes, v.got, &put);
    }
    // An error from the close is returned only when all steps before it succeeded; otherwise the
    // earlier error stands.
    int closed = kxFileClose(f);
    if (r == KX_OK) r = static_cast<KXRESULT>(closed);
    kxFreeMemory(&buffer);
    return r;
}

KXRESULT ntHiveHasDiskValue(partition_info_tag* pi, const char* hive, const char* name) {
    FILE_BASE* f = kxFileOpen(hive, KXF_MODE_ENGINE_IO | KXF_MODE_READ, pi, nullptr);
    if (!f) return KX_ERR_FILE_OPEN;
    u8* buffer = nullptr;
    if (kxGetMemory(kBufferSize, &buffer) != KX_OK) {
        kxFileClose(f);
        return KX_ERR_NO_MEMORY;
    }
    DiskValue v;
    KXRESULT r = FindDiskValue(f, buffer, name, &v);
    kxFileClose(f);
    kxFreeMemory(&buffer);
    return r;
}
