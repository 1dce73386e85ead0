// Passes 3 to 6 of the NTFS check: cluster ownership of the reserved and the
// user records with their findings and second looks, orphan clusters, and
// the directory indexes.
#include <new>

#include "core/kxdebug.h"
#include "core/kxerror.h"
#include "core/kxle.h"
#include "core/progress.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs_check_state.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_errors.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"

namespace {

constexpr const char* kCheck = "NTFS Check";

// Without a current progress object this gives 0, which the passes take as leave to go on; a
// nonzero value ends the running pass.
int Update(u32 done, u32 total) {
    PROGRESS* p = PROGRESS::Current();
    return p ? p->Update(done, total) : 0;
}

struct Tags {
    const char* failed;
    const char* crossLink;
    const char* secondCrossLink;
    const char* secondBitmap;
    const char* secondLength;
};
constexpr Tags kReservedTags{"FFSYS02", "FFSYS03", "FFSYS04", "FFSYS05", "FFSYS06"};
constexpr Tags kUserTags{"FUSER07", "FUSER08", "FUSER09", "FUSER10", "FUSER11"};

bool InUse(NTFS_FRS* frs) { return (frs->flags & NF_VALID) && (kxGetLe16(frs->Image() + FRS_FLAGS) & FRS_IN_USE); }

// The record's clusters that are still marked used go back into the working
// bitmap, so that a record that was repaired can claim them again.
void Reclaim(NTFS_FRS* frs, STATE_MAP* work, const STATE_MAP* used) {
    if (!work) return;
    for (RUN_TAG* run = frs->GetRuns(); run; run = run->next) {
        if (!ntfsRunHasClusters(run)) continue;
        for (u32 k = 0; k < run->length; ++k)
            if (!used || used->IsSet(run->lcn + k)) work->Set(run->lcn + k);
    }
}

}  // namespace

// An in-use base record is read again the usual way, which also loads its
// attribute list, so that the extents it names in other records count as
// its own.
int ntchkOpenAsItLies(NTFS_VOLUME* vol, u32 number, u32 rawMode, NTFS_FRS** frs) {
    int r = vol->OpenFrs(number, rawMode, frs);
    // An unused record, or one that extends another, stays open in raw mode. For the others the
    // second open decides, so a record that opened raw can still fail here.
    if (r || !InUse(*frs) || ntfsIsExternalFrs((*frs)->Image())) return r;
    vol->CloseFrs(frs);
    return vol->OpenFrs(number, FRS_MODE_IN_USE, frs);
}

// Claims the clusters of the record's runs in workBitmap and deals with a refusal. *accepted says
// whether the caller may count the clusters; the return value only says whether to stop, so a
// refused record can still come back with KX_OK. At most one repair is tried: the runs are then
// checked once more, and a second failure is only logged.
int NtfsCheck::OwnRecord(NTFS_FRS* frs, bool userPass, u32* clusters, u32* unused, bool* accepted) {
    const Tags& tags = userPass ? kUserTags : kReservedTags;
    *accepted = false;
    NtchkClaims claims;
    u32 lastType = 0;
    const u32 number = frs->number;
    int r = ntchkCheckRuns(frs, workBitmap, diskBitmap, clusters, unused, &lastType, &claims);
    if (!r) {
        *accepted = true;
        return KX_OK;
    }
    ntchkTrace(tags.failed);
    NTFS_ERROR* e = nullptr;
    int init = KX_OK;
    // One code covers two cases: a shared claim is treated as a cross-link between records, any
    // other as a fault of the volume bitmap.
    if (r == NTFS_CODE_BITMAP && claims.shared) {
        ntchkTrace(tags.crossLink);
        e = new NTFS_CROSSLINK_ERROR(vol, number, lastType, NTFS_CODE_CROSS_LINK, KX_SEV_ERROR, fixOption);
        if (e) init = e->Init();
    } else if (r == NTFS_CODE_BITMAP) {
        e = new NTFS_VOLBITMAP_ERROR(vol, workBitmap, number, NTFS_CODE_BITMAP, KX_SEV_ERROR, fixOption);
        if (e) init = e->Init();
    } else if (r == NTFS_CODE_BAD_LENGTH) {
        e = new NTFS_GENERAL_ERROR(vol, number, NTFS_CODE_BAD_LENGTH, KX_SEV_ERROR, fixOption);
        if (e) init = e->Init(number, lastType);
    } else {
        // Runs that could not be read were not claimed: what they hold
        // would come out of the orphan pass as lost.
        pass4Complete = false;
        return LogRange(r, KX_SEV_ERROR, number, lastType);
    }
    const int kind = e ? e->code : 0;
    bool fixed = false;
    if (int l = LogFinding(e, init, &fixed)) return l;
    if (!fixed) return KX_OK;
    // A cross-link repair may have deleted this very record.
    if (!InUse(frs)) return KX_OK;
    // The failed look may have taken some of this record's clusters out of workBitmap already, and
    // the second look could then refuse them again. The volume bitmap finding was handed
    // workBitmap itself, so only the other kinds put their clusters back here.
    if (kind != NTFS_CODE_BITMAP) {
        frs->GetRuns();
        Reclaim(frs, workBitmap, vol->volumeBitmap);
    }
    NtchkClaims again;
    r = ntchkCheckRuns(frs, workBitmap, diskBitmap, clusters, unused, &lastType, &again);
    if (!r) {
        *accepted = true;
        return KX_OK;
    }
    ntchkTrace(kind == NTFS_CODE_CROSS_LINK ? tags.secondCrossLink
               : kind == NTFS_CODE_BITMAP   ? tags.secondBitmap
                                            : tags.secondLength);
    if (r == NTFS_CODE_BITMAP && again.shared) r = NTFS_CODE_CROSS_LINK;
    return LogRange(r, KX_SEV_ERROR, number, lastType);
}

