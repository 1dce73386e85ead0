// The system format library's FormatEx entry, as "fmifs.dll" exports it.
//
// FormatEx(root, media, file system, label, quick, cluster size, callback)
// formats the volume of a drive root (L"D:\\") and reports through the
// callback: command FMIFS_PROGRESS with a DWORD percentage in `info`, then
// FMIFS_DONE with a BOOLEAN success in `info`. A callback that answers FALSE
// to a progress report stops the format, which then reports done without
// success. Media must be FMIFS_HARDDISK.
//
// "FAT" is made by mkfs.fat on the partition's sectors of the disk image:
// FAT12 below 32,680 sectors, FAT16 above, with the disk's geometry, the
// partition's hidden sectors, the cluster size asked for (0: NT's default),
// a label of up to 11 characters (upper-cased) and a serial number from the
// machine clock. Without quick format every sector is read first and the
// unreadable ones go into the new FAT as bad clusters. The volume must be
// lettered, unlocked and not in use. "NTFS" is not made here: it reports
// done without success. Why a format failed goes to the debugger output.
#pragma once

#include "win32/win32.h"

using WCHAR = char16_t;

inline constexpr DWORD FMIFS_PROGRESS = 0;
inline constexpr DWORD FMIFS_DONE = 11;
inline constexpr DWORD FMIFS_HARDDISK = 12;

using PFMIFSCALLBACK = BOOLEAN (*)(DWORD command, DWORD sub_action, void* info);
using PFORMATEX = void (*)(const WCHAR* root, DWORD media, const WCHAR* file_system, const WCHAR* label,
                           BOOL quick, DWORD cluster_size, PFMIFSCALLBACK callback);
