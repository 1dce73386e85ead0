// LILO's root devices after a logical partition was created or deleted in
// front of them: the kernel's root word and "root=" in its command line.
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/kxdebug.h"
#include "lilo_patch.h"

namespace {

constexpr int kDeleted = 4;
constexpr u32 kLinuxPartitions = 63;  // the low 6 bits of a device number

// The device number after the change, or the number itself when it is not
// renumbered. A deleted partition's own number is left: it names nothing
// now, and one lower would name the partition in front of it.
u32 Renumbered(u32 device, u32 base, u32 partition, int change) {
    if ((device & 0xFFC0) != base) return device;
    const u32 n = device & 0x3F;
    if (change == kDeleted) return n > partition ? device - 1 : device;
    return n >= partition && n < kLinuxPartitions ? device + 1 : device;
}

int HexDigit(u8 c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Every "root=" of the sector with a number of three or more hex digits;
// the search stays inside the sector.
bool RenumberRootText(u8* text, u32 base, u32 partition, int change) {
    static constexpr char kRoot[] = "root=";
    constexpr u32 kLen = sizeof kRoot - 1;
    bool changed = false;
    for (u32 at = 0; at + kLen <= SECTOR_SIZE; ++at) {
        if (std::memcmp(text + at, kRoot, kLen) != 0) continue;
        u32 i = at + kLen, value = 0, digits = 0;
        for (; i < SECTOR_SIZE && HexDigit(text[i]) >= 0; ++i, ++digits)
            if (digits < 8) value = value << 4 | static_cast<u32>(HexDigit(text[i]));
        if (digits < 3 || digits > 8 || value > 0xFFFF) continue;
        const u32 now = Renumbered(value, base, partition, change);
        if (now == value) continue;
        char two[3];
        std::snprintf(two, sizeof two, "%02X", now & 0xFF);
        text[i - 2] = static_cast<u8>(two[0]);
        text[i - 1] = static_cast<u8>(two[1]);
        changed = true;
    }
    return changed;
}

// The sector an address names, read once per update: a kernel under two
// image names is renumbered once.
KXRESULT ReadOnce(LILO_SECTORS& io, const SECTOR_ADDR& a, u8* out, bool* fresh) {
    disk_info_tag* di = nullptr;
    u32 sector = 0;
    *fresh = !LILO_SECTORS::Locate(a, &di, &sector) || io.FirstVisit(di, sector);
    return *fresh ? io.Read(1, out, 1, &a) : KX_OK;
}

// The first sector of a run: a compact map lists the command line or the
// kernel's boot sector at the head of a longer run.
SECTOR_ADDR FirstOf(SECTOR_ADDR a) {
    if (a.b[4] > 1) a.b[4] = 1;
    return a;
}

KXRESULT RenumberImage(LILO_SECTORS& io, const SECTOR_ADDR& kernel, u32 base, u32 partition, int change) {
    u8 map[SECTOR_SIZE], sector[SECTOR_SIZE];
    if (KXRESULT r = io.Read(1, map, 1, &kernel)) return r;
    const SECTOR_ADDR* entries = AddrAt(map, 0);
    const SECTOR_ADDR cmdline = FirstOf(entries[LILO_MAP_CMDLINE]), setup = FirstOf(entries[LILO_MAP_SETUP]);
    bool fresh = false;
    if (cmdline.Count()) {
        if (KXRESULT r = ReadOnce(io, cmdline, sector, &fresh)) return r;
        if (fresh && RenumberRootText(sector, base, partition, change))
            if (KXRESULT r = io.Write(1, sector, 1, &cmdline)) return r;
    }
    if (setup.Count()) {
        if (KXRESULT r = ReadOnce(io, setup, sector, &fresh)) return r;
        if (!fresh) return KX_OK;
        const u32 root = sector[LILO_ROOT_DEVICE_AT] | sector[LILO_ROOT_DEVICE_AT + 1] << 8;
        const u32 now = Renumbered(root, base, partition, change);
        if (now != root) {
            sector[LILO_ROOT_DEVICE_AT] = static_cast<u8>(now);
            sector[LILO_ROOT_DEVICE_AT + 1] = static_cast<u8>(now >> 8);
            if (KXRESULT r = io.Write(1, sector, 1, &setup)) return r;
        }
    }
    return KX_OK;
}

}  // namespace

KXRESULT UpdateLiloDevNum(partition_info_tag* pi, const u8* boot, u32 diskIndex, u32 partitionNumber, int change) {
    if (!pi || !boot) return KX_ERR_BAD_ARGUMENT;
    if (diskIndex > 3 || partitionNumber > 98) return KX_OK;
    const SECTOR_ADDR* descrAt = reinterpret_cast<const SECTOR_ADDR*>(boot + LILO_DESCR_AT);
    if (!descrAt->Count()) return KX_OK;
    LILO_SECTORS io;
    std::vector<u8> descr(LILO_DESCR_SIZE);
    KXRESULT r = io.Read(2, descr.data(), 2, descrAt);
    if (r == KX_ERR_NOT_LILO_FILES) return KX_OK;
    const u32 base = LiloDiskBase(diskIndex);
    for (u32 i = 0; r == KX_OK && i < LILO_IMAGES; ++i) {
        u8* image = descr.data() + 2 + i * LILO_IMAGE_SIZE;
        if (image[0] == 0) break;
        const SECTOR_ADDR* kernel = AddrAt(image, LILO_IMAGE_KERNEL_AT);
        if (!kernel->Count()) continue;
        r = RenumberImage(io, *kernel, base, partitionNumber, change);
        if (r == KX_ERR_NOT_LILO_FILES) r = KX_OK;
    }
    if (r == KX_OK) r = io.Commit();
    return r;
}