// Settles the reserved records first, in the same workBitmap that Pass4 goes on with. Records 0 to
// 10 must open as records in use; 11 to 15 may be free and are opened as they lie.
int NtfsCheck::Pass3() {
    for (u32 n = 0; n < 16; ++n) {
        NTFS_FRS* frs = nullptr;
        int r = n < 11 ? vol->OpenFrs(n, FRS_MODE_IN_USE, &frs) : ntchkOpenAsItLies(vol, n, FRS_MODE_RAW | FRS_MODE_READ, &frs);
        if (r) {
            ntchkTrace("FFSYS01");
            if ((r = Log(r, KX_SEV_ERROR))) return r;
            continue;
        }
        if ((frs->flags & NF_VALID) && !ntfsIsExternalFrs(frs->Image())) {
            u32 clusters = 0, unused = 0;
            bool accepted = false;
            if ((r = OwnRecord(frs, false, &clusters, &unused, &accepted))) {
                vol->CloseFrs(&frs);
                return r;
            }
            if (accepted) {
                // Record 5 is the root directory and record 8 the bad cluster file, so their
                // clusters are kept out of the reserved total.
                if (n == 5) dirClusters += clusters;
                else if (n == 8) badClusters = clusters;
                else reservedClusters += clusters;
            }
        }
        // The 16 records fill the second half of a scale of 32: record 0 reports 17 and record 15
        // reports 32.
        if ((r = Update(n + 17, 32))) {
            vol->CloseFrs(&frs);
            return r;
        }
        // Unlike in Pass4, a failed close ends the pass even if Log returns 0.
        if ((r = vol->CloseFrs(&frs))) {
            ntchkTrace("FFSYS07");
            int l = Log(r, KX_SEV_CRITICAL);
            return l ? l : r;
        }
    }
    return KX_OK;
}

namespace {

// Opens what the user-record checks look at; closes it on every path.
struct RecordAttrs {
    NTFS_FRS* frs;
    NTFS_ATTRIBUTE* fn = nullptr;
    NTFS_ATTRIBUTE* si = nullptr;
    NTFS_ATTRIBUTE* root = nullptr;
    NTFS_ATTRIBUTE* data = nullptr;
    // Runs when UserRecord returns, before Pass4 closes the record that the attributes came from.
    // It relies on pointers that were already closed being null by then.
    ~RecordAttrs() {
        for (NTFS_ATTRIBUTE** a : {&data, &root, &si})
            if (*a) frs->CloseAttribute(a);
        if (fn) frs->CloseAttribute(&fn);
    }
};

}  // namespace

int NtfsCheck::Pass4() {
    const u32 records = vol->GetMftRecords();
    for (u32 i = 16; i < records; ++i) {
        NTFS_FRS* frs = nullptr;
        int r = ntchkOpenAsItLies(vol, i, FRS_MODE_RAW | FRS_MODE_READ, &frs);
        if (r) {
            // One unreadable record must not leave every later one unclaimed:
            // it is skipped, and the orphan pass then only reports.
            ntchkTrace("FUSER01");
            pass4Complete = false;
            if ((r = Log(r, KX_SEV_ERROR))) return r;
            continue;
        }
        r = UserRecord(i, frs);
        if (!r && (i & 0xFF) == 0) r = Update(i - 15, records - 16);
        // The record is closed before r is looked at, so it is released on the stopping path too.
        int c = vol->CloseFrs(&frs);
        if (r) return r;
        if (c) {
            ntchkTrace("FUSER22");
            if ((r = Log(c, KX_SEV_ERROR))) return r;
        }
    }
    return KX_OK;
}

