// The engine API: the engine's life cycle (start, initialisation, stop), its
// argument list, restart and the hand-over to the boot-time executor, and the
// small entry points the programs call. Every entry returns a result code.
#pragma once

#include "core/fsinfo.h"
#include "core/kxdisk.h"
#include "core/kxpart.h"
#include "core/ntfs_chkdsk.h"
#include "core/prefs.h"
#include "core/restart.h"
#include "ext2/ext2.h"
#include "fat/fat_check.h"
#include "hpfs/hpfs_check.h"
#include "lswap/lswap.h"

// Flags of enStartEngine.
inline constexpr u32 EN_START_SPLIT_CMDLINE = 0x1;  // split the command-line string
inline constexpr u32 EN_START_ARGLIST = 0x2;        // the count and list are the arguments

// uiEngineStartState: how far the start came.
inline constexpr u32 ENGINE_NOT_STARTED = 0;
inline constexpr u32 ENGINE_LIBRARY_OPEN = 1;
inline constexpr u32 ENGINE_INITIALISED = 2;

inline constexpr KXRESULT KX_ERR_NO_BATCH_NAME = 958;

extern int gMyArgv;  // 1: the engine split the line and owns the list
extern u32 uiEngineStartState;
extern PREFERENCES* gPrefs;
// The batch file the boot-time executor was given (new[]); freed at stop.
extern char* BatchFilePath;
extern int bIsWindowsRunning, bIsDesqViewRunning, bIsDosShellRunning;

KXRESULT enStartEngine(u32 flags, char* cmdLine, int argc, char** argv, u32* out);
// At the start, after the disks are read: what interrupted changes left
// behind is finished or undone (enStartEngine calls it).
KXRESULT enRecoverInterrupted();
// Of the changes the last enRecoverInterrupted finished, those that ended
// their operation: a creation or copy whose boot files it renumbered.
u32 enFinishedAtStart();
// A batch run keeps the record of a partition it made (renumbering done)
// until the run's mark says that the operation finished, so that a cut in
// between still counts it as finished; then it clears the records kept.
void enKeepMadeRecords(bool keep);
KXRESULT enClearMadeRecords();
KXRESULT enStopEngine();
KXRESULT enInitializeEngine();
KXRESULT enGetDiskInfo(disk_info_tag** out);

// Blanks separate arguments; double quotes toggle a state in which they do
// not and are not part of an argument. A null line has no arguments.
int CountCommandLineArgs(const char* line);
// Fills list (sized by CountCommandLineArgs) with new strings (delete[]).
void CreateCommandLineArgList(const char* line, char** list);

KXRESULT enReboot(const char* text);
KXRESULT enBootAndProcessBatch(const char* batchFile, const char* logFile);

int enIsLogical(const partition_info_tag* pi);
KXRESULT enSetDiskOption(short diskNumber, int option);
const char* enGetPartTypeName(const partition_info_tag* pi);
KXRESULT enResetLegalOps();
// "C:LABEL" or "partition at N", in a buffer the next call overwrites.
char* kxID(const partition_info_tag* pi);
KXRESULT FlushOSCache(partition_info_tag* pi);
// " 78 " from "$Revision: 78 $"; out holds at least strlen(keyword) + 1.
void GetRcsKeywordValue(const char* keyword, char* out);

// The inspection log "kx_info.txt" of every engine start, kept in the batch
// directory, and its first copy "kx_orig.txt".
void StartInspectLog();
void StopInspectingLog();

// What the boot-time executor runs the engine with in place of the windowed
// program's bodies. Null members keep the windowed behaviour.
struct ENGINE_HOST {
    // Set in the boot-time executor: no inspection log at start and no disk
    // registry rebuild at stop (the executor rebuilds it after its run).
    int bootTime;
    // The restart service behind enReboot (kxReboot when null).
    KXRESULT (*restart)(const char* text);
    // The body of ntQuickBoot (the boot.ini rewrite when null).
    KXRESULT (*quickBoot)();
};
// Null restores the windowed program's host.
void enSetEngineHost(const ENGINE_HOST* host);
const ENGINE_HOST& enEngineHost();

