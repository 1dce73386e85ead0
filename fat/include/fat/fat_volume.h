// FAT_VOLUME: a FAT12, FAT16 or FAT32 partition as the engine works on it:
// its layout and FAT in memory, the FAT and boot-sector writes, a small 8.3
// file system of its own, and the integrity check.
#pragma once

#include <vector>

#include "core/kxtime.h"
#include "core/statemap.h"
#include "core/volbase.h"
#include "fat/fat_boot.h"
#include "fat/fat_dir.h"
#include "fat/fat_types.h"

class FAT_LIMITS;
class FAT_VARS;
struct fat_chkdsk_tag;
struct _BLOCK_RUN;

// Marker type byte of a partition whose layout is being changed.
inline constexpr u8 FAT_MARKER_TYPE = 0x3C;

// The boot-sector image files kept in step with the layout.
inline constexpr int FAT_BOOT_IMAGE_COUNT = 5;
extern const char* const FAT_BOOT_IMAGES[FAT_BOOT_IMAGE_COUNT];

inline constexpr const char* FAT_EA_FILE_NAME = "EA DATA. SF";
inline constexpr const char* FAT_STAC_HOST_NAME = "STACVOL.DSK";

class FAT_VOLUME : public VOLUME_BASE {
public:
    explicit FAT_VOLUME(partition_info_tag* pi);
    ~FAT_VOLUME() override;

    // ---- life cycle, FAT and boot sector ----
    int Init() override;
    int UnInit() override;
    int AssignSerialNumber(u32 serial) override;
    int GetVolLabel(char* label) override;
    int SetDriveGeometry(u16 heads, u16 sectorsPerTrack) override;

    // Init without the FAT's read: the geometry of sector 0 and an empty FAT.
    int InitGeometry();
    // The given boot sector, or sector 0 when null.
    int InitBoot(const BootSect_tag* bootSect);
    // The data clusters whose entry in the active FAT on the disk is not
    // zero, what vars->CountUsedClusts() answers once the FAT is read,
    // counted without building the FAT in memory. Needs the geometry.
    int CountUsedOnDisk(u32* used);
    int InitFV(FAT_VARS* newVars);
    int ReadFat();
    // 0 writes every copy; n >= 1 only copy n (copies numbered from 0).
    int WriteFat(u32 copy);
    // onlyFrees: the update frees clusters nothing names and changes no
    // other entry, so any mix of old and new entries is a FAT to keep.
    int UpdateFat(int onlyFrees = 0);
    // With protectFat set, the window in which several writes (FAT updates,
    // directory sectors) form one step: the partition type hidden, with a
    // note of the type in every FAT's entry 1 first, so that a recovery
    // finds what to give back at every moment. Inside it UpdateFat writes
    // the marker; EndProtect releases it, gives the type back and clears the
    // note. Each ordering point is flushed.
    int BeginProtect();
    int EndProtect();
    // For a caller that makes several steps in a row (keepNote set): the
    // note stays on the disk from the first BeginProtect on, so a later
    // step only hides the type, EndProtect only gives it back, and
    // DropKeptNote clears the note once at the end. Between the steps the
    // disk holds a visible volume with its note, which the engine's start
    // also handles. With noteFlushLater set the clearing is left to the
    // caller's next flush.
    int DropKeptNote();
    // Frees the used clusters that no directory entry reaches (the FAT is
    // written as the volume's protectFat says).
    int FreeUnnamedClusts(u32* freed);
    // Sets the "." and ".." entries of every directory to its own and its
    // parent's start; *fixed counts the sectors written.
    int FixDotEntries(u32* fixed);
    // Entry 1 of every FAT copy back to its clean value.
    int ClearTypeNote();
    int UpdateBoot();
    int HidePartitionType();
    int ResetPartitionType();
    // The type byte and kind ResetPartitionType gives the partition.
    int FinalPartitionType(u8* type, u8* kind);
    int CountClustChains(u32* out);
    static u16 DateToDirDate(const KX_DATE* d);
    static u16 TimeToDirTime(const KX_TIME* t);

    // Built with the layout code: the boot-sector parameter block from a
    // layout (the volume's own when null) into a 512-byte sector, the
    // format, and the default cluster sizes.
    int CreateBoot(FAT_BOOT_SECT* sector, FAT_VARS* layout);
    int Format(const char* label, int surfaceTest, u8 kind);
    static int SelectClustSize(u32 totalSects, u8* sectsPerClust);
    static int SelectFat32ClustSize(u32 totalSects, u8* sectsPerClust);

    // ---- directory entries and files ----
    u32 GetStartClust(const FAT_DIRENTRY* e) const;
    void SetStartClust(FAT_DIRENTRY* e, u32 cluster) const;
    static bool IsFile(const FAT_DIRENTRY* e);
    static bool IsDir(const FAT_DIRENTRY* e);
    // True for a cluster number that can hold data.
    bool IsDataClust(u32 c) const;