// Tells free, extension, directory and file records apart. A record enters the totals only after
// OwnRecord accepted its clusters and its attributes fit its flags; the first attribute finding
// ends the look at this record, not the pass.
int NtfsCheck::UserRecord(u32 i, NTFS_FRS* frs) {
    if (!InUse(frs)) {
        if (recordBitmap && recordBitmap->IsSet(i)) {
            ntchkTrace("FUSER02");
            return Log(1608, KX_SEV_ERROR, i);
        }
        return KX_OK;
    }
    if (recordBitmap && !recordBitmap->IsSet(i)) {
        ntchkTrace("FUSER03");
        if (int r = Log(1607, KX_SEV_ERROR, i)) return r;
    }
    const u64 base = ntfsGetLe64(frs->Image() + FRS_BASE);
    // Record numbers are 32 bits wide here, so bits 32 to 47 of a reference must be zero.
    // 0x0003000000000028 passes and names record 40, with 3 as the sequence number.
    if ((base >> 32) & 0xFFFF) {
        ntchkTrace("FUSER04");
        return Log(1537, KX_SEV_ERROR, i, 0);
    }
    // A nonzero base marks an extension record; even a reference to record 0 is nonzero through
    // its sequence number. The runs are not claimed here, because they count as the base record's
    // own. What is tested is that the base opens and that no attribute list sits in the extension.
    if (base) {
        NTFS_FRS* b = nullptr;
        if (int r = vol->OpenFrs(static_cast<u32>(base), FRS_MODE_IN_USE, &b)) {
            ntchkTrace("FUSER05");
            return Log(r, KX_SEV_ERROR);
        }
        int result = KX_OK;
        u8* h = nullptr;
        for (int w = frs->GetFirstAttr(&h); w == KX_OK && kxGetLe32(h) != ATTR_END; w = frs->GetNextAttr(&h))
            if (kxGetLe32(h) == AT_ATTRIBUTE_LIST) {
                ntchkTrace("FUSER06");
                result = Log(1544, KX_SEV_ERROR, static_cast<u32>(base), AT_ATTRIBUTE_LIST);
                break;
            }
        vol->CloseFrs(&b);
        return result;
    }
    u32 clusters = 0, unused = 0;
    bool accepted = false;
    if (int r = OwnRecord(frs, true, &clusters, &unused, &accepted)) return r;
    if (!accepted) return KX_OK;

    RecordAttrs a{frs};
    int r = frs->OpenAttribute(FORM_RESIDENT, AT_FILE_NAME, 0, nullptr, -1, 0, &a.fn);
    if (r) {
        ntchkTrace("FUSER12");
        return Log(r == NTFS_ATTR_MISSING ? NTFS_NO_FILE_NAME : r, KX_SEV_ERROR);
    }
    u32 length = 0;
    const u8* fnValue = a.fn->GetResidentAttrData(&length);
    if (!fnValue || length < FN_NAME) {
        ntchkTrace("FUSER13");
        return Log(NTFS_MUST_BE_RESIDENT, KX_SEV_ERROR);
    }
    if ((r = frs->OpenAttribute(FORM_RESIDENT, AT_STANDARD_INFORMATION, 0, nullptr, -1, 0, &a.si))) {
        ntchkTrace("FUSER14");
        return Log(r == NTFS_ATTR_MISSING ? 1636 : r, KX_SEV_ERROR);
    }
    const u16 flags = kxGetLe16(frs->Image() + FRS_FLAGS);
    const bool directory = flags & FRS_DIRECTORY;
    // The return codes are not kept: the flags below decide which of the two pointers must be set
    // and which must be null. A directory needs an index named $I30, while for other records an
    // index root of any name is found.
    frs->OpenAttribute(FORM_EITHER, AT_INDEX_ROOT, directory ? 4 : -1, directory ? u"$I30" : nullptr, -1, 0, &a.root);
    frs->OpenAttribute(FORM_EITHER, AT_DATA, 0, nullptr, -1, 0, &a.data);
    if (flags & (FRS_DIRECTORY | 0x0008)) {
        if (!a.root) {
            ntchkTrace("FUSER16");
            return Log(1613, KX_SEV_ERROR, frs->number);
        }
        if (a.data) {
            ntchkTrace("FUSER17");
            return Log(1634, KX_SEV_ERROR, frs->number, AT_DATA);
        }
        if (ntfsGetLe64(fnValue + FN_ALLOCATED) || ntfsGetLe64(fnValue + FN_DATA_SIZE)) {
            ntchkTrace("FUSER18");
            return Log(1651, KX_SEV_ERROR, frs->number, AT_FILE_NAME);
        }
        // Pass6 looks up the parent of an index entry in this map and rejects the entry if the
        // parent's bit is clear.
        if (dirMap) dirMap->Set(frs->number);
        dirClusters += clusters;
        ++directories;
    } else if (!(flags & 0x0004)) {
        if (!a.data) {
            ntchkTrace("FUSER19");
            return Log(1633, KX_SEV_ERROR, frs->number);
        }
        if (a.root) {
            ntchkTrace("FUSER20");
            return Log(1612, KX_SEV_ERROR, frs->number, AT_INDEX_ROOT);
        }
        fileClusters += clusters;
        unusedBytes += unused;
        ++files;
    }
    // The good path closes by hand so that a failed close of the name can still be logged; the
    // destructor has no way to report one.
    for (NTFS_ATTRIBUTE** at : {&a.data, &a.root, &a.si})
        if (*at) frs->CloseAttribute(at);
    if ((r = frs->CloseAttribute(&a.fn))) {
        ntchkTrace("FUSER21");
        return Log(r, KX_SEV_ERROR);
    }
    return KX_OK;
}

