// Numbers the model shares with its callers: result codes, the words of
// legal operations, string-table ids of its questions and notices.
#pragma once

#include "core/kxtypes.h"

// Result codes.
inline constexpr KXRESULT VM_ERR_NO_MEMORY = 3;
// CI_RESIZE::Apply does not use this when the user declines one of its questions; it returns KX_OK
// there.
inline constexpr KXRESULT VM_ERR_CANCELLED = 7;
inline constexpr KXRESULT VM_ERR_MUST_RESTART = 33;  // the restart request came back
inline constexpr KXRESULT VM_ERR_UNKNOWN_FS = 35;
inline constexpr KXRESULT VM_ERR_COPY_TOO_SMALL = 123;
inline constexpr KXRESULT VM_ERR_EXTENDED_EXISTS = 126;
inline constexpr KXRESULT VM_ERR_NETWORK_LETTER = 127;
inline constexpr KXRESULT VM_ERR_NOT_FREE = 708;
inline constexpr KXRESULT VM_ERR_PRIMARY_FULL = 718;
inline constexpr KXRESULT VM_ERR_NOT_ALIGNED = 720;
inline constexpr KXRESULT VM_ERR_FAT_LAYOUT = 727;
inline constexpr KXRESULT VM_ERR_NO_ROOM = 2008;
inline constexpr KXRESULT VM_ERR_ROOT_TOO_FULL = 2027;
// CI_RESIZE::Apply returns this when the displayed size lies outside the displayed minimum and
// maximum.
inline constexpr KXRESULT CI_ERR_INVALID_VALUE = 951;
// Returned by the resize commands when the request equals the starting state, before anything is
// executed.
inline constexpr KXRESULT CI_ERR_SAME_VALUE = 952;
inline constexpr KXRESULT CI_ERR_WRONG_LABEL = 968;
inline constexpr KXRESULT CI_ERR_LABEL_TOO_LONG = 971;
inline constexpr KXRESULT CI_ERR_LABEL_CHARS = 972;
inline constexpr KXRESULT CI_ERR_LABEL_BLANK = 973;

// Partition-level operations of VPartition::GetOperations.
inline constexpr u32 VP_OP_CREATE = 1u << 26;
// These bits and the file-system bits below do not overlap, so both sets fit together in one u32.
// A new operation must not reuse a bit from either list; between 15 and 31 only bit 28 is free.
inline constexpr u32 VP_OP_DELETE = 1u << 25;
inline constexpr u32 VP_OP_SET_ACTIVE = 1u << 21;
inline constexpr u32 VP_OP_UNHIDE = 1u << 19;
inline constexpr u32 VP_OP_HIDE = 1u << 18;

// File-system operations of VFileSystem::GetLegalOperations.
inline constexpr u32 VFS_OP_INFO = 1u << 31;
// The unsigned 1u matters in this list, because bit 31 does not fit a signed int.
inline constexpr u32 VFS_OP_CHECK = 1u << 30;
inline constexpr u32 VFS_OP_MOVE = 1u << 29;
inline constexpr u32 VFS_OP_RESIZE = 1u << 27;
inline constexpr u32 VFS_OP_FORMAT = 1u << 24;
inline constexpr u32 VFS_OP_RESIZE_ROOT = 1u << 23;
inline constexpr u32 VFS_OP_CLUSTER = 1u << 22;
inline constexpr u32 VFS_OP_RETEST = 1u << 20;
inline constexpr u32 VFS_OP_COPY = 1u << 17;
inline constexpr u32 VFS_OP_LABEL = 1u << 16;
inline constexpr u32 VFS_OP_DEFRAG = 1u << 15;

// String-table ids of the model's questions and notices.
inline constexpr u32 VS_WARNING_CAPTION = 904;
inline constexpr u32 VS_WARNING_CAPTION_2 = 426;
inline constexpr u32 VS_RESTART_NEEDED = 830;
inline constexpr u32 VS_REBOOTING_CAPTION = 908;
inline constexpr u32 VS_REBOOTING = 1054;
inline constexpr u32 VS_LETTERS_INACCESSIBLE = 855;
inline constexpr u32 VS_PAST_1023_CAPTION = 879;
inline constexpr u32 VS_PAST_1023 = 878;
inline constexpr u32 VS_DELETE_ACTIVE = 899;
inline constexpr u32 VS_HIDE_BOOTABLE = 842;
inline constexpr u32 VS_UNHIDE_MULTIPLE = 843;
inline constexpr u32 VS_WINDOWS_LETTER = 887;
// Asked by CI_RESIZE::Apply when size and place are unchanged and only the cluster size differs.
inline constexpr u32 VS_CLUSTER_ONLY_CAPTION = 895;
inline constexpr u32 VS_CLUSTER_ONLY = 894;
// Asked by CI_RESIZE::Apply whenever the resulting cluster size is 65536 bytes, even if it was so
// before.
inline constexpr u32 VS_64K_CAPTION = 826;
inline constexpr u32 VS_64K = 825;

// Advisory messages of VLimits.
inline constexpr u32 VS_MSG_NETWORK_LETTER = 1174;
// CI_RESIZE::Refresh copies the current id from the limits after an edit, so a dialog has to read
// GetMessageId again each time.
inline constexpr u32 VS_MSG_BEYOND_1024 = 1175;
inline constexpr u32 VS_MSG_CROSSES_1024 = 1173;
inline constexpr u32 VS_MSG_NOT_BOOTABLE = 1171;
inline constexpr u32 VS_MSG_EXTENDED_CREATED = 847;
inline constexpr u32 VS_MSG_EXTENDED_FOR_LOGICAL = 877;
inline constexpr u32 VS_MSG_EXTENDED_RESIZED = 893;
inline constexpr u32 VS_MSG_EXTENDED_FOR_PRIMARY = 888;
inline constexpr u32 VS_MSG_EXTENDED_DELETED = 853;

// File-system categories of VPartition::GetFSCategory.
inline constexpr char VCAT_FAT = 1, VCAT_NTFS = 2, VCAT_HPFS = 3, VCAT_UNFORMATTED = 4, VCAT_FREE = 5,
                      VCAT_BOOTMGR = 6, VCAT_EXTENDED = 8, VCAT_LINUX = 10, VCAT_UNREADABLE = 11, VCAT_OTHER = 12,
                      VCAT_NETWARE = 13;

// Sizes (sectors).
inline constexpr u32 VM_FAT_MAX = 4178367;
// With 512-byte sectors this is just under 4 GB, and the limit above it just under 2 GB.
inline constexpr u32 VM_FAT_MAX_64K = 8356159;
inline constexpr u32 VM_FAT32_MIN = 525356;
inline constexpr u32 VM_FAT32_MAX = 134250528;
// Equal to 4 MB with 512-byte sectors.
inline constexpr u32 VM_NTFS_MIN = 8192;
inline constexpr u32 VM_SWAP_MIN = 80;
inline constexpr u32 VM_SWAP_MAX = 261504;
// The largest u32, so no sector count can exceed it and a comparison against it needs no special
// case.
inline constexpr u32 VM_NO_LIMIT = 0xFFFFFFFFu;