    static int FileNameToDirEntry(const char* name, u8* out);
    int FileSearchDirForEntry(const u8* name, u8* sector, u8 mask, u32 dir, u32* outClust, u32* outSect,
                              u32* outIdx);
    int FileFindDirEntry(const char* path, u8* sector, u8 mask, u32* outDir, u32* outClust, u32* outSect,
                         u32* outIdx);
    int OpenFile(const char* path, FAT_FILE** out, u8 mask);
    int Seek(FAT_FILE* f, u32 p);
    int Read(FAT_FILE* f, void* buf, u32 n);
    int Write(FAT_FILE* f, const void* data, u32 n);
    int WriteData(FAT_FILE* f, const void* data, u32 n);
    int SetFileSize(FAT_FILE* f, u32 s);
    // The chain and the size in memory only; nothing is written.
    int ResizeChain(FAT_FILE* f, u32 s, bool* chainChanged);
    int FileUpdateDirEntry(FAT_FILE* f);
    int FileCreate(const char* path, u8 attributes);
    int FileCopy(const char* source, const char* dest, u8 mask);
    int FileRename(const char* oldPath, const char* newPath, u8 mask);
    int FileDelete(const char* path, u8 mask);
    int LinkClust(u32 a, u32 b);
    int LinkNewClust(u32 a, u32* added = nullptr);
    int BuildDirTable();

    int OpenEA();
    int GetEAClustIdx(u32 handle, u32* out);
    int GetEA(u32 handle, u8* buf, u32 size);
    int ZeroEAs();
    int SetVolLabel(const char* label);
    int IsStacHost(int* out);
    int SyncBootImages();

    // ---- integrity check ----
    int CheckIntegrity();
    int CheckFatIntegrity(STATE_MAP* seen);
    int CheckDirStructure(STATE_MAP* seen);
    int CheckFile(const FAT_DIRENTRY* e, STATE_MAP* seen);
    // CheckFile of a directory entry; its chain counted unless flagged.
    int CheckDirEntry(const FAT_DIRENTRY* e, STATE_MAP* seen, bool* flagged);
    int CheckForLostClusts(STATE_MAP* seen);
    int CheckEas();
    // One typed EA value; `left` holds the bytes it may take and gets what
    // is left after it.
    int CheckAttribute(const u8* value, u16* left);
    static u16 GetEAClustIndex(const u16* header, const u16* table, u16 handle);
    static u16 GetEAClustsAllocated(const u16* header, const u16* table, u16 handle, u16 handles);
    // The EA file re-based for a new cluster size, in the old layout.
    int ChangeEAClustBasis(const char* name, u32 newSectsPerClust);
    // Clusters the sets do not need, given back after the new layout.
    int ReclaimUnusedEAClusts(const char* name);
    void GetCheckInfo(fat_chkdsk_tag* out);
    int CountRootEntries(u32* out);

    // ---- moves, resize support and cluster relocation ----
    int AddBadSectors(BAD_SECT_LIST* list) override;
    int ClearBadSectors() override;
    int BeginMove(STATE_MAP** map, BAD_SECT_LIST* bad, partition_info_tag* target, u32* blockSize,
                  u32* blocks) override;
    int EndMove(BAD_SECT_LIST* list) override;
    int UpdateHiddenSects() override;
    int GetBadSectorList(BAD_SECT_LIST** list) override;
    using VOLUME_BASE::GenerateBitmap;
    // The used-sector map (FAT_MAP_* flags); the volume keeps it.
    virtual int GenerateBitmap(STATE_MAP** map, u32 flags);
    virtual int FixTruncatedVolume(u32 unused, u32 newSize, _BLOCK_RUN* from, _BLOCK_RUN* to);
    int RetestBadSectors(BAD_SECT_LIST* list);
    int MarkBadSectors(FAT_VARS* layout, BAD_SECT_LIST* list);
    int Vacate(u32 first, u32 last);
    int VacateMap(u32 first, u32 last);
    int ExecuteMap();
    int MarkOnlyUsedSectors(STATE_MAP* map, u32 flags);
    int MarkFileSectors(const FAT_DIRENTRY* e, STATE_MAP* map, u32 flags);
    int TruncatePageFile();
    int UpdateDirectories(u32 count, const u32* oldClusts, const u32* newClusts);
    // FAT, directories and swap files of a volume whose tail was copied
    // into free space, at the volume's present size.
    int RepairTruncation(u32 newSize, _BLOCK_RUN* from, _BLOCK_RUN* to);

    // ---- layout change: size, cluster size, FAT type, root capacity ----
    int ChangeGeometry(FAT_LIMITS* limits, int testBadSectors);
    // Takes ownership of newVars.
    int MigrateGeometry(FAT_VARS* newVars, BAD_SECT_LIST* newBad);
    // dirBuf holds a cluster of the old layout or its fixed root, whichever is larger.
    int MigrateDir(FAT_VARS* newVars, FAT_DIR_TABLE_ENTRY* entry, u8* dirBuf);
    u32 XlatClust(FAT_VARS* newVars, u32 oldClust);
    int CreateDynamicRoot(u32* firstClust);
    int CreateStaticRoot();
    int CompactStaticRoot();
    int CompactDynamicRoot();