// Has to run after passes 3 and 4, which take the clusters of accepted records out of workBitmap:
// what is still set then was claimed by no record. Without the bitmap there is nothing to go by
// and the pass is skipped.
int NtfsCheck::Pass5() {
    if (!workBitmap) return KX_OK;
    dprintf("%s: Checking for orphan clusters...\n", kCheck);
    const u32 clusters = static_cast<u32>(vol->totalClusters);
    // After an incomplete ownership pass the clusters left are not known to
    // be lost: they are reported, never offered for freeing.
    const int option = pass4Complete ? fixOption : 0;
    // Each round handles one stretch of set bits. With 10 to 14 set, c is 10 and e is 15, the
    // finding covers 10 to 14 and the search resumes at 15. Bits past the last cluster stand for
    // no cluster and are not reported as lost.
    for (u32 c = workBitmap->GetNextSet(0); c != STATE_MAP_NONE && c < clusters;) {
        u32 e = workBitmap->GetNextClear(c);
        if (e == STATE_MAP_NONE || e > clusters) e = clusters;
        ntchkTrace("CLUST01", c, e - 1);
        auto* lost = new NTFS_LOSTCLUSTER_ERROR(vol, c, e - 1, NTFS_CODE_LOST, KX_SEV_ERROR, option);
        bool fixed = false;
        if (int r = LogFinding(lost, lost ? lost->Init(c, e - 1) : KX_OK, &fixed)) return r;
        if (e >= clusters) break;
        c = workBitmap->GetNextSet(e);
    }
    // The bitmap can be longer than the volume. The spare bits must be set, so that nothing can be
    // allocated past the last cluster.
    for (u32 c = clusters; c < workBitmap->GetSize(); ++c)
        if (workBitmap->IsClear(c)) {
            ntchkTrace("CLUST02", c);
            if (int r = Log(1610, KX_SEV_ERROR, c)) return r;
        }
    return Update(100, 0);
}

// Needs the directory map that Pass4 fills in. It goes over all records, the reserved ones
// included, and checks the tree of each directory in use; extension records are passed over, as
// their base record stands for them.
int NtfsCheck::Pass6() {
    dprintf("%s: Checking index structure...\n", kCheck);
    const u32 records = vol->GetMftRecords();
    for (u32 i = 0; i < records; ++i) {
        NTFS_FRS* frs = nullptr;
        int r = ntchkOpenAsItLies(vol, i, i < 11 ? FRS_MODE_RAW | FRS_MODE_IN_USE : FRS_MODE_RAW | FRS_MODE_READ, &frs);
        if (r) {
            ntchkTrace("INDEX01");
            if ((r = Log(r, KX_SEV_ERROR))) return r;
            continue;
        }
        if (InUse(frs) && !ntfsIsExternalFrs(frs->Image()) && (kxGetLe16(frs->Image() + FRS_FLAGS) & FRS_DIRECTORY)) {
            u32 last = 0;
            int x = ntchkCheckIndex(frs, dirMap, &last);
            if (x) {
                ntchkTrace("INDEX02");
                // This code is the one that gets a finding object with the repair option; other
                // codes are logged against the record.
                if (x == NTFS_CODE_BAD_INDEX_INFO) {
                    auto* e = new NTFS_BAD_INDEXINFO_ERROR(vol, i, last, NTFS_CODE_BAD_INDEX_INFO, KX_SEV_ERROR, fixOption);
                    bool fixed = false;
                    r = LogFinding(e, e ? e->Init(i, AT_INDEX_ROOT) : KX_OK, &fixed);
                } else {
                    r = LogRange(x, KX_SEV_ERROR, i, AT_INDEX_ROOT);
                }
            }
        }
        if (!r) r = Update(i + 1, records);
        int c = vol->CloseFrs(&frs);
        if (r) return r;
        if (c) {
            ntchkTrace("INDEX03");
            if ((r = Log(c, KX_SEV_ERROR))) return r;
        }
    }
    dprintf("%s: ...  OK\n", kCheck);
    return KX_OK;
}
