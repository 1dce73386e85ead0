// What the engine API calls in the HPFS, NTFS, ext2 and Linux swap engines.
#pragma once

#include "core/kxpart.h"
#include "engine/enapi.h"
#include "ext2/ext2.h"
#include "lswap/lswap.h"

struct hpfs_chkdsk_tag;
struct ntfs_chkdsk_tag;

KXRESULT kxHpfsCheckDisk(partition_info_tag* pi, hpfs_chkdsk_tag* out);
// mode 1: report only; 0 allows repairs.
KXRESULT ntfsCheck(partition_info_tag* pi, ntfs_chkdsk_tag* out, int mode);

KXRESULT kxInitHpfsParms(partition_info_tag* pi);
// Frees what kxInitHpfsParms loaded.
void kxFreeHpfsParms();
KXRESULT GetNtfsInfo(partition_info_tag* pi, fs_info_tag* out);

KXRESULT kxConvertFatToHpfs(partition_info_tag* pi, u32* progress, convert_info_tag* info);
