// File record segments: read and written with their fix-ups, allocated
// from the MFT bitmap, and the MFT grown when it is full.
#include <cstring>
#include <new>

#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxle.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"

namespace {

// Moves file records between disk and memory and hands out their numbers. ReadFrs finds record 0
// through the boot sector, because $MFT's own data attribute is not open at that point; the others
// go through mftData. AllocateFrs takes a clear bit and calls EnlargeMft when no existing record
// is free. Bits change in memory only and raise NV_MFT_BITMAP_CHANGED, so WriteMftBitmap has to
// follow. CheckUsa accepts one layout of the update sequence: two sectors need a count of 3.
int CheckUsa(const u8* rec, u32 sectors, u32 number) {
    u32 offset = kxGetLe16(rec + FRS_USA_OFFSET), count = kxGetLe16(rec + FRS_USA_COUNT);
    if (offset == FRS_USA && count == sectors + 1) return KX_OK;
    if (offset == 48)
        dprintf("NTFS_VOLUME::ReadFrs: record %lu has its update sequence at offset 48 (NTFS 3.x); "
                "only NTFS 1.2 volumes are supported\n",
                static_cast<unsigned long>(number));
    return NTFS_BAD_USN;
}

}  // namespace

// Without checkInUse a record that lacks the signature comes back as raw bytes with KX_OK, so such
// callers must test the signature themselves, as NextSequence does.
int NTFS_VOLUME::ReadFrs(u32 number, u8* buffer, int checkInUse) {
    if (!(state & NV_INIT)) return NTFS_NOT_INIT;
    int r;
    if (number == FRS_MFT) {
        u64 sector = ntfsGetLe64(boot + BS_MFT) * sectorsPerCluster;
        if (sector + sectorsPerFrs > partition->sectorCount) return NTFS_CLUSTER_BEYOND_END;
        r = static_cast<int>(kxLogRead(handle, static_cast<u32>(sector), buffer, sectorsPerFrs));
    } else {
        if (!mftData) return NTFS_NOT_INIT;
        r = ReadMftWindow(number, buffer) ? KX_OK : mftData->ReadData(u64{number} * frsSize, buffer, frsSize);
    }
    if (r) return r;
    bool magic = kxGetLe32(buffer) == FRS_MAGIC;
    if (checkInUse) {
        if (!magic) return NTFS_BAD_FRS_SIG;
        if (!(kxGetLe16(buffer + FRS_FLAGS) & FRS_IN_USE)) return NTFS_FRS_UNUSED;
    }
    if (!magic) return KX_OK;
    if ((r = CheckUsa(buffer, sectorsPerFrs, number))) return r;
    return ntfsRemoveSeq(buffer, FRS_USA, sectorsPerFrs);
}

int NTFS_VOLUME::WriteFrs(NTFS_FRS* owner, u32 number, u8* buffer) {
    if (!(state & NV_INIT) || !mftData) return NTFS_NOT_INIT;
    if (kxGetLe32(buffer) != FRS_MAGIC) return NTFS_BAD_FRS_SIG;
    if (int r = CheckUsa(buffer, sectorsPerFrs, number)) return r;
    if (owner)
        if (int r = owner->TestFrs(buffer, ntfsIsExternalFrs(buffer), 0)) return r;
    // The fix-ups are put into the caller's buffer itself and taken out again even after a failed
    // write, so the record in memory stays usable.
    ntfsAddSeq(buffer, FRS_USA, sectorsPerFrs);
    int r = mftData->WriteData(u64{number} * frsSize, buffer, frsSize);
    ntfsRemoveSeq(buffer, FRS_USA, sectorsPerFrs);
    return r;
}

int NTFS_VOLUME::AllocateFrs(u32* number) {
    if (!(state & NV_INIT)) return NTFS_NOT_INIT;
    if (!mftBitmapMap) return NTFS_NO_BITMAP;
    // A fresh MFT of 16 records needs two steps to reach record 24.
    for (int round = 0; round < 4; ++round) {
        u32 bit = mftBitmapMap->GetNextClear(FRS_FIRST_USER);
        // The map is rounded up to 64 bits and can have clear bits behind the last record; those
        // count only once the MFT has grown over them.
        if (bit != STATE_MAP_NONE && bit < GetMftRecords()) {
            mftBitmapMap->Set(bit);
            state |= NV_MFT_BITMAP_CHANGED;
            *number = bit;
            return KX_OK;
        }
        if (round < 3)
            if (int r = EnlargeMft(8)) return r;
    }
    return NTFS_FULL;
}

int NTFS_VOLUME::DeallocateFrs(u32 number) {
    if (!(state & NV_INIT)) return NTFS_NOT_INIT;
    if (!mftBitmapMap) return NTFS_NO_BITMAP;
    mftBitmapMap->Clear(number);
    state |= NV_MFT_BITMAP_CHANGED;
    return KX_OK;
}

// Grows the MFT to a multiple of 8 records: 16 records and add 8 give 31 / 8 * 8 = 24, with 64
// bitmap bits. The order matters: bitmap, data runs and record 0 come first, then the new records
// are written. A failure returns at once and leaves the steps already done in place.
int NTFS_VOLUME::EnlargeMft(u32 add) {
    if (!(state & NV_INIT) || !mftData || !mftBitmap) return NTFS_NOT_INIT;
    u32 have = GetMftRecords();
    u64 wanted = (u64{have} + add + 7) / 8 * 8;
    if (wanted > 0xFFFFFFFFull) return NTFS_MFT_TOO_LARGE;
    u32 n = static_cast<u32>(wanted);
    u32 bits = (n + 63) / 64 * 64;
    int r;
    if (mftBitmap->GetAllocatedLength() * 8 < bits)
        if ((r = mftBitmap->AddClusts(1))) return r;
    if (mftBitmapMap->GetSize() < bits)
        if (mftBitmapMap->ExpandBitmap(bits - mftBitmapMap->GetSize())) return KX_ERR_NO_MEMORY;
    if ((r = mftBitmap->SetAttributeSize(bits / 8, mftBitmap->GetAllocatedLength(), bits / 8, 1, 0))) return r;
    // Whole clusters for the missing bytes: a cluster may hold several records.
    u64 needBytes = u64{n} * frsSize;
    u64 allocated = mftData->GetAllocatedLength();
    if (allocated < needBytes)
        if ((r = mftData->AddClusts(SizeInClusts(needBytes - allocated)))) return r;
    if ((r = mftData->SetAttributeSize(needBytes, mftData->GetAllocatedLength(), needBytes, 1, 0))) return r;
    if ((r = mftData->CommitRunList())) return r;
    if ((r = mftFrs->Write())) return r;
    // WriteFrs reaches these records through mftData, so its runs and size must cover them before
    // this loop.
    for (u32 i = have; i < n; ++i) {
        NTFS_FRS* frs = nullptr;
        r = OpenFrs(i, FRS_MODE_NEW, &frs);
        if (r == KX_OK) r = frs->Write();
        int c = CloseFrs(&frs);
        if (!r) r = c;
        if (r) return r;
    }
    if ((r = WriteVolumeBitmap())) return r;
    // Record 0 changed: its copy in the mirror follows.
    return WriteMftMirror();
}
