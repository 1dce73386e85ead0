// Result codes of the HPFS engine (their texts are in the error-message
// table). Findings of the check are the codes above 1000.
#pragma once

#include "core/kxtypes.h"

inline constexpr KXRESULT HPFS_ERR_LOCK = 53;               // "Lock violation"
inline constexpr KXRESULT HPFS_ERR_BOOT = 102;              // "Boot sector information not correct"
inline constexpr KXRESULT HPFS_ERR_KX_SECTOR = 103;         // "Could not create KX sector (bad sector)"
inline constexpr KXRESULT HPFS_ERR_BAD_IN_AREA = 122;       // a bad sector in the current or new area
inline constexpr KXRESULT HPFS_ERR_NAME_SUFFIX = 502;       // no further "!N" name is free
inline constexpr KXRESULT HPFS_ERR_NO_DIR = 503;            // a directory of the path is missing
inline constexpr KXRESULT HPFS_ERR_DIR_RUN = 504;           // a search ran past a directory block
inline constexpr KXRESULT HPFS_ERR_PATH = 505;              // "Path was invalid"
inline constexpr KXRESULT HPFS_ERR_FS_NOT_SUPPORTED = 507;  // "File system not supported (yet)"
inline constexpr KXRESULT HPFS_ERR_BELOW_MINIMUM = 714;
inline constexpr KXRESULT HPFS_ERR_RANGE = 967;             // "Value specified not within the valid range"

inline constexpr KXRESULT HPFS_ERR_INIT = 1003;
inline constexpr KXRESULT HPFS_ERR_PARENT = 1004;
inline constexpr KXRESULT HPFS_ERR_NOT_DIR = 1005;
inline constexpr KXRESULT HPFS_ERR_DIR_NODE = 1006;
inline constexpr KXRESULT HPFS_ERR_DIRBLK = 1007;
inline constexpr KXRESULT HPFS_ERR_LEAF_LOGICAL = 1009;
inline constexpr KXRESULT HPFS_ERR_FILE_SECTORS = 1010;
inline constexpr KXRESULT HPFS_ERR_ALSEC = 1011;
inline constexpr KXRESULT HPFS_ERR_SUPER = 1012;
inline constexpr KXRESULT HPFS_ERR_SPARE = 1013;
inline constexpr KXRESULT HPFS_ERR_SYSTEM_FREE = 1015;
inline constexpr KXRESULT HPFS_ERR_DIR_READ = 1016;
inline constexpr KXRESULT HPFS_ERR_SYSTEM_READ = 1017;
inline constexpr KXRESULT HPFS_ERR_ROOT = 1018;
inline constexpr KXRESULT HPFS_ERR_NOT_ALLOCATED = 1019;
inline constexpr KXRESULT HPFS_ERR_HOTFIXES = 1021;
inline constexpr KXRESULT HPFS_ERR_MARKED_CORRUPT = 1022;
inline constexpr KXRESULT HPFS_ERR_TOO_MANY_HOTFIXES = 1023;
inline constexpr KXRESULT HPFS_ERR_HOTFIX_FREE = 1024;
inline constexpr KXRESULT HPFS_ERR_SPARE_FREE = 1025;
inline constexpr KXRESULT HPFS_ERR_CODEPAGE = 1026;
inline constexpr KXRESULT HPFS_ERR_UNACCOUNTED = 1027;
inline constexpr KXRESULT HPFS_ERR_OVERCOUNTED = 1028;
inline constexpr KXRESULT HPFS_ERR_BITMAP_WRITE = 1029;
inline constexpr KXRESULT HPFS_ERR_ALSEC_PARENT = 1030;
inline constexpr KXRESULT HPFS_ERR_SHRINK = 1033;
inline constexpr KXRESULT HPFS_ERR_BAD_LIST = 1034;
inline constexpr KXRESULT HPFS_ERR_ALLOC_COUNT = 1036;
inline constexpr KXRESULT HPFS_ERR_DIRENT = 1037;
inline constexpr KXRESULT HPFS_ERR_DIRBLK_CORRUPT = 1038;
inline constexpr KXRESULT HPFS_ERR_DIRBLK_CACHE = 1039;
inline constexpr KXRESULT HPFS_ERR_SECTS_OVER_BOOT = 1041;
inline constexpr KXRESULT HPFS_ERR_HOTFIX_COUNT = 1042;
inline constexpr KXRESULT HPFS_ERR_DIRBLK_PARENT = 1043;
inline constexpr KXRESULT HPFS_ERR_ZERO_COUNT = 1044;
inline constexpr KXRESULT HPFS_ERR_COMPRESSED = 1045;
inline constexpr KXRESULT HPFS_ERR_NO_SECTOR = 1046;
inline constexpr KXRESULT HPFS_ERR_VERSION = 1047;
inline constexpr KXRESULT HPFS_ERR_TOO_SMALL = 1048;
inline constexpr KXRESULT HPFS_ERR_BAD_SYSTEM_AREA = 1049;
inline constexpr KXRESULT HPFS_ERR_NO_ROOM = 2008;  // "Not enough free space in partition"
