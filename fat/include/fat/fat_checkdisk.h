// The flat FAT12/FAT16 check disk: boot sector, FAT copies, every FAT entry,
// the whole directory tree with its chains, sizes, long names and OS/2
// extended-attribute handles, lost clusters and orphaned handles. Its tree
// walk doubles as the enumeration of the FAT to HPFS conversion, with a
// callback that sees every entry with its full path.
#pragma once

#include "core/kxpart.h"
#include "core/kxtypes.h"
#include "fat/fat_dirent.h"
#include "fat/fat_flat.h"

struct FAT_STATS {
    u32 dirSects;      // directory sectors read
    u32 dirClusters;   // clusters in the chains of subdirectories
    u32 fileBytes;     // sum of file sizes
    u32 fileSects;     // sum of file sizes in whole sectors
    u32 fileClusters;  // clusters in the chains of files
    u32 totalClusters; // lastClust - 1
    u32 badClusters;
    u32 usedClusters;  // non-zero, non-bad entries from cluster 2 on
    u32 dirs;
    u32 hiddenDirs;
    u32 dirsWithEa;
    u32 files;         // files without the hidden attribute
    u32 filesWithEa;
    u32 longNames;     // entries with a valid long name
    u32 lfnEntries;    // long-name entries
    u32 eaFileSize;
    u32 hiddenFiles;
    u32 bytesPerSect;
    u32 bytesPerClust;
    u32 sectsPerClust;
    u32 entryCountdown;   // progress every 5 entries
    u32 entryCountdown2;  // 450 entries
};
static_assert(sizeof(FAT_STATS) == 22 * 4);

// Options of FatCheckDisk and FatCheckDirStructure.
inline constexpr u32 FCD_TRACE_PATHS = 0x1;
inline constexpr u32 FCD_STOP_FIRST = 0x2;
inline constexpr u32 FCD_TRACE_ENTRIES = 0x4;
inline constexpr u32 FCD_KEEP_FAT = 0x100;
inline constexpr u32 FCD_CALLBACK = 0x200;
inline constexpr u32 FCD_WALK_ONLY = 0x400;
inline constexpr u32 FCD_PRELOADED = 0x800;
inline constexpr u32 FCD_CHECK_EAS = 0x4000;
inline constexpr u32 FCD_CALLBACK_MODE2 = 0x10000;

// Findings and results.
inline constexpr int FCD_ERR_NOT_SUPPORTED = 1;
inline constexpr int FCD_ERR_SUBDIR = 500;       // "Subdirectory is corrupted"
inline constexpr int FCD_ERR_CROSS_LINK = 501;   // "Cross-linked files were found"
inline constexpr int FCD_ERR_PATH = 505;         // "Path was invalid\n": deeper or longer than the walk holds
inline constexpr int FCD_ERR_EA_HANDLE = 1000;
inline constexpr int FCD_ERR_EA_FILE = 1001;
inline constexpr int FCD_ERR_EA_LOST = 1002;
inline constexpr int FCD_ERR_FAT_COPIES = 2001;
inline constexpr int FCD_ERR_FAT_ENTRY = 2002;
inline constexpr int FCD_ERR_SIZE = 2003;
inline constexpr int FCD_ERR_CLUSTER = 2004;
inline constexpr int FCD_ERR_LOST = 2005;
inline constexpr int FCD_ERR_VOL_DIR = 2011;

inline constexpr u32 FCD_MAX_LOG = 30;
inline constexpr u32 FCD_FRAMES = 35;  // frame 0 unused, 1 the root: 33 levels below it
inline constexpr u32 FCD_PATH_SIZE = 602;
inline constexpr u32 FCD_EA_MAP_BYTES = 3840;
inline constexpr u32 FCD_EA_HANDLES = FCD_EA_MAP_BYTES * 8;
inline constexpr u32 FCD_ROOT_PARENT = 0xFFFFFFFFu;

// A non-zero result stops the walk and becomes its result; *changed set asks
// for the entry's directory to be written back (callback mode 2).
using FAT_CHECK_CALLBACK = int (*)(u32 handle, sFATVARS* v, char* path, FAT_DIRENTRY* entry, u32* changed);

// One directory on the current path. Clusters are 32 bits wide: FAT16 has
// cluster numbers above 32767.
struct FAT_DIR_FRAME {
    u32 cluster;  // 0 for the root
    u32 parent;   // FCD_ROOT_PARENT for the root
    u8* sects;    // the directory's sectors read so far (engine memory)
    u8* noDescend;  // per entry: its chain failed, do not walk into it
    u32 capSects;
    u32 sectsRead;
    u32 resume;     // next entry of phase 2
    u32 pathEnd;    // length of this directory's path
    u32 changed;
    u32 started;    // phase 1 done
    FAT_DIRENTRY self;  // the parent's entry of this directory
};

struct FAT_DIR_SEARCH_STATE {
    FAT_DIR_FRAME frames[FCD_FRAMES];
    char path[FCD_PATH_SIZE];
};

int FatCheckDisk(partition_info_tag* pi, sFATVARS* v, FAT_STATS* stats, u32 flags, FAT_CHECK_CALLBACK callback);
int FatCheckDirStructure(u32 handle, sFATVARS* v, FAT_DIR_SEARCH_STATE* state, FAT_STATS* stats, u32 flags,
                         FAT_CHECK_CALLBACK callback, u32 entryEstimate);
int ValidateFat(sFATVARS* v, u32 flags);
int CheckChain(sFATVARS* v, u16 start, u16* clusters);
int CheckLostClusters(FAT_STATS* stats, sFATVARS* v, u32 flags);
// work/workSize: the work buffer; on return it starts past the handle map.
int SetupCheckEAs(u32 handle, char* present, u8** work, s32* workSize, sFATVARS* v, FAT_STATS* stats, u32 flags);
// Whether the last SetupCheckEAs found "EA DATA. SF".
bool FatCheckFoundEaFile();
int CheckEA(u16 handle, sFATVARS* v);
int CheckLostEAs(sFATVARS* v, u32 flags);
int TrackErr(int code, u32 flags);
int ShowFatFileErr(const FAT_DIRENTRY* entry, int code, u32 flags);
void FatShowStats(int code, const FAT_STATS* stats);
void kxReleaseFatVars(sFATVARS* v);
int WriteChangedDirSects(u32 handle, sFATVARS* v, u32 cluster, const u8* sects, u32 count);

// The check's error log: codes of the findings of the current check.
u32 FatCheckLogCount();
int FatCheckLogAt(u32 i);
void FatCheckLogClear();

// Long names: the state of the whole walk.
inline constexpr u8 LFN_NONE = 0;
inline constexpr u8 LFN_GATHERING = 1;
inline constexpr u8 LFN_COMPLETE = 2;
u8 GatherLfn(const FAT_DIRENTRY* entry);
void ResetLfn();
// The name gathered, in code page 850.
const char* GatheredLfn();
u8 LfnChksum(const u8* shortName);
// Append "\" and the entry's 8.3 name (or the long name) at path[len];
// false, with nothing written, when it would not fit in size bytes.
bool AddPath(char* path, u32 size, u32* len, const FAT_DIRENTRY* entry);
bool AddLfnPath(char* path, u32 size, u32* len, const char* longName);
