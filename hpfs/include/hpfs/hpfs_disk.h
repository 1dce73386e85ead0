// The HPFS volume format as the engine reads and writes it: sector places,
// signatures and field offsets of the boot sector, superblock, spare block,
// FNODE, allocation sector, directory block and directory entry. Records
// are byte images; every field goes through the little-endian accessors.
#pragma once

#include "core/kxle.h"
#include "core/kxtypes.h"
#include "fat/fat_ea.h"  // ALSEC: the FAT engine builds them for the conversion too

// Places and sizes.
inline constexpr u32 HPFS_SUPER_SECTOR = 16;
inline constexpr u32 HPFS_SPARE_SECTOR = 17;
inline constexpr u32 HPFS_SYSTEM_SECTORS = 20;  // 0-19, always in use
inline constexpr u32 HPFS_BOOT_SECTORS = 8;     // boot code image
inline constexpr u32 HPFS_BAND_SECTORS = 16384;
inline constexpr u32 HPFS_BAND_BITMAP_BYTES = 2048;
inline constexpr u32 HPFS_BAND_BITMAP_SECTORS = 4;
inline constexpr u32 HPFS_BANDS_PER_LIST_BLOCK = 512;
inline constexpr u32 HPFS_LIST_BLOCK_SECTORS = 8388608;  // sectors of the bands one list block names
inline constexpr u32 DIRBLK_BYTES = 2048;
inline constexpr u32 DIRBLK_SECTORS = 4;
inline constexpr u32 HPFS_DIRBAND_MAX_SLOTS = 16384;  // one 2048-byte bitmap
inline constexpr u32 HPFS_USERID_SECTORS = 8;
inline constexpr u32 HPFS_HOTFIX_MAP_SECTORS = 4;
inline constexpr u32 HPFS_BAD_BLOCK_SECTORS = 4;
inline constexpr u32 HPFS_BAD_PER_BLOCK = 511;
inline constexpr u32 HPFS_SPARE_DIRBLKS = 20;
inline constexpr u32 HPFS_SPARE_DIRBLK_MAX = 100;
inline constexpr u32 HPFS_HOTFIX_MAX = 100;
inline constexpr u32 HPFS_FUNC_LIMIT = 8388608;  // FuncVersion 2 up to this size, 3 above
// A volume this large or larger is refused: the 32-bit sector arithmetic of
// the format (and other readers) stops short of it.
inline constexpr u32 HPFS_MAX_SECTORS = 0x80000000u;

// Signatures.
inline constexpr u32 SB_SIGNATURE1 = 0xF995E849;
inline constexpr u32 SB_SIGNATURE2 = 0xFA53E9C5;
inline constexpr u32 SP_SIGNATURE1 = 0xF9911849;
inline constexpr u32 SP_SIGNATURE2 = 0xFA5229C5;
inline constexpr u32 FNODE_SIGNATURE = 0xF7E40AAE;
inline constexpr u32 DIRBLK_SIGNATURE = 0x77E40AAE;
inline constexpr u32 CPDIR_SIGNATURE = 0x494521F7;
inline constexpr u32 CPDATA_SIGNATURE = 0x894521F7;
inline constexpr u32 HPFS_NONE = 0xFFFFFFFFu;

// Boot sector (the FAT names of fat_boot.h for the shared block).
inline constexpr u32 HB_HUGE_SECTS = 32;
inline constexpr u32 HB_EXT_SIGNATURE = 38;
inline constexpr u32 HB_SERIAL = 39;
inline constexpr u32 HB_LABEL = 43;
inline constexpr u32 HB_LABEL_LEN = 11;
inline constexpr u32 HB_FS_NAME = 54;
inline constexpr u32 HB_CODE = 62;

