// Opening an NTFS volume: the boot sector checks, the create mode of the
// formatter, and the open mode over records 0 and 6.
#include <cstring>
#include <new>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxle.h"
#include "ntfs/kxntfs_file.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"

namespace {

// Files inside NTFS partitions come with the volume class.
const int kFileHook = KxNtfsFileRegister();

}  // namespace

NTFS_VOLUME::NTFS_VOLUME(partition_info_tag* pi) : VOLUME_BASE(pi) { (void)kFileHook; }

NTFS_VOLUME::~NTFS_VOLUME() { UnInit(); }

// The ordinary open: no cluster limit, an existing volume, and a partition that must be locked.
int NTFS_VOLUME::Init() {
    if (!ownsLink) return KX_ERR_VOLUME_IN_USE;
    return Init(0, 0, 1);
}

// The image is filled even when the signature is wrong; only a failed allocation or read leaves it
// as it was.
int NTFS_VOLUME::InitBoot(u8* image) {
    u8* sector = new (std::nothrow) u8[SECTOR_SIZE];
    if (!sector) return KX_ERR_NO_MEMORY;
    int r = static_cast<int>(kxLogRead(handle, 0, sector, 1));
    if (r == KX_OK) {
        std::memcpy(image, sector, SECTOR_SIZE);
        if (std::memcmp(sector + 3, "NTFS    ", 8) != 0) r = NTFS_BAD_BOOT;
    }
    delete[] sector;
    return r;
}

// The count follows the size of $MFT's data, so it rises as soon as EnlargeMft sets the new size.
// It is 0 until that attribute is open.
u32 NTFS_VOLUME::GetMftRecords() const {
    if (!(state & NV_INIT) || !mftData || !frsSize) return 0;
    u64 n = mftData->GetDataSize() / frsSize;
    return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(n);
}

// The test for zero also keeps totalClusters - 1 from wrapping around.
u32 NTFS_VOLUME::CountFreeClusts() const {
    if (!volumeBitmap || !totalClusters) return 0;
    return volumeBitmap->GetClearCount(0, static_cast<u32>(totalClusters - 1), 0xFFFFFFFFu);
}

namespace {

// Clearing the lowest set bit leaves nothing of a power of two: 8 & 7 is 0, but 12 & 11 is 8.
bool PowerOfTwo(u32 v) { return v && (v & (v - 1)) == 0; }

}  // namespace

