// What the layout-change files share: progress texts, names left on the
// volume, and walks over the sectors of a directory chain.
#pragma once

#include <functional>
#include <vector>

#include "core/kxhandle.h"
#include "core/recrecord.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"

// Progress texts of the user-interface string table.
inline constexpr u32 TEXT_ADJUSTING_EAS = 1005;
inline constexpr u32 TEXT_ALIGNING_DATA = 1006;
inline constexpr u32 TEXT_CHANGING_STRUCTURES = 1007;
inline constexpr u32 TEXT_CLEARING_TRUNCATED = 1015;

inline constexpr KXRESULT FAT_ERR_NOT_ALIGNED = 2021;

inline constexpr const char* FAT_OLD_BOOT_FILE = "\\BOOTSECT.F16";
inline constexpr u8 FAT_OLD_BOOT_ATTR = 0x27;
inline constexpr const char* FAT_DYN_ROOT_NAME = "DYN_ROOT   ";
// 0xFF then "^DATA.QOZ": a name no user types.
inline constexpr const char FAT_EA_TEMP_NAME[] = "\xFF^DATA.QOZ";

// The volume sectors of the chain from `first`, in order; a chain that loops
// or breaks gives 2004.
int FatChainSectors(FAT_VOLUME* v, u32 first, std::vector<u32>* out);

// Directory slots up to the end mark in those sectors (all of them when
// there is none).
int FatCountDirSlots(FAT_VOLUME* v, const std::vector<u32>& sectors, u32* out);

// Packs the live entries of a directory held in `sectors` to its front and
// zeroes what follows; the last write never overtakes the next read.
int FatCompactDir(FAT_VOLUME* v, const std::vector<u32>& sectors);

// The start cluster the DYN_ROOT entry of the fixed root names, 0 when the
// fixed root does not begin with it.
int FatDynamicRootClust(FAT_VOLUME* v, u32* out);

// MigrateGeometry with the FAT12/16 boot sector that a conversion from FAT32
// writes to sector 0. Takes ownership of nv.
int FatMigrateGeometry(FAT_VOLUME* v, FAT_VARS* nv, BAD_SECT_LIST* newBad, const u8* bootImage);

// 0 when every cluster a directory entry starts on, a FAT link names or the
// FAT32 root is, is one the FAT holds in use (not free, not bad); else
// 2004. The moves and the translation place the FAT's chains only: a named
// cluster the FAT holds free may be given to a moved cluster, or translated
// onto another chain.
int FatCheckNamedClusters(FAT_VOLUME* v);

// 0 when every used cluster of the volume's layout lies inside the data
// area of nv, and, for a larger cluster, on its grid with whole runs and no
// bad cluster beside data; else 713, 2021 or 2022.
int FatCheckNewLayout(FAT_VOLUME* v, FAT_VARS* nv);

// The sectors (partition-relative) of old clusters that are free and lie
// past the new layout's system area: room for the journal of the switch.
void FatJournalRoom(FAT_VOLUME* v, const FAT_VARS* nv, std::vector<RECREC_EXTENT>* room);

// Which partition-relative sectors lie in clusters the old layout holds
// free now (bad ones count as used): the switch writes those straight to
// the disk, since the old volume never reads them.
std::function<bool(u32)> FatOldFreeSectors(FAT_VOLUME* v);

// Writes the captured rewrite of a layout change: the journal in the room
// and its record, the marker type (after which *committed is set and the
// record finishes the change), the sectors in place, the partition's new
// size and final type, the record cleared; each step flushed.
int FatCommitLayout(FAT_VOLUME* v, const SECTOR_CAPTURE& cap, const std::vector<RECREC_EXTENT>& room, u32 newSize,
                    bool* committed);
