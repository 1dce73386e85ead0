// The value cells of SYSTEM\DISK in a hive file, as ntRenameDiskKey finds them.
#pragma once

#include "core/kxfile.h"

struct DiskValue {
    u64 fileOffset = 0;  // where the bytes read begin in the file
    u8* bytes = nullptr;  // the window holding the value cell
    u32 got = 0;          // bytes read into it
    u32 nameAt = 0;       // the value's name within them
};

// The value `name` of the DISK key below the root of the hive open in `f`;
// `buffer` holds 16384 bytes. 85 when the hive is not laid out as expected
// or has no such value.
KXRESULT FindDiskValue(FILE_BASE* f, u8* buffer, const char* name, DiskValue* out);

// 0 when the hive's DISK key has a value named so; else as FindDiskValue.
KXRESULT ntHiveHasDiskValue(partition_info_tag* pi, const char* hive, const char* name);