    // ---- geometry limits and data alignment ----
    // Per cluster size, the partition sizes the volume could be given as
    // FAT12/16 and as FAT32; mode 1 also measures file slack.
    int GetGeometryLimits(FAT_LIMITS* limits, int mode);
    // The grid offset at which most clusters already sit for a cluster of
    // newSpc sectors.
    u32 FindOptimumAlignment(u32 newSpc);
    // Fills vars->moveMap with the moves that put every chain on that grid.
    int GenerateAlignmentMap(u32 newSpc, u32 align, u32 firstAllowed, u32 lastAllowed);
    int IsDataAligned(u32 newSpc, u16 align, u32 firstAllowed, u32 lastAllowed);

    // Of the last used-sector map: its last set sector and the last sector
    // the volume must keep.
    u32 mapLastUsed = 0;
    u32 mapSmallestEnd = 0;

    // ---- sector and cluster I/O of the directory code ----
    int ReadSects(u32 sector, u32 count, void* buf);
    int WriteSects(u32 sector, u32 count, const void* buf);
    // The volume sector of sector `idx` of a directory place (cluster 0 =
    // the fixed root); 0 when the place holds no such sector.
    u32 DirSector(u32 cluster, u32 idx) const;
    u32 DirSectsPerPlace(u32 cluster) const;
    // The next cluster of a chain, or 0 when c ends it (end mark, broken or
    // invalid link).
    u32 NextChainClust(u32 c) const;
    u32 BytesPerSector() const;
    u32 RootDirClust() const;  // rootClust on FAT32, else 0

    FAT_VARS* vars = nullptr;
    FAT_FILE* eaFile = nullptr;
    u8 eaHeader[512] = {};
    u16* eaIndex = nullptr;
    u8* clustBuf = nullptr;
    u32 bytesPerClust = 0;
    u32 sectsPerClust = 0;
    u32 eaClusts = 0;
    FAT_DIR_TABLE* dirTable = nullptr;

    // Statistics of the integrity check.
    u32 fileClusts = 0;
    u32 dirClusts = 0;
    u32 slackBytes = 0;
    u32 statSpare = 0;
    u32 files = 0;
    u32 hiddenFiles = 0;
    u32 dirs = 0;
    u32 hiddenDirs = 0;
    u32 eaFileSize = 0;
    u32 filesWithEA = 0;
    u32 dirsWithEA = 0;
    u32 lfnEntries = 0;

    u32 chainCount = 0;
    u32 chainsDone = 0;
    u32 protectFat = 0;
    u32 typeHidden = 0;
    u32 protectOpen = 0;  // BeginProtect hid the type
    u32 keepNote = 0;
    u32 noteKept = 0;  // the note is on the disk, left there by EndProtect
    // The handle's writes are captured for a journal or land where the old
    // layout holds nothing: Flush orders nothing and leaves the disk alone.
    u32 capturing = 0;
    // The caller flushes before anything names what the steps left (a
    // layout commit's record): the note's clearing waits for that flush.
    u32 noteFlushLater = 0;

    // The cluster clustBuf holds (0: none), and the handle entries eaIndex has.
    u32 clustBufClust = 0;
    u32 eaHandles = 0;

private:
    int CheckFileEx(const FAT_DIRENTRY* e, STATE_MAP* seen, bool* flagged);
    bool FatCopiesCompared() const;
    // From sector `from` of the FAT to its end, read afresh. `reported`:
    // for each copy, the piece (counted from 1) whose finding was shown last.
    int CompareFatCopies(u64 from, std::vector<u64>* reported);
    // Sectors [at, at + n) of the first copy, held in `first`, against the
    // other copies; n stays inside one compare piece.
    int CompareFatPiece(u64 at, u32 n, const u8* first, u8* other, std::vector<u64>* reported);
    int ReadAndCompareFat();
    u32 ReachChain(u32 start);
    int ReportLost(u32 c);

    // Clusters reached from a directory entry along its chain, during a check.
    STATE_MAP* reached_ = nullptr;
    // Entries 0 and 1 a marked FAT32 update left in the first sector of
    // every copy, flushed; any other write of those sectors forgets them.
    bool markersOnDisk_ = false;
    u32 markedEntries_[2] = {0, 0};

    void ClearCheckStats();
    int AllocClustBuf();
    int SetExtFlags(u16 flags);
    int ClaimSerial(u8* boot);
    int WriteFsInfo();
    int ProtectMarkers();
    int ReleaseMarkers();
    int UpdateAllCopies();
    int UpdateMarkedCopies(int onlyFrees);
    int Flush();
    int WriteEntry1(u32 value);
    int FatIo(u32 unit, u32 count, void* buf, bool write);
};

// Whether a FAT label may hold every character of `label` (null or empty:
// no label, which is one).
bool FatLabelIsValid(const char* label);

// The partition-level services: each makes its own volume for the record.
int kxGetFatVol(partition_info_tag* pi, char* label);
int IsStacHost(partition_info_tag* pi, int* out);