// The entries the disk library, the preferences and the FAT engine call
// back through; the engine start installs them and the stop takes them away.
void enLinkEngineCalls();
void enUnlinkEngineCalls();

// ---- partition operations; check, information, convert, move and resize ----

class PARTITION_LIMITS;

// What enConvert converts to.
struct convert_info_tag {
    u8 targetKind;  // 7 HPFS
    u32 options;
};

KXRESULT enCreate(partition_info_tag* freeRegion, u8 fsKind, char* label, u32 sectors, u32 startSector, u32 formatFlags,
                  char driveLetter);
KXRESULT enDelete(partition_info_tag* pi);
// Format flags bit 0x1: test the surface for bad sectors.
KXRESULT enFormat(partition_info_tag* pi, u8 fsKind, char* label, u32 formatFlags);
KXRESULT enLabel(partition_info_tag* pi, char* label);
KXRESULT enSetActive(partition_info_tag* pi);
// Whether the system of an active partition of that type boots only when the
// other primaries are hidden (enSetActive then hides them).
bool enActiveHidesOthers(u8 type);
// Flags bit 0x1: hide without locking the volume and without telling the system.
KXRESULT enHide(partition_info_tag* pi, u32 flags);
KXRESULT enRetestBadSectors(partition_info_tag* pi);
KXRESULT enCopyPartition(partition_info_tag* source, partition_info_tag* freeRegion, u32 reserved, u32 testBadSectors,
                         char driveLetter);
KXRESULT enConvert(partition_info_tag* pi, convert_info_tag* info);
KXRESULT enMove(partition_info_tag* pi, u32 newStartSector, u32 flags);
// target is a FAT_LIMITS for FAT and FAT32.
KXRESULT enResize(partition_info_tag* pi, PARTITION_LIMITS* target, u32 flags);

// Room for a move and bounds of a resize, in sectors.
struct move_info_tag {
    u32 leftRoom;
    u32 size;
    u32 rightRoom;
};
struct resize_info_tag {
    u32 minimumSize;
    u32 maximumSize;
};
KXRESULT enCheck(partition_info_tag* pi, u32 unused);
KXRESULT enGetMoveInfo(partition_info_tag* pi, move_info_tag* out);
KXRESULT enGetResizeInfo(partition_info_tag* pi, resize_info_tag* out);
u32 enRoundSize(partition_info_tag* pi, u32 sectors, int mode);
// The caller owns *out.
KXRESULT enGetResizeLimits(partition_info_tag* pi, PARTITION_LIMITS** out, u32 flags);

// ---- check and information records ----

class VOLUME_BASE;

// Information kinds of fs_info_tag.
inline constexpr u8 INFO_NONE = 0;
inline constexpr u8 INFO_FAT = 1;
inline constexpr u8 INFO_HPFS = 2;
inline constexpr u8 INFO_NTFS = 3;
inline constexpr u8 INFO_EXT2 = 4;
inline constexpr u8 INFO_LINUX_SWAP = 5;

struct fat_info_tag {
    fs_info_head_tag head;
    u8 typeByte;
    u32 usedSectors;  // total minus free minus bad
    u32 freeSectors;
    u32 badSectors;
    u32 totalSectors;
    u16 bytesPerSector;
    u8 sectorsPerCluster;
    u8 numberOfFats;
    u16 sectorsPerFat;  // low 16 bits
    u16 rootEntries;
    u16 rootDirSectors;
    u16 reservedSectors;
    u32 firstRootSector;
    u32 firstDataSector;
};

// Time of day as UnixTimeToDateTime gives it; all zero for "never".
struct info_time_tag {
    u8 yearsSince1970, month, day, hour, minute, second;  // month 0 to 11
    u16 zero;
};
static_assert(sizeof(info_time_tag) == 8);

