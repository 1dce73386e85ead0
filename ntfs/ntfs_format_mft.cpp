// The sixteen system records of a new volume, made through the engine's
// own classes on a volume opened in its create mode.
#include <cstring>
#include <memory>
#include <vector>

#include "core/kxhandle.h"
#include "core/kxle.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_format.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"
#include "ntfs_format_index.h"

namespace {

// Lays down the system records of a new volume and the metadata behind them. CreateMFT reserves
// clusters in the in-memory volume bitmap, sizes $MFT, writes blank records and then has Builder
// fill records 1 to 15 one at a time. The helpers above Builder leave a record's attribute open,
// and Finish closes it, stamps the sequence and writes the record. The root index comes after the
// records because it reads their names and sequences, and the bitmaps and the mirror come last
// because earlier steps still change what they hold.
constexpr u32 kMaxBadRuns = 100;
// A byte position, turned into a cluster by division: cluster 16 with 512-byte clusters, cluster 2
// with 4096-byte ones.
constexpr u32 kMftBitmapByte = 8192;

// Writes `length` bytes of a non-resident attribute from `data`, or of
// `fill` when data is null, in large pieces.
int Fill(NTFS_ATTRIBUTE* a, const u8* data, u8 fill, u32 length) {
    // Pieces are at most 64 KiB even when data is given, so the 131072-byte upcase table goes out
    // in two writes.
    std::vector<u8> chunk(65536, fill);
    for (u32 at = 0; at < length;) {
        u32 n = std::min<u32>(length - at, static_cast<u32>(chunk.size()));
        if (int r = a->WriteData(at, data ? data + at : chunk.data(), n)) return r;
        at += n;
    }
    return KX_OK;
}

// A non-resident unnamed or named $DATA of `size` bytes, its clusters at
// `lcn` when given, else where the volume finds room.
int AddData(NTFS_FRS* frs, u64 size, u32 lcn, NTFS_ATTRIBUTE** out, u32 nameLength = 0,
            const void* name = nullptr) {
    // On failure after the open, the attribute stays open in *out; the caller has to close it
    // either way, which Record does through Finish.
    NTFS_VOLUME* vol = frs->volume;
    int r = frs->OpenAttribute(FORM_NONRESIDENT, AT_DATA, static_cast<int>(nameLength), name, -1, 1, out);
    if (r) return r;
    u32 clusters = vol->SizeInClusts(size);
    if (clusters) r = lcn != NTFS_SLCN_NONE ? (*out)->AddRun(lcn, clusters) : (*out)->AddClusts(clusters);
    if (!r) r = (*out)->SetAttributeSize(size, vol->RoundClust(size), size, 1, 0);
    return r;
}

int EmptyData(NTFS_FRS* frs) {
    NTFS_ATTRIBUTE* a = nullptr;
    int r = frs->OpenAttribute(FORM_RESIDENT, AT_DATA, 0, nullptr, -1, 1, &a);
    // Safe to reach after a failed open: OpenAttribute has then left the pointer null, and
    // CloseAttribute returns KX_OK for null.
    int c = frs->CloseAttribute(&a);
    return r ? r : c;
}

// Common end of a record, on success and failure alike. The attribute is closed before the record,
// because tearing down a record deletes the attributes still open in it. The first error is kept
// and later ones are dropped.
int Finish(NTFS_VOLUME* vol, NTFS_FRS** frs, NTFS_ATTRIBUTE** a, int r) {
    if (a && *a) {
        int c = (*frs)->CloseAttribute(a);
        if (!r) r = c;
    }
    if (*frs) {
        // System records use their own number as sequence, so record 5 gets 5; zero is replaced by
        // 1.
        kxPutLe16((*frs)->Image() + FRS_SEQUENCE, static_cast<u16>((*frs)->number ? (*frs)->number : 1));
        if (!r) r = (*frs)->Write();
        int c = vol->CloseFrs(frs);
        if (!r) r = c;
    }
    return r;
}

// Carries the inputs shared by the records; it owns none of the pointers. The mirror start is in
// sectors and is divided by spc to get a cluster.
struct Builder {
    NTFS_VOLUME* vol;
    const char16_t* label;
    BAD_SECT_LIST* bad;
    u64 mirrorStart;
    u32 spc;

