// Repairs of the NTFS check's findings. Each takes the volume lock (a lock
// already held is fine), writes once at its end where it can, and closes
// what it opened on every path.
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/kxdebug.h"
#include "core/kxdisk.h"
#include "core/kxhandle.h"
#include "core/kxle.h"
#include "core/uibridge.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_errors.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_index.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"

namespace {

// Scope guard for the volume lock. Each repair creates it before opening any record and returns
// its result if that is not KX_OK, so no record is touched without the lock. As the unlock sits in
// the destructor, it comes after the closes on every return path.
class RepairLock {
public:
    explicit RepairLock(NTFS_VOLUME* v) : vol(v) {
        int r = v->Lock();
        // Only a lock taken here is given back. When the caller already holds it, result is still
        // KX_OK but mine stays false, so a repair called under an outer lock does not release that
        // lock early.
        mine = r == KX_OK;
        result = (r == KX_OK || r == static_cast<int>(KX_ERR_ALREADY_LOCKED)) ? KX_OK : r;
    }
    ~RepairLock() {
        if (mine) vol->Unlock(0);
    }
    NTFS_VOLUME* vol;
    bool mine = false;
    int result = KX_OK;
};

// Records the system needs are never deleted, whatever version the volume
// claims: the version byte is itself read off the disk.
bool Protected(const NTFS_VOLUME* vol, u32 record) { return record < 24 || (vol->volInfo.major >= 3 && record < 28); }

// Marks the clusters of a run list as used, in memory only: the callers write the bitmap
// afterwards. A run at 100 of length 8 sets 100 to 107. An empty list sets no bit but still flags
// the bitmap as changed. The second map is optional and gets the same ranges.
void SetRuns(NTFS_VOLUME* vol, RUN_TAG* runs, STATE_MAP* also) {
    for (RUN_TAG* run = runs; run; run = run->next) {
        // A run without clusters has no place on the disk, so its lcn must not be used as a bitmap
        // index.
        if (!ntfsRunHasClusters(run)) continue;
        vol->volumeBitmap->SetRange(run->lcn, run->length);
        if (also) also->SetRange(run->lcn, run->length);
        dprintf("NTFS_VOLUME::FixBadVolumeBitmap: Set cluster %lu to cluster %lu as used.\n",
                static_cast<unsigned long>(run->lcn), static_cast<unsigned long>(run->lcn + run->length - 1));
    }
    vol->state |= NV_BITMAP_CHANGED;
}

}  // namespace

// Makes the three lengths of a non-resident attribute agree with its run list, which is taken as
// the truth. With runs of 3 and 5 clusters of 4096 bytes, the allocated length becomes 32768; a
// data size of 40000 is cut to 32768, while one of 30000 stays. A resident attribute keeps its
// header, but the record is still written.
int NTFS_VOLUME::FixBadFileLength(u32 record, u32 type) {
    RepairLock lock(this);
    if (lock.result) return lock.result;
    NTFS_FRS* frs = nullptr;
    NTFS_ATTRIBUTE* a = nullptr;
    int r = OpenFrs(record, FRS_MODE_IN_USE, &frs);
    if (!r) r = frs->OpenAttribute(FORM_EITHER, type, 0, nullptr, -1, 0, &a);
    // Any failure to open the record or the attribute is reported as a missing attribute; the
    // first error code is not passed on.
    if (r) {
        dprintf("NTFS_VOLUME::FixBadFileLength->ERROR:\n\t");
        dprintf("The attribute %lu for Frs #: %lu was not found.\n", static_cast<unsigned long>(type),
                static_cast<unsigned long>(record));
        CloseFrs(&frs);
        return NTFS_ATTR_MISSING;
    }
    if (a->IsNonResident()) {
        u8* h = a->Header();
        // The allocation the whole run list holds, over every extent.
        u64 clusters = 0;
        // Runs without clusters count too, so the sum is the length of the VCN range the list
        // covers, not the disk space it uses.
        for (RUN_TAG* run = a->runs; run; run = run->next) clusters += run->length;
        const u64 allocated = clusters * bytesPerCluster;
        if (ntfsGetLe64(h + AH_ALLOCATED) != allocated) {
            dprintf("Attribute allocated length is wrong!\n");
            ntfsPutLe64(h + AH_ALLOCATED, allocated);
        }
        if (ntfsGetLe64(h + AH_DATA_SIZE) > allocated) {
            dprintf("Attribute file size is wrong!\n");
            ntfsPutLe64(h + AH_DATA_SIZE, allocated);
        }
        // Must follow the data size check, because the limit here is the data size as just
        // corrected. This keeps initialized <= data size <= allocated.
        if (ntfsGetLe64(h + AH_INITIALIZED) > ntfsGetLe64(h + AH_DATA_SIZE)) {
            dprintf("Attribute valid data length is wrong!\n");
            ntfsPutLe64(h + AH_INITIALIZED, ntfsGetLe64(h + AH_DATA_SIZE));
        }
        a->SetAttrHdrDirty();
    }
    dprintf("NTFS_VOLUME::FixBadFileLength: Writing fix to disk.\n");
    r = frs->CloseAttribute(&a);
    frs->MarkChanged();
    if (!r) r = frs->Write();
    CloseFrs(&frs);
    if (r) {
        dprintf("NTFS_VOLUME::FixBadFileLength->ERROR: Unable to fix length information for attribute.\n");
        return KX_ERR_WRITE_FAULT;
    }
    dprintf("NTFS_VOLUME::FixBadFileLength: Corrected bad attribute information.\n");
    return KX_OK;
}