// Superblock.
inline constexpr u32 SB_SIG1 = 0;
inline constexpr u32 SB_SIG2 = 4;
inline constexpr u32 SB_VERSION = 8;
inline constexpr u32 SB_FUNC_VERSION = 9;
inline constexpr u32 SB_ROOT_FNODE = 12;
inline constexpr u32 SB_SECTS = 16;  // ulSectsOnVol
inline constexpr u32 SB_BAD_COUNT = 20;
inline constexpr u32 SB_BITMAP_LIST = 24;
inline constexpr u32 SB_BAD_LIST = 32;
inline constexpr u32 SB_LAST_CHECK = 40;
inline constexpr u32 SB_LAST_OPTIMIZE = 44;
inline constexpr u32 SB_DIRBAND_SECTS = 48;
inline constexpr u32 SB_DIRBAND_FIRST = 52;
inline constexpr u32 SB_DIRBAND_LAST = 56;
inline constexpr u32 SB_DIRBAND_BITMAP = 60;
inline constexpr u32 SB_USERID = 96;

// Spare block.
inline constexpr u32 SP_SIG1 = 0;
inline constexpr u32 SP_SIG2 = 4;
inline constexpr u32 SP_FLAGS = 8;
inline constexpr u32 SP_HOTFIX_MAP = 12;
inline constexpr u32 SP_HOTFIX_USED = 16;
inline constexpr u32 SP_HOTFIX_COUNT = 20;
inline constexpr u32 SP_SPARE_FREE = 24;
inline constexpr u32 SP_SPARE_COUNT = 28;
inline constexpr u32 SP_CODEPAGE_DIR = 32;
inline constexpr u32 SP_CODEPAGE_COUNT = 36;
inline constexpr u32 SP_SUPER_CHKSUM = 40;
inline constexpr u32 SP_SPARE_CHKSUM = 44;
inline constexpr u32 SP_SPARE_DIRBLKS = 108;

// Spare block state flags.
inline constexpr u8 SPF_DIRTY = 0x01;
inline constexpr u8 SPF_HOTFIXES = 0x04;
inline constexpr u8 SPF_CORRUPT = 0x08;
inline constexpr u8 SPF_FAST_FORMAT = 0x20;
inline constexpr u8 SPF_EXTRA = 0x40;

// FNODE.
inline constexpr u32 FN_SIG = 0;
inline constexpr u32 FN_NAME_LEN = 12;
inline constexpr u32 FN_NAME = 13;
inline constexpr u32 FN_NAME_CHARS = 15;
inline constexpr u32 FN_PARENT = 28;
inline constexpr u32 FN_ACL_OUT_LEN = 32;
inline constexpr u32 FN_ACL_SECT = 36;
inline constexpr u32 FN_ACL_IN_LEN = 40;
inline constexpr u32 FN_ACL_ALSEC = 42;
inline constexpr u32 FN_EA_OUT_LEN = 44;
inline constexpr u32 FN_EA_SECT = 48;
inline constexpr u32 FN_EA_IN_LEN = 52;
inline constexpr u32 FN_EA_ALSEC = 54;
inline constexpr u32 FN_DIR_FLAG = 55;
inline constexpr u32 FN_ALBLK = 56;
inline constexpr u32 FN_SIZE = 160;
inline constexpr u32 FN_NEED_EA = 164;
inline constexpr u32 FN_INSIDE_OFFSET = 184;
inline constexpr u32 FN_INSIDE = 196;
inline constexpr u32 FN_INSIDE_BYTES = 316;
inline constexpr u8 FN_IS_ALSEC = 2;

// Storage header (ALBLK) and its entries.
inline constexpr u32 AB_FLAGS = 0;
inline constexpr u32 AB_FREE = 4;
inline constexpr u32 AB_USED = 5;
inline constexpr u32 AB_FIRST_FREE = 6;
inline constexpr u32 AB_BYTES = 8;
inline constexpr u8 ABF_NODES = 0x80;
inline constexpr u8 ABF_FNODE_PARENT = 0x20;
inline constexpr u32 LEAF_BYTES = 12;
inline constexpr u32 NODE_BYTES = 8;
inline constexpr u32 FNODE_LEAVES = 8;
inline constexpr u32 FNODE_NODES = 12;
inline constexpr u32 ALSEC_LEAVES = 40;
inline constexpr u32 ALSEC_NODES = 60;