    int Record(u32 number) {
        NTFS_FRS* frs = nullptr;
        NTFS_ATTRIBUTE* a = nullptr;
        // The volume already holds the bitmap's record open, and the case below works on its
        // bitmapData, so that record is shared instead of being made anew.
        int r = number == FRS_BITMAP ? vol->OpenFrsDup(vol->bitmapFrs, &frs)
                                     : vol->OpenFrs(number, FRS_MODE_NEW_USED, &frs);
        if (r) return r;
        u32 bpc = vol->bytesPerCluster;
        switch (number) {
        case FRS_MFTMIRR:
            // Only the space for four records is set up here; CreateMFT fills it at the very end
            // through WriteMftMirror.
            r = AddData(frs, 4ull * vol->frsSize, static_cast<u32>(mirrorStart / spc), &a);
            break;
        case FRS_LOGFILE: {
            u32 size = ntfsLogFileSize(u64{vol->GetPi()->sectorCount} * SECTOR_SIZE);
            r = AddData(frs, size, NTFS_SLCN_NONE, &a);
            // An empty log is all ones: no restart area to replay.
            if (!r) r = Fill(a, nullptr, 0xFF, size);
            break;
        }
        case FRS_VOLUME: {
            u8 name[256] = {};
            u32 units = label ? ntfsStrLen16(label) : 0;
            // The 256-byte buffer holds 128 UTF-16 units, so a longer label is cut there.
            if (units > 128) units = 128;
            for (u32 i = 0; i < units; ++i) kxPutLe16(name + 2 * i, label[i]);
            r = frs->AddResidentAttr(AT_VOLUME_NAME, 0, nullptr, 2 * units, name, nullptr);
            u8 info[12] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0};
            if (!r) r = frs->AddResidentAttr(AT_VOLUME_INFORMATION, 0, nullptr, 12, info, nullptr);
            if (!r) r = EmptyData(frs);
            break;
        }
        case FRS_ATTRDEF: {
            // The definitions fill the first 2240 bytes and the rest of the 36000 stays zero.
            std::vector<u8> defs(36000, 0);
            std::memcpy(defs.data(), NtfsAttributeDefinitions(), 2240);
            r = AddData(frs, defs.size(), NTFS_SLCN_NONE, &a);
            if (!r) r = Fill(a, defs.data(), 0, static_cast<u32>(defs.size()));
            break;
        }
        case FRS_ROOT: r = MarkDirectory(frs); break;
        case FRS_BITMAP: {
            // One bit per cluster, rounded up to whole 8-byte words: 100 clusters give 163 / 64 =
            // 2 words, thus 16 bytes. The bits are written later, once allocation has ended.
            u64 size = (vol->totalClusters + 63) / 64 * 8;
            r = vol->bitmapData->AddClusts(vol->SizeInClusts(size));
            if (!r) r = vol->bitmapData->SetAttributeSize(size, vol->RoundClust(size), size, 1, 0);
            break;
        }
        // Placed at cluster 0, over the range CreateMFT has marked as used beforehand.
        case FRS_BOOT: r = AddData(frs, 8192, 0, &a); break;
        case FRS_BADCLUS: r = BadClusters(frs); break;
        case FRS_UPCASE: {
            std::vector<u8> table(131072);
            // Indexed by character code: the upper case of code c lies at byte 2 * c.
            for (u32 c = 0; c < 65536; ++c) kxPutLe16(table.data() + 2 * c, static_cast<u16>(ntfsUpcaseChar(c, 1)));
            r = AddData(frs, table.size(), NTFS_SLCN_NONE, &a);
            if (!r) r = Fill(a, table.data(), 0, static_cast<u32>(table.size()));
            break;
        }
        default: r = EmptyData(frs); break;
        }
        (void)bpc;
        return Finish(vol, &frs, &a, r);
    }

