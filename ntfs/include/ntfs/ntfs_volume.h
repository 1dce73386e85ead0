// NTFS_VOLUME: an NTFS 1.2 partition opened for use: boot sector, cluster
// cache, file records, bitmaps, the mirror and the table of open records.
#pragma once

#include <deque>
#include <map>
#include <vector>

#include "core/statemap.h"
#include "core/volbase.h"
#include "ntfs/ntfs_runlist.h"

class NTFS_FRS;
class NTFS_ATTRIBUTE;

struct VOLUME_INFORMATION_TAG {
    u8 reserved[8];
    u8 major;
    u8 minor;
    u16 flags;
};

struct NTFS_FILE_TAG {
    NTFS_ATTRIBUTE* data = nullptr;
    NTFS_FRS* frs = nullptr;
    u32 position = 0;
    u32 flags = 0;  // NTFS_FILE_CHANGED
};
inline constexpr u32 NTFS_FILE_CHANGED = 0x02;

inline constexpr u32 NV_INIT = 0x01, NV_BITMAP_CHANGED = 0x08, NV_MFT_BITMAP_CHANGED = 0x10;
inline constexpr u32 NTFS_CACHE_SLOTS = 16, NTFS_OPEN_RECORDS = 8;

// A cluster range no allocation may use (length 0: none).
struct RUN_LIST_TAG {
    u32 start = 0;
    u32 length = 0;
};
inline constexpr u32 NTFS_FORBIDDEN_SLOTS = 64;
inline constexpr u32 SKIP_BACKWARD = 1, SKIP_FORWARD = 2;

class NTFS_VOLUME : public VOLUME_BASE {
public:
    explicit NTFS_VOLUME(partition_info_tag* pi);
    ~NTFS_VOLUME() override;

    int Init() override;
    int Init(u32 clusterLimit, int create, int requireLock);
    int UnInit() override;
    int InitBoot(u8* boot);

    u32 GetMftRecords() const;
    u32 GetMftBitmapSize() const { return (GetMftRecords() + 63) / 64 * 64; }
    u64 RoundClust(u64 bytes) const { return bytesPerCluster ? (bytes + bytesPerCluster - 1) / bytesPerCluster * bytesPerCluster : 0; }
    u32 SizeInClusts(u64 bytes) const { return bytesPerCluster ? static_cast<u32>((bytes + bytesPerCluster - 1) / bytesPerCluster) : 0; }

    int LoadCluster(u64 lcn, u8** buffer, int read, u32* slot);
    int StoreCluster(u32 slot);
    // Drops cached copies of clusters that were written past the cache.
    void InvalidateClusters(u64 lcn, u64 count);
    // Clusters written through the volume: the records read ahead take
    // their new content (null data: they are dropped where it overlaps).
    void NoteClustersWritten(u64 lcn, u64 count, const u8* data);

    int ReadFrs(u32 number, u8* buffer, int checkInUse);
    int WriteFrs(NTFS_FRS* owner, u32 number, u8* buffer);
    int AllocateFrs(u32* number);
    int DeallocateFrs(u32 number);
    int EnlargeMft(u32 add);
    int Allocate15(NTFS_FRS* mft, NTFS_ATTRIBUTE* data, u32* record);
    u16 NextSequence(u32 record);
    // An extension record without attributes left: free again.
    int FreeExtensionFrs(u32 record, u8* img);

    int ReadBootBackupPos(u32 sectors);
    int WriteVolumeBitmap();
    int WriteMftBitmap();
    int WriteMftMirror();
    int ReadVolumeInformation(VOLUME_INFORMATION_TAG* out);
    u32 CountFreeClusts() const;

    int OpenFrs(u32 number, u32 mode, NTFS_FRS** out);
    int OpenFrsDup(NTFS_FRS* frs, NTFS_FRS** out);
    int OpenFrsAndAttribute(u32 number, u32 type, int nameLength, const void* name, NTFS_FRS** frs,
                            NTFS_ATTRIBUTE** attr);
    int CloseFrs(NTFS_FRS** frs);
    int CloseFrsAndAttribute(NTFS_FRS** frs, NTFS_ATTRIBUTE** attr);
    int RegisterFrs(NTFS_FRS* frs);
    void UnregisterFrs(NTFS_FRS* frs);

    // Free clusters for an allocation (mode 1: one piece), near a run of the
    // attribute's list when given (its neighbours are looked at too).
    int FindFreeClusts(u32 count, RUN_TAG* near, int mode, RUN_TAG** out);

    // Move, copy and bad sectors.
    int AddBadSectors(BAD_SECT_LIST* list) override;
    int ClearBadSectors() override;
    int GenerateBitmap(STATE_MAP** map, u32* blockSize, u32* blocks, u32 mode, u32* count) override;
    int BeginMove(STATE_MAP** map, BAD_SECT_LIST* bad, partition_info_tag* target, u32* blockSize,
                  u32* blocks) override;
    int EndMove(BAD_SECT_LIST* list) override;
    // For a volume whose move was carried on by the engine's start: its $Bad
    // still names clusters of the old place `from`. Those the volume's new
    // place covers are listed (disk sectors) for EndMove; all leave the
    // bitmap, as they would have before the move.
    int BadSectorsAfterMove(u32 from, BAD_SECT_LIST* list);
    int UpdateHiddenSects() override;
    int AssignSerialNumber(u32 serial) override;
    int SetDriveGeometry(u16 heads, u16 sectorsPerTrack) override;
    int GetBadSectorList(BAD_SECT_LIST** list) override;
    int WriteBootSector();
    int CountBadClusters(u64* count);
    // $Bad's runs rebuilt from `start` to `length` clusters, one run per
    // bad cluster of the sorted list, at the VCN equal to its LCN.
    int AddBadClusters(NTFS_ATTRIBUTE* bad, u32 start, u32 length, BAD_SECT_LIST* sorted);