// Allocation sector.
inline constexpr u32 AS_SIG = 0;
inline constexpr u32 AS_SELF = 4;
inline constexpr u32 AS_PARENT = 8;
inline constexpr u32 AS_ALBLK = 12;

// Directory block.
inline constexpr u32 DB_SIG = 0;
inline constexpr u32 DB_FIRST_FREE = 4;
inline constexpr u32 DB_CHANGE = 8;
inline constexpr u32 DB_PARENT = 12;
inline constexpr u32 DB_SELF = 16;
inline constexpr u32 DB_ENTRIES = 20;
inline constexpr u32 DBC_TOP = 1;  // bit of DB_CHANGE: the parent is the FNODE

// Directory entry.
inline constexpr u32 DE_LEN = 0;
inline constexpr u32 DE_FLAGS = 2;
inline constexpr u32 DE_ATTR = 3;
inline constexpr u32 DE_FNODE = 4;
inline constexpr u32 DE_MTIME = 8;
inline constexpr u32 DE_SIZE = 12;
inline constexpr u32 DE_ATIME = 16;
inline constexpr u32 DE_CTIME = 20;
inline constexpr u32 DE_EA_SIZE = 24;
inline constexpr u32 DE_ACL_COUNT = 28;
inline constexpr u32 DE_CODEPAGE = 29;
inline constexpr u32 DE_NAME_LEN = 30;
inline constexpr u32 DE_NAME = 31;
inline constexpr u8 DEF_SPECIAL = 0x01;
inline constexpr u8 DEF_DOWN = 0x04;
inline constexpr u8 DEF_END = 0x08;
inline constexpr u8 DEF_NEED_EA = 0x80;
inline constexpr u8 DEA_DIRECTORY = 0x10;
inline constexpr u8 DEA_NOT_83 = 0x40;
inline constexpr u32 DE_MIN_LEN = 32;
inline constexpr u32 DE_MAX_LEN = 292;
inline constexpr u32 DE_END_LEN = 32;
inline constexpr u32 DIRBLK_MAX_ENTRIES = 67;

// Extended-attribute and access-control entries.
inline constexpr u8 EAF_OUTSIDE = 0x01;
inline constexpr u8 EAF_ALSEC = 0x02;
inline constexpr u8 EAF_NEEDED = 0x80;
inline constexpr u32 EA_HEAD_BYTES = 5;  // flags, name length, value length, terminating 0
// The largest attribute list this engine reads: the OS/2 limit of one file's EAs.
inline constexpr u32 HPFS_EA_LIST_MAX = 65536;

inline u32 Get32(const u8* p, u32 off) { return kxGetLe32(p + off); }
inline u16 Get16(const u8* p, u32 off) { return kxGetLe16(p + off); }
inline void Put32(u8* p, u32 off, u32 v) { kxPutLe32(p + off, v); }
inline void Put16(u8* p, u32 off, u16 v) { kxPutLe16(p + off, v); }

struct FNODE {
    u8 b[SECTOR_SIZE];
};
static_assert(sizeof(FNODE) == SECTOR_SIZE);
static_assert(sizeof(ALSEC) == SECTOR_SIZE);

struct DIRBLK {
    u8 b[DIRBLK_BYTES];
};
static_assert(sizeof(DIRBLK) == DIRBLK_BYTES);

// A directory entry inside a DIRBLK image; only its bytes exist.
struct HPFS_DIRENTRY {
    u8 b[DE_MIN_LEN];
};