// Copies the start of the file's own FILE_NAME value over the key of its entry in the parent
// directory's index. The parent comes from that same value. The entry is either in an index
// buffer, written through the index, or in the root, written with the directory's record. The
// first error in r skips all later work but not the closes.
int NTFS_VOLUME::FixBadIndexInfo(u32 record) {
    RepairLock lock(this);
    if (lock.result) return lock.result;
    NTFS_FRS* frs = nullptr;
    NTFS_FRS* dir = nullptr;
    NTFS_ATTRIBUTE* fn = nullptr;
    NTFS_ATTRIBUTE* root = nullptr;
    NTFS_INDEX* index = nullptr;
    int r = OpenFrs(record, FRS_MODE_IN_USE, &frs);
    if (!r) {
        r = frs->OpenAttribute(FORM_RESIDENT, AT_FILE_NAME, 0, nullptr, -1, 0, &fn);
        if (r == NTFS_ATTR_MISSING) r = NTFS_NO_FILE_NAME;
    }
    u32 length = 0;
    // v points to the value held by fn, so fn has to stay open until the copy into the entry is
    // done.
    const u8* v = r ? nullptr : fn->GetResidentAttrData(&length);
    if (!r && (!v || length < FN_NAME)) r = NTFS_MUST_BE_RESIDENT;
    u32 parent = 0;
    if (!r) {
        // An NTFS file reference has the sequence number in its top 16 bits; the cast drops it and
        // keeps the record number's low 32 bits.
        parent = static_cast<u32>(ntfsGetLe64(v + FN_PARENT));
        r = OpenFrs(parent, FRS_MODE_IN_USE, &dir);
    }
    u8* entry = nullptr;
    if (!r) r = dir->OpenIndex(INDEX_MODE_OPEN, &index);
    if (!r) {
        r = index->FindEntry(v[FN_NAME_LENGTH], v + FN_NAME, &entry);
        if (!r && !entry) r = NTFS_FILE_NOT_FOUND;
    }
    const bool inBuffer = !r && index->InBuffer(entry);
    // The entry is not in the index's buffer, so it is searched again in the root attribute opened
    // from the directory's record. The change is then made in the attribute that is marked dirty
    // and written with that record.
    if (!r && !inBuffer) {
        r = dir->OpenAttribute(FORM_EITHER, AT_INDEX_ROOT, 4, u"$I30", -1, 0, &root);
        if (r == NTFS_ATTR_MISSING) r = NTFS_NO_FILE_NAME;
        if (!r) {
            u8* h = root->Header();
            u32 valueLength = 0;
            u8* value = root->GetResidentAttrData(&valueLength);
            // The search takes the name as u16 values in host order, while the disk has
            // little-endian bytes that need not be aligned.
            std::vector<u16> name(v[FN_NAME_LENGTH]);
            for (u32 i = 0; i < name.size(); ++i) name[i] = kxGetLe16(v + FN_NAME + 2 * i);
            u8* found = nullptr;
            if (!value || valueLength < IR_HEADER + IH_SIZE) r = KX_ERR_BAD_ARGUMENT;
            else
                r = SearchRootIndex(kxGetLe32(h + AH_LENGTH) - kxGetLe16(h + AH_VALUE_OFFSET), value,
                                    value + IR_HEADER + kxGetLe32(value + IR_HEADER + IH_FIRST), v[FN_NAME_LENGTH],
                                    name.data(), &found);
            if (!r && !found) r = KX_ERR_BAD_ARGUMENT;
            entry = found;
        }
    }
    if (!r) {
        // The name is left alone, as the entry was found by it: NTFS puts the name length at byte
        // 64 and the name at 66, behind the 62 bytes copied.
        std::memcpy(entry + IE_KEY, v, 62);
        dprintf("NTFS_VOLUME::FixBadIndexInfo: Writing fix for index: FRS# %lu, file: FRS# %lu.\n",
                static_cast<unsigned long>(parent), static_cast<unsigned long>(record));
        if (inBuffer) {
            dprintf("NTFS_VOLUME::FixBadIndexInfo: Write fix in IAB.\n");
            r = index->WriteBuffer();
        } else {
            root->SetAttrHdrDirty();
            dprintf("NTFS_VOLUME::FixBadIndexInfo: Write fix in INDEX_ROOT attribute.\n");
            dir->MarkChanged();
            r = dir->Write();
        }
    }
    // Attributes and index are closed before the records they were opened from. The close results
    // are dropped, so r keeps the outcome of the repair.
    if (dir && root) dir->CloseAttribute(&root);
    if (dir && index) dir->CloseIndex(&index);
    if (frs && fn) frs->CloseAttribute(&fn);
    CloseFrs(&dir);
    CloseFrs(&frs);
    return r;
}