    // Cluster ranges a resize empties and no allocation may use.
    void ClearForbiddenRegions();
    RUN_LIST_TAG* AddForbiddenRegion(u32 start, u32 length);
    // The first region overlapping [start, end).
    RUN_LIST_TAG* IsForbiddenRegion(u32 start, u32 end);
    int ForbiddenNotEmpty() const;
    void SkipForbiddenRegion(u32* start, u32* end, u32 direction);
    u32 ForbiddenCount() const { return forbiddenCount; }
    const RUN_LIST_TAG* ForbiddenRegions() const { return forbidden; }

    // File services.
    int FindFile(const char* path, u32* record, u32* parent);
    int FindFile16(const char16_t* path, u32* record, u32* parent);
    int OpenFile(const char* path, NTFS_FILE_TAG** out);
    int CloseFile(NTFS_FILE_TAG* file);
    int Read(NTFS_FILE_TAG* file, void* buffer, u32 length);
    int Write(NTFS_FILE_TAG* file, const void* data, u32 length);
    int Seek(NTFS_FILE_TAG* file, u32 position);
    u32 GetFileSize(NTFS_FILE_TAG* file);
    int SetFileSize(NTFS_FILE_TAG* file, u32 size);
    int NtfsCreateFile(const char* path, u32 attributes, u32* record, u32* parent);
    int CreateFileFrs(u32 record, u32 parent, u32 attributes, const char16_t* name);
    int AddFrsToIndex(u32 record, u32 parent);
    int CheckPathExists(const char16_t* path);
    int DeleteFrsFromIndexes(u32 record);
    int DeleteFrs(u32 record);

    // Repairs of the check's findings; each takes the lock (29 tolerated).
    int FixBadFileLength(u32 record, u32 type);
    int FixBadIndexInfo(u32 record);
    int FixBadVolumeBitmap(u32 record, STATE_MAP* bitmap);
    int FixLostClusters(u32 first, u32 last, int option);
    int FixCrossLinkedInfo(class NTFS_CROSSLINK_ERROR* error, struct KXERRFIX* fix);

    u8 boot[512] = {};
    VOLUME_INFORMATION_TAG volInfo{};
    u32 bytesPerCluster = 0;
    u32 frsSize = 0;
    u32 sectorsPerFrs = 0;
    u32 sectorsPerCluster = 0;
    u64 totalClusters = 0;
    u32 clusterLimit = 0;
    u32 freeClusters = 0;
    u32 state = 0;
    NTFS_FRS* mftFrs = nullptr;
    NTFS_FRS* bitmapFrs = nullptr;
    NTFS_ATTRIBUTE* bitmapData = nullptr;
    NTFS_ATTRIBUTE* mftData = nullptr;
    NTFS_ATTRIBUTE* mftBitmap = nullptr;
    STATE_MAP* volumeBitmap = nullptr;
    STATE_MAP* mftBitmapMap = nullptr;
    u32 middleBackup = 0;
    u32 endBackup = 0;

private:
    struct CacheSlot {
        u16 flags = 0;
        u16 age = 0;
        u32 lcn = 0;
    };
    int OpenExisting();
    int CreateEmpty(u32 limit);
    int CheckMiddleBackup();
    int OpenBad(NTFS_FRS** frs, NTFS_ATTRIBUTE** attr);
    // Records read ahead from $MFT's data (ntfs_mft_window.cpp).
    struct MftBlock {
        u32 first = 0;
        u32 records = 0;
        u32 skew = 0;                       // the first record's byte in data
        std::vector<RUN_LIST_TAG> extents;  // the clusters data came from, in order
        std::vector<u8> data;
    };
    struct MftWindow {
        std::map<u32, MftBlock> blocks;  // by first record
        std::deque<u32> age;             // first records, oldest first
        u64 bytes = 0;
    };
    bool ReadMftWindow(u32 number, u8* buffer);
    const MftBlock* LoadMftBlock(u32 number);
    void DropMftWindow();

    CacheSlot slots[NTFS_CACHE_SLOTS]{};
    RUN_LIST_TAG forbidden[NTFS_FORBIDDEN_SLOTS]{};
    u32 forbiddenCount = 0;
    u8* cache = nullptr;
    MftWindow window;
    NTFS_FRS* openRecords[NTFS_OPEN_RECORDS] = {};
};

// Volume labels, opened and closed around the call.
int ntfsGetVolLabel(partition_info_tag* pi, char16_t* label);
int ntfsSetVolLabel(partition_info_tag* pi, const char16_t* label);
