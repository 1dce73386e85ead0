/*
 * Converts cluster numbers between widths and detects extension records.
 */
#include "ntfs/ntfs_helpers.h"

u32 ntfsLcnToSlcn(u64 lcn) { return static_cast<s64>(lcn) < 0 ? NTFS_SLCN_NONE : static_cast<u32>(lcn); }

u64 ntfsSlcnToLcn(u32 slcn) { return slcn == NTFS_SLCN_NONE ? ~u64{0} : u64{slcn}; }

// Bytes 32 to 39 reference the base record, zero in a base record itself.
int ntfsIsExternalFrs(const u8* record) { return ntfsGetLe64(record + 32) != 0; }