// Marks everything the record's runs hold as used, in the volume's bitmap and in the caller's map,
// so that both agree; only the volume's bitmap is written to disk.
int NTFS_VOLUME::FixBadVolumeBitmap(u32 record, STATE_MAP* bitmap) {
    RepairLock lock(this);
    if (lock.result) return lock.result;
    NTFS_FRS* frs = nullptr;
    if (int r = OpenFrs(record, FRS_MODE_IN_USE, &frs)) return r;
    SetRuns(this, frs->GetRuns(), bitmap);
    CloseFrs(&frs);
    if (WriteVolumeBitmap()) {
        dprintf("NTFS_VOLUME::FixBadVolumeBitmap->ERROR: Unable to fix volume bitmap.\n");
        return KX_ERR_WRITE_FAULT;
    }
    dprintf("NTFS_VOLUME::FixBadVolumeBitmap: Wrote fix to volume bitmap.\n");
    return KX_OK;
}

// Handles the clusters first to last, both included: 500 to 509 are 10. They are either freed in
// the bitmap or given to a new file. The arguments are checked before the lock is taken.
int NTFS_VOLUME::FixLostClusters(u32 first, u32 last, int option) {
    if (last < first) {
        dprintf("NTFS_VOLUME::FixLostClusters: Cluster number combination incorrect\n");
        return KX_ERR_BAD_ARGUMENT;
    }
    if (option != UI_FIX_LOST_FREE && option != UI_FIX_LOST_SAVE) {
        dprintf("NTFS_VOLUME::FixLostClusters->ERROR: Bad fix option for lost clusters.  Fix option: %lu\n",
                static_cast<unsigned long>(option));
        return KX_ERR_BAD_ARGUMENT;
    }
    RepairLock lock(this);
    if (lock.result) return lock.result;
    const u32 count = last - first + 1;
    if (option == UI_FIX_LOST_FREE) {
        volumeBitmap->ClearRange(first, count);
        state |= NV_BITMAP_CHANGED;
        if (WriteVolumeBitmap()) {
            dprintf("NTFS_VOLUME::FixLostClusters->ERROR: Unable to delete lost clusters from volume bitmap.\n");
            return KX_ERR_WRITE_FAULT;
        }
        dprintf("NTFS_VOLUME::FixLostClusters: Deleted lost clusters from volume bitmap.\n");
        return KX_OK;
    }
    int r = NTFS_FILE_EXISTS;
    u32 record = 0, parent = 0;
    char name[32] = {};
    // Tries FILE0000.KXE, FILE0001.KXE and so on in hex up to FILEfffe.KXE. Success or an error
    // other than an existing name ends the loop; if every name is taken, that error is returned.
    for (u32 k = 0; r == NTFS_FILE_EXISTS && k < 0xFFFF; ++k) {
        std::snprintf(name, sizeof name, "FILE%.4x.KXE", static_cast<unsigned>(k));
        r = NtfsCreateFile(name, 0x20, &record, &parent);
    }
    dprintf("NTFS_VOLUME::FixLostClusters: NtfsCreateFile called with file \"%s\". kxRet = %lu\n", name,
            static_cast<unsigned long>(r));
    if (r) return r;
    NTFS_FRS* frs = nullptr;
    NTFS_ATTRIBUTE* data = nullptr;
    r = OpenFrs(record, FRS_MODE_IN_USE, &frs);
    if (!r) r = frs->OpenAttribute(FORM_EITHER, AT_DATA, 0, nullptr, -1, 0, &data);
    // Runs can only be added to a non-resident attribute, so a resident one is removed and $DATA
    // opened again in that form.
    if (!r && !data->IsNonResident()) {
        r = frs->RemoveResidentAttr(&data);
        if (!r) r = frs->OpenAttribute(FORM_NONRESIDENT, AT_DATA, 0, nullptr, -1, 1, &data);
    }
    if (!r) {
        dprintf("NTFS_VOLUME::FixLostClusters: Adding lost clusters to file's data attribute.\n");
        r = data->AddRun(first, count);
    }
    if (!r) {
        // Widened before the multiplication: 1048576 clusters of 4096 bytes are 4 GiB, which 32
        // bits cannot hold. All three sizes are equal, so the file covers its clusters to the last
        // byte and none of it reads as zeros for being uninitialized.
        const u64 bytes = u64{count} * bytesPerCluster;
        r = data->SetAttributeSize(bytes, bytes, bytes, 1, 1);
    }
    // Closed after a failure too, but the earlier error wins, and the record is written only if
    // every step succeeded.
    if (data) {
        int c = frs->CloseAttribute(&data);
        if (!r) r = c;
    }
    if (!r) {
        frs->MarkChanged();
        r = frs->Write();
        if (r) {
            dprintf("NTFS_VOLUME::FixLostClusters->ERROR: Unable to write lost clusters to disk.\n");
            r = KX_ERR_WRITE_FAULT;
        } else {
            dprintf("NTFS_VOLUME::FixLostClusters: Wrote lost clusters to disk.\n");
        }
    }
    CloseFrs(&frs);
    return r;
}

