#include <cstring>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxpartedit.h"
#include "core/legalops.h"
#include "core/tablecheck.h"
#include "enapi_ops.h"
#include "engine/enapi.h"
#include "engine/ntlayer.h"
#include "fat/fat_types.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"
#include "hpfs/hpfs_format.h"

namespace {

constexpr u32 FAT12_LIMIT = 4086;  // cluster count plus 2, at most
constexpr u32 SMALL_FAT16_SECTORS = 0x10000;

// Large-disk types stay when the new layout would only give their
// small-disk counterparts.
u8 KeepLargeDiskType(u8 oldType, u8 newType) {
    if ((oldType == 0x0E && newType == 0x06) || (oldType == 0x1E && newType == 0x16) ||
        (oldType == 0x0C && newType == 0x0B) || (oldType == 0x1C && newType == 0x1B))
        return oldType;
    return newType;
}

// The type the FAT layout on the partition calls for, or 2026 when the
// layout is not of the kind asked for.
KXRESULT FatTypeByte(partition_info_tag* pi, u8 kind, u8 oldType, u8* out) {
    FAT_VOLUME vol(pi);
    if (int r = vol.Init()) return static_cast<KXRESULT>(r);
    const FAT_VARS* v = vol.vars;
    const bool high = !kxIsLogical(pi) && enops::EndsBeyond1024(pi->disk, pi->startSector, pi->sectorCount);
    u8 type;
    if (kind == FS_FAT32) {
        if (v->fatType != FAT_TYPE_32 || v->clusters < 4085 || v->totalSects < SMALL_FAT16_SECTORS)
            return KX_ERR_FAT_TYPE_MISMATCH;
        type = high ? 0x0C : 0x0B;
    } else if (v->fatType == FAT_TYPE_32) {
        return KX_ERR_FAT_TYPE_MISMATCH;
    } else if (v->clusters + 2 <= FAT12_LIMIT) {
        type = 0x01;
    } else if (v->totalSects < SMALL_FAT16_SECTORS) {
        type = 0x04;
    } else {
        type = high ? 0x0E : 0x06;
    }
    *out = KeepLargeDiskType(oldType, type);
    return KX_OK;
}

KXRESULT FormatFat(partition_info_tag* pi, u8 kind, const char* label, u32 flags, u8 oldType, u8* type) {
    {
        FAT_VOLUME vol(pi);
        if (int r = vol.Format(label ? label : "", (flags & 0x1) != 0, kind)) return static_cast<KXRESULT>(r);
    }
    return FatTypeByte(pi, kind, oldType, type);
}

constexpr u8 TYPE_LINUX = 0x83;
constexpr u8 TYPE_LINUX_SWAP = 0x82;
constexpr u8 TYPE_HPFS = 0x07;
constexpr u8 TYPE_NTFS = 0x07;
constexpr u32 EXT2_LABEL_LEN = 16;
constexpr u32 NTFS_LABEL_LEN = 256;

KXRESULT FormatByKind(partition_info_tag* pi, u32 handle, u8 kind, char* label, u32 flags, u8 oldType, u8* type) {
    const int test = (flags & 0x1) ? 1 : 0;
    switch (kind) {
    case FS_NTFS:
        *type = TYPE_NTFS;
        return ntFormatNtfs(pi, handle, label, test);
    case FS_EXT2:
        *type = TYPE_LINUX;
        return ext2Format(pi, label, test);
    case FS_LINUX_SWAP:
        *type = TYPE_LINUX_SWAP;
        return lswapFormat(pi, nullptr, test);
    case FS_HPFS:
        *type = TYPE_HPFS;
        return FormatHpfsPartition(pi, label ? label : "", test != 0);
    default: return FormatFat(pi, kind, label, flags, oldType, type);
    }
}

// What the new file system holds as its label.
void StoreLabel(partition_info_tag* pi, u8 kind, const char* label) {
    switch (kind) {
    case FS_EXT2: kxSetRecordLabel(pi, label, EXT2_LABEL_LEN); break;
    case FS_LINUX_SWAP: kxSetRecordLabel(pi, nullptr, 0); break;
    case FS_NTFS: kxSetRecordLabel(pi, label, NTFS_LABEL_LEN); break;
    default: break;
    }
}

}  // namespace

KXRESULT enFormat(partition_info_tag* pi, u8 kind, char* label, u32 flags) {
    if (!pi || !pi->disk) return KX_ERR_BAD_ARGUMENT;
    dprintf("\nenFormat (%c) ...", pi->driveLetter);
    auto done = [](KXRESULT r) {
        enops::TraceExit("enFormat", r);
        return r;
    };
    // Each file system's format lands with its engine; until then the
    // partition is left as it is.
    switch (kind) {
    case FS_FAT:
    case FS_FAT32:
    case FS_EXT2:
    case FS_LINUX_SWAP:
    case FS_HPFS:
    case FS_NTFS: break;
    default: return done(KX_ERR_NOT_SUPPORTED);
    }

    // Before the old file system is wiped.
    if (!FatLabelIsValid(label)) return done(KX_ERR_BAD_ARGUMENT);
    // The volume's own copies go with its old file system; the others'
    // before the lock's notices rewrite the table as it stands.
    if (KXRESULT r = enops::SystemDiskTail(pi, pi)) return done(r);
    u32 handle = 0;
    if (KXRESULT r = enops::OpenLocked(pi, &handle)) return done(r);
    KXRESULT r = UnFormat(pi->disk, pi->startSector);
    const u8 oldType = pi->type;
    u8 type = 0;
    if (r == KX_OK) r = FormatByKind(pi, handle, kind, label, flags, oldType, &type);
    if (r == KX_OK) {
        r = kxChangePartType(pi, ApplyHidden(type, IsPartKnownHidden(oldType)), kind);
        if (r == KX_OK && (kind == FS_FAT || kind == FS_FAT32)) r = CheckBootSect(pi);
        if (r == KX_OK) pi->flags &= ~PI_UNREADABLE;
    }
    // A failed format keeps the letter: the system still knows the volume.
    if (r == KX_OK && pi->driveLetter != '*' && !osQueryCanMount(pi->type, pi->fsKind)) {
        osNotifyDismount(pi);
        pi->driveLetter = '*';
    }
    // The record's label is the one the engine wrote, as the volume holds it.
    if (r == KX_OK) {
        StoreLabel(pi, kind, label);
        kxQueryPartFreeSects(pi);
        kxLegalOps(pi);
    }
    kxLogUnlock(handle, 0);
    kxLogClose(handle);
    return done(r);
}