    // Opens the FILE_NAME the new record already has (create is 0), so a record without one fails
    // here.
    static int MarkDirectory(NTFS_FRS* frs) {
        NTFS_ATTRIBUTE* fn = nullptr;
        int r = frs->OpenAttribute(FORM_RESIDENT, AT_FILE_NAME, -1, nullptr, -1, 0, &fn);
        if (r) return r;
        u8* v = fn->GetResidentAttrData(nullptr);
        kxPutLe32(v + FN_ATTRIBUTES, kxGetLe32(v + FN_ATTRIBUTES) | FILE_ATTR_DIRECTORY);
        return frs->CloseAttribute(&fn);
    }

    // $Bad spans the volume without clusters except one run at each bad cluster.
    int BadClusters(NTFS_FRS* frs) {
        static const char16_t kBad[4] = {u'$', u'B', u'a', u'd'};
        int r = EmptyData(frs);
        NTFS_ATTRIBUTE* a = nullptr;
        if (!r) r = frs->OpenAttribute(FORM_NONRESIDENT, AT_DATA, 4, kBad, -1, 1, &a);
        u32 clusters = static_cast<u32>(vol->totalClusters);
        u32 next = 0, runs = 0, badClusters = 0;
        for (u32 i = 0; !r && bad && i < bad->GetCount(); ++i) {
            // Bad sectors are mapped to clusters and expected in ascending order. With spc 4,
            // sectors 21, 22 and 40 give clusters 5, 5 and 10: a sparse run of 5, one cluster, the
            // duplicate skipped, a sparse run of 4, one cluster.
            u32 c = (*bad)[i] / spc;
            if (c >= clusters || (c < next && next)) continue;
            if (c > next) r = a->AddRun(NTFS_SLCN_SPARSE, c - next), ++runs;
            if (!r) r = a->AddRun(c, 1), ++runs, ++badClusters;
            next = c + 1;
            // Isolated bad clusters cost two runs each, so the fiftieth with a gap before it
            // reaches the limit.
            if (runs >= kMaxBadRuns) r = NTFS_TOO_MANY_BAD;
        }
        if (!r && next < clusters) r = a->AddRun(NTFS_SLCN_SPARSE, clusters - next);
        u64 bytes = u64{clusters} * vol->bytesPerCluster;
        // The first two sizes cover the whole volume, the third counts only the bad clusters.
        if (!r) r = a->SetAttributeSize(bytes, bytes, u64{badClusters} * vol->bytesPerCluster, 1, 0);
        int c = frs->CloseAttribute(&a);
        return r ? r : c;
    }
};

}  // namespace