// Opens or creates in stages: boot sector checks, cache, bitmaps, then the system records. An
// error after the cache exists returns without cleaning up; UnInit frees what was built, either
// from the next Init or from the destructor.
int NTFS_VOLUME::Init(u32 limit, int create, int requireLock) {
    if (!ownsLink || handle == VOL_NO_HANDLE) return KX_ERR_VOLUME_IN_USE;
    if (state & NV_INIT) {
        // The partition is remembered across UnInit so that SetPi can link the volume to it again;
        // the handle is tested once more because that link may fail.
        partition_info_tag* pi = partition;
        UnInit();
        SetPi(pi);
        if (handle == VOL_NO_HANDLE) return KX_ERR_VOLUME_IN_USE;
    }
    if (requireLock && !(partition->flags & PI_LOCKED)) return NTFS_LOCK_VIOLATION;
    int r = InitBoot(boot);
    if (r == KX_ERR_NO_MEMORY) return NTFS_NO_MEMORY_NO_CHANGE;
    if (r) return r;

    if (boot[0] != 0xE9 && boot[0] != 0xEB) return NTFS_BAD_BOOT;
    sectorsPerCluster = boot[BS_SPC];
    if (!PowerOfTwo(sectorsPerCluster)) return NTFS_BAD_CLUSTER_SIZE;
    // Every cluster-to-sector step counts 512-byte sectors.
    u32 bytesPerSector = kxGetLe16(boot + BS_BYTES_PER_SECTOR);
    if (bytesPerSector != SECTOR_SIZE) return NTFS_BAD_CLUSTER_SIZE;
    bytesPerCluster = sectorsPerCluster * bytesPerSector;
    // A negative value is a power of two in bytes, a positive one a number of clusters. So -10
    // gives 1 << 10 = 1024 bytes, and 2 with clusters of 1024 bytes gives 2048.
    s8 perFrs = static_cast<s8>(boot[BS_CLUSTERS_PER_FRS]);
    if (perFrs < 0) {
        if (-perFrs < 9 || -perFrs > 12) return NTFS_BAD_FRS_SIZE;
        frsSize = 1u << -perFrs;
    } else if (perFrs >= 1 && perFrs <= 4) {
        frsSize = static_cast<u32>(perFrs) * bytesPerCluster;
    } else {
        return NTFS_BAD_FRS_SIZE;
    }
    sectorsPerFrs = frsSize / SECTOR_SIZE;
    u64 totalSectors = ntfsGetLe64(boot + BS_TOTAL);
    // Sector numbers are passed on as 32-bit values, so a larger total cannot be addressed.
    if (totalSectors > 0xFFFFFFFFull) return NTFS_CLUSTER_TOO_LARGE;
    // A volume past its partition's end would be read, counted and written
    // there; its bitmap alone may run to a gigabit.
    if (!create && totalSectors > partition->sectorCount) return NTFS_BAD_BOOT;
    totalClusters = totalSectors / sectorsPerCluster;
    clusterLimit = static_cast<u32>(totalClusters);

    cache = new (std::nothrow) u8[std::size_t{NTFS_CACHE_SLOTS} * bytesPerCluster];
    if (!cache) return KX_ERR_NO_MEMORY;
    for (CacheSlot& s : slots) s = CacheSlot{};
    // OpenFrs, ReadFrs and LoadCluster refuse to work without this flag, so it is set before the
    // volume is complete, but only once the cache is there.
    state = NV_INIT;

    if (!create)
        if ((r = ReadBootBackupPos(partition->sectorCount))) return r;
    if (limit) clusterLimit = limit;
    // The map covers the larger of limit and volume, rounded up to 64 bits: 1000 clusters give
    // 1024 bits.
    u32 mapBits = static_cast<u32>(((limit > totalClusters ? limit : totalClusters) + 63) / 64 * 64);
    volumeBitmap = new (std::nothrow) STATE_MAP;
    mftBitmapMap = new (std::nothrow) STATE_MAP;
    if (!volumeBitmap || !mftBitmapMap || volumeBitmap->Init(mapBits, 0) || mftBitmapMap->Init(64, 0))
        return KX_ERR_NO_MEMORY;

    r = create ? CreateEmpty(limit) : OpenExisting();
    if (r) return r;
    // This check opens $Boot's record, so it has to wait until the MFT can be read.
    if (middleBackup && (r = CheckMiddleBackup())) return r;
    // GetMftRecords caps its result at 32 bits, so the uncapped quotient is tested here.
    if (mftData->GetDataSize() / frsSize > 0xFFFFFFFFull) return NTFS_MFT_TOO_LARGE;
    if (!create && GetMftRecords() < 16) return NTFS_MFT_TOO_SMALL;
    return KX_OK;
}