// State flags of hpfs_info_tag.
inline constexpr u32 HPFS_INFO_CLEAN = 16;
inline constexpr u32 HPFS_INFO_DIRTY = 2;
inline constexpr u32 HPFS_INFO_BAD_SECTORS = 4;
inline constexpr u32 HPFS_INFO_HOTFIXES = 8;

struct hpfs_info_tag {
    fs_info_head_tag head;
    u8 functionalVersion;
    u32 usedSectors;
    u32 freeSectors;
    u32 badSectors;
    u32 totalSectors;
    u32 stateFlags;
    info_time_tag lastCheck;
    info_time_tag lastOptimisation;
    u32 dirBandStart, dirBandEnd;
    u32 freeDirBlocks, dirBlocks;
    u32 spareDirBlocksInUse, spareDirBlocks;
    u32 hotfixesInUse, hotfixesAvailable;
};

struct ntfs_info_tag {
    fs_info_head_tag head;
    u16 fileRecordSize;
    u8 majorVersion;
    u8 minorVersion;
    u32 usedSectors;  // volume sectors minus free minus bad
    u32 freeSectors;
    u32 badSectors;
    u32 volumeSectors;
    u16 bytesPerSector;
    u8 sectorsPerCluster;
    u32 mftCluster;
};

struct fs_info_tag {
    u8 kind;   // INFO_*
    u8 valid;  // 1: the file system filled its part
    union {
        fs_info_head_tag head;
        fat_info_tag fat;
        hpfs_info_tag hpfs;
        ntfs_info_tag ntfs;
        ext2_chkdsk_tag ext2;
        lswap_info_tag lswap;
    };
};

// What enInfoCheck fills: the caller's word, then the record of the
// partition's kind.
struct check_info_tag {
    u32 callerWord;
    union {
        fat_chkdsk_tag fat;
        hpfs_chkdsk_tag hpfs;
        ntfs_chkdsk_tag ntfs;
    };
};

KXRESULT kxCheckFs(partition_info_tag* pi, VOLUME_BASE* fatVolume, int readOnly);
KXRESULT enInfoCheck(partition_info_tag* pi, check_info_tag* out, u32 unused);
KXRESULT enInfo(partition_info_tag* pi, fs_info_tag* info);
KXRESULT GetFatInfo(partition_info_tag* pi, fat_info_tag* out);
KXRESULT GetHpfsInfo(partition_info_tag* pi, hpfs_info_tag* out);
// Seconds since 1970 as a broken-down UTC time.
void UnixTimeToDateTime(info_time_tag* out, u32 seconds);

// Check results of the engine API.
inline constexpr KXRESULT KX_ERR_CHECK_WITHOUT_LOCK = 993;

// The preferences record of the program (entry 0 of the engine's arguments);
// 955 without a record or a program path.
inline constexpr KXRESULT KX_ERR_NO_PREFS_PATH = 955;
KXRESULT enReadPreferences(PREFERENCES* out);
KXRESULT enWritePreferences(const PREFERENCES* record);

// Results of the partition operations.
inline constexpr KXRESULT KX_ERR_NOT_FREE_SPACE = 708;
inline constexpr KXRESULT KX_ERR_NO_ROOM = 717;
inline constexpr KXRESULT KX_ERR_FAT_TYPE_MISMATCH = 2026;

// After the master boot record of the system disk changed, or before a
// change a cut could split from this: the stale boot record copies an
// antivirus package keeps on its FAT partitions go (not on `leaving`, a
// partition about to be deleted).
KXRESULT FirstMbrChanged(const partition_info_tag* leaving = nullptr);
KXRESULT DeleteNortonMbrFiles(partition_info_tag* pi);
// An unformatted partition's type byte from its size and place.
KXRESULT UpdateUnformatted(partition_info_tag* pi);
// Gives *type the hidden state of the partition's current type; 0.
KXRESULT FixupPartitionType(partition_info_tag* pi, u8* type);