int CreateMFT(partition_info_tag* pi, u32 spc, const char16_t* label, BAD_SECT_LIST* bad, u64 mirrorStart,
              const NTFS_BUILD_HOOKS* hooks) {
    std::unique_ptr<NTFS_VOLUME> vol(new NTFS_VOLUME(pi));
    if (!vol) return KX_ERR_NO_MEMORY;
    // The last sector stays outside the clusters for the boot sector's copy: 16002 sectors at one
    // per cluster make 16001 clusters.
    u32 clusters = (pi->sectorCount - 1) / spc;
    int r = vol->Init(clusters, 1, 0);
    if (r) return r;
    // Marked before anything is allocated, so that no file is given a bad cluster.
    for (u32 i = 0; bad && i < bad->GetCount(); ++i)
        if ((*bad)[i] / spc < clusters) vol->volumeBitmap->Set((*bad)[i] / spc);
    // The boot sectors' clusters: $Boot at 0, the middle copy unowned, as placed.
    vol->volumeBitmap->SetRange(0, vol->SizeInClusts(8192));
    if (hooks && hooks->reserve) hooks->reserve(vol.get());
    // The middle copy of the boot sector belongs to no file; it is kept out
    // of this format's own allocations only.
    u32 middle = pi->sectorCount / 2 / spc;
    // Remembered so that the mark is taken back later only if it was set here; a middle cluster
    // that is bad or reserved stays marked.
    bool middleFree = middle < clusters && vol->volumeBitmap->IsClear(middle);
    if (middleFree) vol->volumeBitmap->Set(middle);

    // Record 0: sixteen records of $MFT and its bitmap one cluster at byte 8192.
    NTFS_FRS* mft = vol->mftFrs;
    u32 bpc = vol->bytesPerCluster;
    u32 mftLcn = static_cast<u32>(ntfsGetLe64(vol->boot + BS_MFT));
    // Record 0's own clusters are already mapped, so only the remainder is added. With 4096-byte
    // records and 512-byte clusters that is 8 of 128, leaving 120; with 1024-byte records and
    // 4096-byte clusters, 1 of 4, leaving 3.
    u32 have = vol->frsSize / bpc ? vol->frsSize / bpc : 1;
    u32 want = vol->SizeInClusts(16ull * vol->frsSize);
    if (want > have) r = vol->mftData->AddRun(mftLcn + have, want - have);
    if (!r) r = vol->mftData->SetAttributeSize(16ull * vol->frsSize, u64{want} * bpc, 16ull * vol->frsSize, 1, 0);
    u32 bitmapLcn = hooks && hooks->mftBitmapLcn ? hooks->mftBitmapLcn : kMftBitmapByte / bpc;
    // With 16 KiB clusters the division gives cluster 0, which belongs to $Boot, and the format
    // ends here.
    if (!r && vol->volumeBitmap->IsSet(bitmapLcn)) r = NTFS_BAD_CLUSTER_SIZE;
    if (!r) r = vol->mftBitmap->AddRun(bitmapLcn, 1);
    if (!r) r = vol->mftBitmap->SetAttributeSize(8, bpc, 8, 1, 0);
    if (!r) {
        vol->mftBitmapMap->SetRange(0, 16);
        std::vector<u8> zero(bpc, 0);
        r = vol->mftBitmap->WriteData(0, zero.data(), bpc);
    }
    // Records 1 to 15 must read as records before any of them is written.
    for (u32 n = 1; !r && n < 16; ++n) {
        NTFS_FRS* blank = nullptr;
        r = vol->OpenFrs(n, FRS_MODE_NEW, &blank);
        if (!r) r = blank->Write();
        int c = vol->CloseFrs(&blank);
        if (!r) r = c;
    }
    if (!r) {
        kxPutLe16(mft->Image() + FRS_SEQUENCE, 1);
        r = mft->Write();
    }
    Builder b{vol.get(), label, bad, mirrorStart, spc};
    for (u32 n = 1; !r && n < 16; ++n) r = b.Record(n);
    if (!r) {
        NTFS_FRS* root = nullptr;
        r = vol->OpenFrs(FRS_ROOT, FRS_MODE_IN_USE, &root);
        if (!r) r = hooks && hooks->rootIndex ? hooks->rootIndex(root) : WriteIndex(root);
        int c = vol->CloseFrs(&root);
        if (!r) r = c;
    }
    // Must come before WriteVolumeBitmap, or the middle cluster would be recorded as used without
    // an owner.
    if (middleFree) vol->volumeBitmap->Clear(middle);
    if (!r && hooks && hooks->release) hooks->release(vol.get());
    if (!r) r = vol->WriteMftBitmap();
    if (!r) r = vol->WriteVolumeBitmap();
    // After the root index, which has raised link counts in the mirrored records too.
    if (!r) r = vol->WriteMftMirror();
    int u = vol->UnInit();
    return r ? r : u;
}