int NTFS_VOLUME::CreateEmpty(u32 limit) {
    int r = OpenFrs(FRS_MFT, FRS_MODE_NEW_USED, &mftFrs);
    if (r) return r;
    if ((r = mftFrs->OpenAttribute(FORM_NONRESIDENT, AT_DATA, 0, nullptr, -1, 1, &mftData))) return r;
    u32 mftLcn = static_cast<u32>(ntfsGetLe64(boot + BS_MFT));
    // A record smaller than a cluster still takes a whole one: 1024 / 4096 is 0 and becomes 1,
    // while 1024 / 512 gives 2.
    u32 clusters = frsSize / bytesPerCluster ? frsSize / bytesPerCluster : 1;
    if ((r = mftData->AddRun(mftLcn, clusters))) return r;
    if ((r = mftData->SetAttributeSize(frsSize, NTFS_SIZE_DEFAULT, NTFS_SIZE_DEFAULT, 1, 0))) return r;
    // Eight bytes of bitmap whose cluster the formatter places.
    if ((r = mftFrs->OpenAttribute(FORM_NONRESIDENT, AT_BITMAP, 0, nullptr, -1, 1, &mftBitmap))) return r;
    if ((r = mftBitmap->SetAttributeSize(8, 0, 8, 1, 0))) return r;
    mftBitmapMap->Set(0);
    if ((r = OpenFrs(FRS_BITMAP, FRS_MODE_NEW_USED, &bitmapFrs))) return r;
    if ((r = bitmapFrs->OpenAttribute(FORM_NONRESIDENT, AT_DATA, 0, nullptr, -1, 1, &bitmapData))) return r;
    u32 bits = volumeBitmap->GetSize();
    volumeBitmap->ClearRange(0, bits);
    // Bits behind the last cluster are marked used so that a search for free space passes them by:
    // with 1000 clusters and 1024 bits, the last 24 are set.
    if (totalClusters < bits) volumeBitmap->SetRange(static_cast<u32>(totalClusters), bits - static_cast<u32>(totalClusters));
    volumeBitmap->SetRange(mftLcn, clusters);
    state |= NV_BITMAP_CHANGED | NV_MFT_BITMAP_CHANGED;
    volInfo = VOLUME_INFORMATION_TAG{};
    volInfo.major = 1;
    volInfo.minor = 2;
    volInfo.flags = 3;
    freeClusters = static_cast<u32>(limit > totalClusters ? limit : totalClusters);
    return KX_OK;
}

// Record 0 comes first, because every other record, $Bitmap's included, is read through its data
// attribute.
int NTFS_VOLUME::OpenExisting() {
    int r = OpenFrs(FRS_MFT, FRS_MODE_IN_USE, &mftFrs);
    if (r) return r;
    if ((r = mftFrs->OpenAttribute(FORM_NONRESIDENT, AT_DATA, 0, nullptr, -1, 0, &mftData))) return r;
    if ((r = mftFrs->OpenAttribute(FORM_EITHER, AT_BITMAP, 0, nullptr, -1, 0, &mftBitmap))) return r;
    // Init made this map with 64 bits before the size of the MFT was known; it is now replaced by
    // one of the right size.
    mftBitmapMap->UnInit();
    u32 bits = GetMftBitmapSize();
    if (mftBitmapMap->Init(bits ? bits : 64, 0)) return KX_ERR_NO_MEMORY;
    u64 have = mftBitmap->GetDataSize();
    // No more bytes are read than the attribute holds, even if the MFT has more records than its
    // bitmap covers.
    u32 want = bits / 8;
    if (have < want) want = static_cast<u32>(have);
    if (want) {
        if ((r = mftBitmap->ReadData(0, const_cast<u32*>(mftBitmapMap->GetBits()), want))) return r;
    }
    if ((r = OpenFrs(FRS_BITMAP, FRS_MODE_IN_USE, &bitmapFrs))) return r;
    if ((r = bitmapFrs->OpenAttribute(FORM_NONRESIDENT, AT_DATA, 0, nullptr, -1, 0, &bitmapData))) return r;
    // A $Bitmap shorter than the volume leaves the clusters behind it in use.
    u32 bytes = static_cast<u32>((totalClusters + 63) / 64 * 8);
    u64 size = bitmapData->GetDataSize();
    u32 readable = size < bytes ? static_cast<u32>(size) : bytes;
    if (readable < bytes) volumeBitmap->SetRange(readable * 8, volumeBitmap->GetSize() - readable * 8);
    if (readable && (r = bitmapData->ReadData(0, const_cast<u32*>(volumeBitmap->GetBits()), readable))) return r;
    freeClusters = CountFreeClusts();
    return ReadVolumeInformation(&volInfo);
}

