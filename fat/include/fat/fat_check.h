// What the FAT integrity check found out about a volume, for the
// information display; and the codes of its findings.
#pragma once

#include "core/kxtypes.h"

inline constexpr int FAT_FINDING_FAT_COPIES = 2001;  // "FAT copies are not identical"
inline constexpr int FAT_FINDING_SIZE = 2003;        // "File size does not match FAT allocation for file"
inline constexpr int FAT_FINDING_INVALID = 2004;     // invalid FAT entry or start cluster
inline constexpr int FAT_FINDING_LOST = 2005;        // "One or more lost clusters are present"
inline constexpr int FAT_FINDING_BAD_LINK = 2022;    // a link into a bad cluster
inline constexpr int FAT_FINDING_CROSS_LINK = 501;   // "Cross-linked files were found"

// Progress texts of the check.
inline constexpr u32 FAT_TEXT_CHECK = 1009;

// Byte counts are 64-bit, as low and high halves.
struct fat_chkdsk_tag {
    u32 fileBytes, fileBytesHigh;
    u32 dirBytes, dirBytesHigh;
    u32 slackBytes, slackBytesHigh;
    u32 usedBytes, usedBytesHigh;
    u32 freeBytes, freeBytesHigh;
    u32 badBytes, badBytesHigh;
    u32 totalBytes, totalBytesHigh;
    u32 usedClusts;
    u32 freeClusts;
    u32 badClusts;
    u32 totalClusts;
    u32 files;
    u32 hiddenFiles;
    u32 dirs;
    u32 hiddenDirs;
    u32 eaFileSize;
    u32 filesWithEA;
    u32 dirsWithEA;
    u32 lfnBytes;
    u32 lfnEntries;
    u32 reserved;
};
