// The NTFS check: six passes over one volume (preconditions, reserved
// records, their cluster ownership, user records, orphan clusters, indexes),
// each finding logged to the error manager, the repairable ones as
// NTFS_ERROR objects the user may fix on the spot.
#pragma once

#include "core/kxpart.h"
#include "core/kxtypes.h"
#include "core/ntfs_chkdsk.h"

inline constexpr int NTFS_CHECK_REPORT_ONLY = 1;

// mode 1: report only; any other value allows repairs. stats may be null.
KXRESULT ntfsCheck(partition_info_tag* pi, ntfs_chkdsk_tag* stats, int mode);

// The next of four 256-byte text buffers, used in rotation.
char* fmt_get_buf();
// A counted UTF-16 name as printable text: at most 255 characters, anything
// outside 32..127 as '_'.
char* fmt_cstr(u32 length, const u16* text);