// Keeps middleBackup only if the sector found there belongs to $Boot. An ordinary cluster may hold
// the same bytes, and writing a boot copy there would damage a file. A $Boot that cannot be opened
// drops the copy but does not fail the open.
int NTFS_VOLUME::CheckMiddleBackup() {
    NTFS_FRS* bootFrs = nullptr;
    NTFS_ATTRIBUTE* data = nullptr;
    if (OpenFrsAndAttribute(FRS_BOOT, AT_DATA, 0, nullptr, &bootFrs, &data) != KX_OK) {
        middleBackup = 0;
        return KX_OK;
    }
    u64 size = data->GetDataSize();
    bool keep = false;
    if (size >= 2ull * bytesPerCluster) {
        NTFS_RUN_INFO info;
        u64 lastVcn = size / bytesPerCluster - 1;
        // The last cluster of $Boot must hold the middle sector.
        if (data->FindRun(lastVcn, &info) == KX_OK) {
            u64 middle = partition->sectorCount / 2;
            // With 8 sectors per cluster, cluster 500 spans sectors 4000 to 4007; a partition of
            // 8001 sectors has its middle at 4000, so the copy is kept.
            keep = info.lcnAtVcn * sectorsPerCluster <= middle && middle < (info.lcnAtVcn + 1) * sectorsPerCluster;
        }
    }
    if (!keep) middleBackup = 0;
    return CloseFrsAndAttribute(&bootFrs, &data);
}

int NTFS_VOLUME::ReadBootBackupPos(u32 sectors) {
    middleBackup = endBackup = 0;
    u8 s[SECTOR_SIZE];
    // A copy that cannot be read is none: the middle sector is an ordinary
    // cluster, which may be bad, and the volume opens from sector 0.
    auto compare = [&](u32 sector, u32* out) {
        if (int r = static_cast<int>(kxLogRead(handle, sector, s, 1))) {
            dprintf("NTFS: the boot copy's sector %lu cannot be read (%d)\n", static_cast<unsigned long>(sector), r);
            return;
        }
        // 2 marks an identical copy. 1 marks one that agrees in bytes 0 to 13 and 40 to 79 only,
        // and 0 means no copy.
        if (std::memcmp(s, boot, SECTOR_SIZE) == 0) *out = 2;
        else if (std::memcmp(s, boot, 14) == 0 && std::memcmp(s + 40, boot + 40, 40) == 0) *out = 1;
    };
    if (!sectors) return KX_OK;
    compare(sectors / 2, &middleBackup);
    compare(sectors - 1, &endBackup);
    return KX_OK;
}

// The result is filled only after a successful read; on an error the caller's structure is
// unchanged.
int NTFS_VOLUME::ReadVolumeInformation(VOLUME_INFORMATION_TAG* out) {
    if (!(state & NV_INIT)) return NTFS_NOT_INIT;
    NTFS_FRS* frs = nullptr;
    NTFS_ATTRIBUTE* attr = nullptr;
    int r = OpenFrsAndAttribute(FRS_VOLUME, AT_VOLUME_INFORMATION, 0, nullptr, &frs, &attr);
    if (r) return r;
    u8 bytes[12] = {};
    r = attr->ReadData(0, bytes, 12);
    if (r == KX_OK) {
        std::memcpy(out->reserved, bytes, 8);
        out->major = bytes[8];
        out->minor = bytes[9];
        out->flags = kxGetLe16(bytes + 10);
    }
    int c = CloseFrsAndAttribute(&frs, &attr);
    return r ? r : c;
}

// Destroys the open records whatever their reference counts, so record and attribute pointers
// still held by callers become invalid. Members are nulled after their release because the
// destructor calls this again after an explicit UnInit.
int NTFS_VOLUME::UnInit() {
    for (NTFS_FRS*& f : openRecords) {
        if (!f) continue;
        NTFS_FRS* frs = f;
        // The slot is emptied before the record is torn down, so the table never lists a record
        // that is being deleted.
        f = nullptr;
        frs->refCount = 0;
        frs->UnInit();
        delete frs;
    }
    // These pointers came from the records just deleted, so they are only cleared.
    mftFrs = bitmapFrs = nullptr;
    mftData = bitmapData = mftBitmap = nullptr;
    delete[] cache;
    cache = nullptr;
    DropMftWindow();
    delete volumeBitmap;
    delete mftBitmapMap;
    volumeBitmap = mftBitmapMap = nullptr;
    state = 0;
    ClearForbiddenRegions();
    if (locked) Unlock(0);
    return VOLUME_BASE::UnInit();
}