// Deletes the files that share clusters, all of them or all but the one at the head of
// fix->values. With records 40, 41 and 20 and 41 kept, 40 is deleted and 20 is passed over as
// protected. A protected record is skipped without an error.
int NTFS_VOLUME::FixCrossLinkedInfo(NTFS_CROSSLINK_ERROR* error, KXERRFIX* fix) {
    if (!error || !fix) return KX_ERR_BAD_ARGUMENT;
    const bool keepOne = fix->option == UI_FIX_CROSSLINK_KEEP_ONE;
    if (!keepOne && fix->option != UI_FIX_CROSSLINK_DELETE_ALL) return KX_ERR_BAD_ARGUMENT;
    u32 kept = 0;
    if (keepOne) {
        if (!fix->values.GetHead()) return KX_ERR_BAD_ARGUMENT;
        kept = kxListItemValue(fix->values.GetHead());
    }
    RepairLock lock(this);
    if (lock.result) return lock.result;
    for (const KXLISTITEM* it = error->arguments.GetHead(); it; it = it->next) {
        const u32 record = kxListItemValue(it);
        if ((keepOne && record == kept) || Protected(this, record)) continue;
        // A failure here is only logged and the record is deleted all the same, whereas a failed
        // DeleteFrs ends the repair with its error.
        if (int r = DeleteFrsFromIndexes(record))
            dprintf("NTFS_VOLUME::FixCrossLinkedInfo->WARNING: %d - Unable to delete cross-linked file index entries. "
                    "Frs# %lu\n",
                    r, static_cast<unsigned long>(record));
        if (int r = DeleteFrs(record)) {
            dprintf("NTFS_VOLUME::FixCrossLinkedInfo->ERROR: %d - Unable to delete cross-linked file. Frs# %lu\n", r,
                    static_cast<unsigned long>(record));
            return r;
        }
        dprintf("NTFS_VOLUME::FixCrossLinkedInfo: Deleted cross-linked file. Frs# %lu\n",
                static_cast<unsigned long>(record));
    }
    if (!keepOne) return KX_OK;
    // The deletes freed the clusters the kept file shares with them: they
    // are its own and must stay used.
    NTFS_FRS* frs = nullptr;
    int r = OpenFrs(kept, FRS_MODE_IN_USE, &frs);
    if (r) return r;
    // If the kept file has clusters 100 to 109 and a deleted one had 105 to 114, the delete freed
    // 105 to 109, and this sets them again. It has to come after the last delete.
    SetRuns(this, frs->GetRuns(), nullptr);
    r = WriteVolumeBitmap();
    frs->MarkChanged();
    if (!r) r = frs->Write();
    int c = CloseFrs(&frs);
    return r ? r : c;
}
