// What a planned file system of a given size will take for its own
// structures, so the model can show used and free space before anything is
// formatted; and the label forms of the label commands. They need nothing of
// the engines they stand for.
#pragma once

#include <string>

#include "core/kxtypes.h"

// NTFS: sectors per cluster the format chooses by default.
u32 ntfsDefaultSPC(u32 sectors);
// NTFS: the log file's size for a volume of that many bytes.
u32 ntfsLogFileSize(u64 volumeBytes);
// Sectors a freshly formatted NTFS volume occupies (clusterSectors 0: the
// default): bitmap, log file, MFT and system files, 3 sectors per file.
u32 ntfsEstimateFormatSects(u32 sectors, u32 clusterSectors, u32 files);
// HPFS: sectors of the band structures plus `extra`.
u32 HpfsBandOverheadSects(u32 sectors, u32 extra);
// ext2: sectors a new file system occupies; 0xFFFFFFFF when too small.
u32 ext2CalcGroupLayout(u32 sectors, u32 sectorsPerBlock, u32 files);
// The stored and the shown form of an HPFS label are the same.
std::string LabelFromDisk(const std::string& label);
std::string LabelToDisk(const std::string& label);