inline u8* EntryBytes(HPFS_DIRENTRY* e) { return reinterpret_cast<u8*>(e); }
inline const u8* EntryBytes(const HPFS_DIRENTRY* e) { return reinterpret_cast<const u8*>(e); }
inline u16 EntryLen(const u8* e) { return Get16(e, DE_LEN); }
inline bool EntryHasDown(const u8* e) { return e[DE_FLAGS] & DEF_DOWN; }
inline bool EntryIsEnd(const u8* e) { return e[DE_FLAGS] & DEF_END; }
inline bool EntryIsSpecial(const u8* e) { return e[DE_FLAGS] & DEF_SPECIAL; }
inline u32 EntryDown(const u8* e) { return Get32(e, EntryLen(e) - 4u); }
inline void SetEntryDown(u8* e, u32 v) { Put32(e, EntryLen(e) - 4u, v); }
// The length an entry of this name length must have.
inline u32 EntryLenFor(u32 nameLen, bool down) { return ((31 + nameLen + (down ? 4 : 0) + 3) & ~3u); }

// The storage header at offset `at` of a record (FNODE 56, ALSEC 12).
struct ALBLK_VIEW {
    u8* p;
    u8 Flags() const { return p[AB_FLAGS]; }
    u8 Free() const { return p[AB_FREE]; }
    u8 Used() const { return p[AB_USED]; }
    u16 FirstFree() const { return Get16(p, AB_FIRST_FREE); }
    bool Nodes() const { return p[AB_FLAGS] & ABF_NODES; }
    u8* Entry(u32 i) const { return p + AB_BYTES + i * (Nodes() ? NODE_BYTES : LEAF_BYTES); }
    void Set(u8 flags, u8 free, u8 used) {
        p[AB_FLAGS] = flags;
        p[1] = p[2] = p[3] = 0;
        p[AB_FREE] = free;
        p[AB_USED] = used;
        Put16(p, AB_FIRST_FREE, static_cast<u16>(AB_BYTES + used * ((flags & ABF_NODES) ? NODE_BYTES : LEAF_BYTES)));
    }
};

inline ALBLK_VIEW FnodeAlblk(FNODE* f) { return {f->b + FN_ALBLK}; }
inline ALBLK_VIEW AlsecAlblk(ALSEC* a) { return {a->bytes + AS_ALBLK}; }

// Leaf {logical, sectors, disk} and node {key, child} fields.
inline u32 LeafLogical(const u8* l) { return Get32(l, 0); }
inline u32 LeafCount(const u8* l) { return Get32(l, 4); }
inline u32 LeafDisk(const u8* l) { return Get32(l, 8); }
inline void SetLeaf(u8* l, u32 logical, u32 count, u32 disk) {
    Put32(l, 0, logical);
    Put32(l, 4, count);
    Put32(l, 8, disk);
}
inline u32 NodeKey(const u8* n) { return Get32(n, 0); }
inline u32 NodeChild(const u8* n) { return Get32(n, 4); }
inline void SetNode(u8* n, u32 key, u32 child) {
    Put32(n, 0, key);
    Put32(n, 4, child);
}

// Volume sizes: bands, bitmap-list sectors and the directory band of a
// volume of n sectors.
inline u32 HpfsBands(u32 n) { return static_cast<u32>((u64{n} + HPFS_BAND_SECTORS - 1) / HPFS_BAND_SECTORS); }
inline u32 HpfsListSectors(u32 n) { return static_cast<u32>((u64{n} + HPFS_LIST_BLOCK_SECTORS - 1) / HPFS_LIST_BLOCK_SECTORS * 4); }
inline u32 HpfsDirBandSize(u32 n) {
    if (n <= 20479) return 200;
    if (n < 1638401) return (n / 2048) * 20;
    return 16000;
}
inline u32 HpfsHotfixCount(u32 n) { return n > 39999 ? HPFS_HOTFIX_MAX : n / 400; }
inline u8 HpfsFuncVersion(u32 n, u8 old) { return old == 4 ? 4 : (n <= HPFS_FUNC_LIMIT ? 2 : 3); }
