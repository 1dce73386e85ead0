// The NTFS check's frame: preconditions, the header checks of the reserved
// records, progress, and the statistics of a check that ran through.
#include "ntfs/ntfs_check.h"

#include <cstdio>
#include <memory>
#include <new>

#include "core/kxdebug.h"
#include "core/kxdisk.h"
#include "core/kxerrormgr.h"
#include "core/kxle.h"
#include "core/legalops.h"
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
constexpr u32 kTextSystemFiles = 1013, kTextUserFiles = 1014, kTextLost = 1012, kTextIndexes = 1011;

// Names of the reserved records with full checks, by version.
const char16_t* ReservedName(u32 n, u32 version) {
    // The two tables differ at record 9 and in length: version 1 names records 0 to 10, version 3
    // also record 11.
    static const char16_t* const v1[] = {u"$MFT",  u"$MFTMirr", u"$LogFile", u"$Volume",  u"$AttrDef", u".",
                                         u"$Bitmap", u"$Boot",  u"$BadClus", u"$Quota",   u"$UpCase"};
    static const char16_t* const v3[] = {u"$MFT",   u"$MFTMirr", u"$LogFile", u"$Volume", u"$AttrDef", u".",
                                         u"$Bitmap", u"$Boot",   u"$BadClus", u"$Secure", u"$UpCase",  u"$Extend"};
    // A record beyond its table yields null, which CheckHeaders counts as a wrong name. Record 11
    // is thus named only above version 2.
    if (version > 2) return n < 12 ? v3[n] : nullptr;
    return n < 11 ? v1[n] : nullptr;
}

// Labels for the trace, so a record without a name gives an empty string, not null, and record 5
// reads ". (root)" where ReservedName has the bare dot that is compared with the disk.
const char* PrintedName(u32 n, u32 version) {
    static const char* const v1[] = {"$MFT",  "$MFTMirr", "$LogFile", "$Volume", "$AttrDef", ". (root)",
                                     "$Bitmap", "$Boot",  "$BadClus", "$Quota",  "$UpCase",  "$Extend"};
    if (n == 9 && version > 2) return "$Secure";
    return n < 12 ? v1[n] : "";
}

// Only half of the gate: Pass1 also requires fsKind to be FS_NTFS, so an accepted type byte alone
// does not let a partition through.
bool AcceptedType(u8 type) {
    switch (type) {
    case 0x07: case 0x17: case 0x01: case 0x04: case 0x06: case 0x11: case 0x14: case 0x16: return true;
    default: return false;
    }
}

// Closes an attribute and keeps the first failure.
void Close(NTFS_FRS* frs, NTFS_ATTRIBUTE** a, int* first = nullptr) {
    // A null attribute is accepted, so CheckHeaders can close whatever its branches left open
    // without tracking which opens succeeded.
    if (!*a) return;
    int r = frs->CloseAttribute(a);
    if (first && !*first) *first = r;
}

}  // namespace

// Hands out four static buffers in turn, so up to four results can stand in one print call. The
// fourth call after a given one gets its buffer again and overwrites the text; callers must not
// keep or free the pointer.
char* fmt_get_buf() {
    static char buffers[4][256];
    static unsigned next = 0;
    char* b = buffers[next];
    next = (next + 1) % 4;
    return b;
}

// Cuts the text to 255 characters, leaving room for the terminating zero in a 256-byte buffer.
// Control characters and those above 127 become underscores, and a null text gives as many
// underscores as the length asks for.
char* fmt_cstr(u32 length, const u16* text) {
    char* out = fmt_get_buf();
    u32 n = length > 255 ? 255 : length;
    for (u32 i = 0; i < n; ++i) {
        u16 c = text ? text[i] : 0;
        out[i] = c < 32 || c > 127 ? '_' : static_cast<char>(c);
    }
    out[n] = 0;
    return out;
}

void ntchkTrace(const char* tag) { dprintf("[%s]\n", tag); }
void ntchkTrace(const char* tag, u64 value) {
    dprintf("%s (%s %lu)\n", kCheck, tag, static_cast<unsigned long>(value));
}
void ntchkTrace(const char* tag, u64 value1, u64 value2) {
    dprintf("%s (%s %lu %lu)\n", kCheck, tag, static_cast<unsigned long>(value1), static_cast<unsigned long>(value2));
}

// The duplicate record can only be closed through a live volume. ntfsCheck therefore closes it and
// clears vol itself, because its volume pointer is declared after the check object and is
// destroyed first.
NtfsCheck::~NtfsCheck() {
    if (vol && mftDup) vol->CloseFrs(&mftDup);
    delete recordBitmap;
    delete dirMap;
    delete diskBitmap;
    delete workBitmap;
}

// The result decides whether the check goes on: zero continues, anything else stops the pass.
// Without an error list the code itself comes back, so the first finding ends the check.
int NtfsCheck::Log(int code, u32 severity) const {
    return G_pErrorList ? G_pErrorList->LogError(code, severity, nullptr) : code;
}
int NtfsCheck::Log(int code, u32 severity, u32 arg1) const {
    return G_pErrorList ? G_pErrorList->LogError(code, severity, arg1, nullptr) : code;
}
int NtfsCheck::Log(int code, u32 severity, u32 arg1, u32 arg2) const {
    return G_pErrorList ? G_pErrorList->LogError(code, severity, arg1, arg2, nullptr) : code;
}
// Only codes 1600 to 1699 are given the record and type as arguments; any other code is logged
// bare.
int NtfsCheck::LogRange(int code, u32 severity, u32 record, u32 type) const {
    if (code >= 1600 && code <= 1699) return Log(code, severity, record, type);
    return Log(code, severity);
}

// Takes over the error object in every path: it is deleted here or handed to the error list, so
// the caller must not touch it afterwards. A null error is taken as a failed allocation.
int NtfsCheck::LogFinding(NTFS_ERROR* error, int initResult, bool* fixed) {
    *fixed = false;
    if (!error) return KX_ERR_NO_MEMORY;
    // A finding that could not be set up is logged by its code alone, followed by 745. The last
    // line turns a zero answer into a cancellation, so this path cannot report success.
    if (initResult) {
        int code = error->code == NTFS_CODE_LOST ? 2005 : error->code;
        delete error;
        int r = Log(code, KX_SEV_ERROR);
        if (!r) r = Log(745, KX_SEV_CRITICAL);
        return r ? r : KX_ERR_CANCELLED;
    }
    if (!G_pErrorList) {
        int code = error->code;
        delete error;
        return code;
    }
    u32 handle = 0;
    KXERROR* e = error;
    int r = G_pErrorList->LogError(&e, &handle);
    // The list received the object, so its state is read back through the handle. With handle 0,
    // or no object behind it, fixed stays false.
    if (KXERROR* logged = handle ? KXERRORHANDLER(handle).GetErrorFromHandle() : nullptr) *fixed = logged->fixed == 1;
    return r;
}

// Needs the volume still open for its cluster size and total. A null target is allowed and leaves
// nothing to do.
void NtfsCheck::Fill(ntfs_chkdsk_tag* s) const {
    if (!s) return;
    const u64 cb = vol->bytesPerCluster;
    const u32 total = static_cast<u32>(vol->totalClusters);
    s->clustersInFiles = fileClusters;
    s->clustersInIndexes = dirClusters;
    s->clustersReserved = reservedClusters;
    s->clustersUsed = usedClusters;
    // Used clusters may exceed the total on a damaged volume; 120 used of 100 then gives 0 free
    // instead of wrapping to a huge number.
    s->clustersFree = total > usedClusters ? total - usedClusters : 0;
    s->badClusters = badClusters;
    s->clustersTotal = total;
    s->unusedBytes = unusedBytes;
    // Files are charged whole clusters, less the unused bytes: 3 clusters of 4096 with 1000 unused
    // give 11288.
    s->bytesInFiles = u64{fileClusters} * cb - unusedBytes;
    s->bytesInIndexes = u64{dirClusters} * cb;
    s->bytesReserved = u64{reservedClusters} * cb;
    s->bytesUsed = u64{usedClusters} * cb;
    s->bytesFree = u64{s->clustersFree} * cb;
    s->bytesBad = u64{badClusters} * cb;
    s->bytesTotal = u64{total} * cb;
    s->files = files;
    s->reservedInUse = reservedInUse;
    s->directories = directories;
}

// Settles whether the volume can be checked at all. It must run first, since Init loads the boot
// sector and sizes that the later passes and Fill read.
int NtfsCheck::Pass1() {
    if (!AcceptedType(pi->type) || pi->fsKind != FS_NTFS) {
        ntchkTrace("RPART01");
        int r = Log(1601, KX_SEV_CRITICAL);
        // The check stops here even if the list answers zero, because nothing after this point
        // makes sense on another file system.
        return r ? r : KX_ERR_CANCELLED;
    }
    if (int r = vol->Init(0, 0, 0)) {
        ntchkTrace("RBOOT01");
        int l = Log(r, KX_SEV_CRITICAL);
        return l ? l : r;
    }
    const u8* b = vol->boot;
    // These BIOS parameter block fields belong to FAT and are zero on NTFS. A value in them is
    // only a warning, so the check goes on if the list allows it.
    if (b[16] || kxGetLe16(b + 17) || kxGetLe16(b + 19) || kxGetLe16(b + 22)) {
        ntchkTrace("RBOOT02");
        if (int r = Log(1600, KX_SEV_WARNING)) return r;
    }
    const u32 iab = b[BS_CLUSTERS_PER_IAB];
    // Below 0x80 the byte counts clusters; otherwise it is a negative power of two. For example
    // 0xF4 is 244, and 256 - 244 = 12 gives 4096 bytes.
    const u32 iabBytes = iab < 0x80 ? iab * vol->bytesPerCluster : (1u << (256 - iab));
    dprintf("%s: Partition information\n", kCheck);
    dprintf("                   Sector size: %lu bytes\n", 512ul);
    dprintf("                   Cluster size: %lu bytes [%lu sector(s)]\n",
            static_cast<unsigned long>(vol->bytesPerCluster), static_cast<unsigned long>(vol->sectorsPerCluster));
    dprintf("                   File Record size: %lu bytes\n", static_cast<unsigned long>(vol->frsSize));
    dprintf("                   Default Index Allocation size: %lu bytes [%lu cluster(s)]\n",
            static_cast<unsigned long>(iabBytes), static_cast<unsigned long>(iab < 0x80 ? iab : 1));
    dprintf("                   Beginning of file table: cluster %lu\n",
            static_cast<unsigned long>(ntfsGetLe64(b + BS_MFT)));
    dprintf("                   Partition Size: %lu clusters (%lu sectors)\n",
            static_cast<unsigned long>(vol->totalClusters), static_cast<unsigned long>(pi->sectorCount));
    const u32 bootSectors = static_cast<u32>(ntfsGetLe64(b + BS_TOTAL));
    // Only a partition smaller than the boot sector's total is reported; a larger one passes.
    if (pi->sectorCount < bootSectors) {
        ntchkTrace("PART001", pi->sectorCount, bootSectors);
        if (int r = Log(1600, KX_SEV_ERROR)) return r;
    }
    return KX_OK;
}

// Takes the first sixteen records one by one: open, standard information, sequence number, then
// headers and contents for those up to lastFull, and last the record bitmap. A logged finding that
// returns zero lets the walk go on.
int NtfsCheck::Pass2() {
    dprintf("%s: Checking format of reserved file entries...\n", kCheck);
    buffer.assign(2 * vol->frsSize, 0);
    static const u32 order[16] = {0, 1, 3, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    NTFS_FRS* frs = nullptr;
    int result = KX_OK;
    auto closeRecord = [&]() {
        if (frs) vol->CloseFrs(&frs);
    };
    for (u32 n : order) {
        // Several paths below continue with the record still open, so it is closed here before the
        // next open reuses the pointer; the call after the loop does the same for the breaks.
        closeRecord();
        const u32 sevA = (n == 0 || n == 6) ? KX_SEV_CRITICAL : KX_SEV_ERROR;
        const u32 sevB = n == 0 ? KX_SEV_CRITICAL : KX_SEV_ERROR;
        // Records 0 to 10 must be in use. The later ones may be unused, so they are opened as they
        // lie and judged by their flags.
        int r = n < 11 ? vol->OpenFrs(n, FRS_MODE_IN_USE, &frs) : ntchkOpenAsItLies(vol, n, FRS_MODE_RAW | FRS_MODE_READ, &frs);
        if (r) {
            ntchkTrace("FCSYS01");
            if ((result = Log(r, sevB))) break;
            continue;
        }
        const u8* img = frs->Image();
        const bool valid = (frs->flags & NF_VALID) != 0;
        const bool extension = valid && ntfsIsExternalFrs(img);
        // Records 5 and 11 are left out because they are directories, and extension records
        // because they belong to another file.
        if (n != 5 && n != 11 && valid && (frs->flags & NF_IN_USE) && !extension) ++reservedInUse;
        if (valid && (n < lastFull || !extension) && !(frs->flags & NF_RAW)) {
            NTFS_ATTRIBUTE* si = nullptr;
            r = frs->OpenAttribute(FORM_RESIDENT, AT_STANDARD_INFORMATION, 0, nullptr, -1, 0, &si);
            if (r) {
                ntchkTrace("FCSYS02");
                if ((result = Log(r == NTFS_ATTR_MISSING ? 1636 : r, sevB))) break;
            } else if ((r = frs->CloseAttribute(&si))) {
                ntchkTrace("FCSYS03");
                if ((result = Log(r, KX_SEV_ERROR))) break;
            }
        }
        const u16 seq = frs->Sequence();
        // A reserved record carries its own number as sequence number, except record 0, where 1 is
        // accepted as well as 0.
        if (valid && seq != n && !(n == 0 && seq == 1)) {
            ntchkTrace("FCSYS04", n, seq);
            if ((result = Log(1644, KX_SEV_WARNING, n, seq))) break;
        }
        if (n <= lastFull && valid) {
            dprintf("%s:   Checking %s\n", kCheck, PrintedName(n, version));
            bool nextRecord = false;
            if ((result = CheckHeaders(n, frs, sevA, sevB, &nextRecord))) break;
            // Leaves out CheckReserved, the bitmap test and the progress step for this record.
            if (nextRecord) continue;
            if ((result = CheckReserved(n, frs))) break;
        }
        if (recordBitmap && !recordBitmap->IsSet(n)) {
            ntchkTrace("FBSYS01");
            if ((result = Log(1606, KX_SEV_ERROR, n))) break;
        }
        // A failed close ends the pass whatever the list answers, hence the fallback to the
        // close's own code.
        if ((r = vol->CloseFrs(&frs))) {
            ntchkTrace("FCSYS16");
            result = Log(r, KX_SEV_CRITICAL);
            if (!result) result = r;
            break;
        }
        if (PROGRESS* p = PROGRESS::Current())
            if ((result = p->Update(n + 1, 32))) break;
    }
    closeRecord();
    if (!result) dprintf("%s: ...  OK\n", kCheck);
    return result;
}

// A nonzero return stops Pass2. nextRecord starts true so that an early return of zero moves on to
// the next record; only the end of the method can clear it and let CheckReserved run.
int NtfsCheck::CheckHeaders(u32 n, NTFS_FRS* frs, u32 sevA, u32 sevB, bool* nextRecord) {
    *nextRecord = true;
    const bool directory = n == 5 || n == 11;
    NTFS_ATTRIBUTE* fn = nullptr;
    int r = frs->OpenAttribute(FORM_RESIDENT, AT_FILE_NAME, 0, nullptr, -1, 0, &fn);
    if (r) {
        ntchkTrace("FCSYS05");
        return Log(r == NTFS_ATTR_MISSING ? NTFS_NO_FILE_NAME : r, sevA);
    }
    u32 length = 0;
    const u8* v = fn->GetResidentAttrData(&length);
    if (!v || length < FN_NAME) {
        ntchkTrace("FCSYS06");
        frs->CloseAttribute(&fn);
        return Log(NTFS_MUST_BE_RESIDENT, sevA);
    }
    const char16_t* want = ReservedName(n, version);
    u32 nameLength = v[FN_NAME_LENGTH];
    // The order matters: a null expected name and a name reaching past the value are ruled out
    // before the comparison reads it. A 10-character name needs FN_NAME + 20 bytes.
    bool nameOk = (v[FN_NAME_TYPE] & 3) && want && FN_NAME + 2 * nameLength <= length &&
                  ntfsCstrcmp(nameLength, v + FN_NAME, ntfsStrLen16(want), want) == 0;
    if (!nameOk) {
        ntchkTrace("FCSYS07");
        if ((r = Log(1611, KX_SEV_ERROR, n, AT_FILE_NAME))) return frs->CloseAttribute(&fn), r;
    }
    const u64 parent = ntfsGetLe64(v + FN_PARENT);
    const u32 parentLow = static_cast<u32>(parent);
    // A file reference holds the record number in its low 48 bits and a sequence number above.
    // Bits 32 to 47 must be zero and the low half 5 or 11, so 0x0005000000000005 passes; the
    // sequence is not compared.
    if ((parent >> 32) & 0xFFFF || (parentLow != 5 && parentLow != 11)) {
        ntchkTrace("FCSYS08");
        if ((r = Log(1603, sevB, n, AT_FILE_NAME))) return frs->CloseAttribute(&fn), r;
    }
    NTFS_ATTRIBUTE* root = nullptr;
    NTFS_ATTRIBUTE* data = nullptr;
    int result = KX_OK;
    bool skip = false;
    // The result is not needed: a null root afterwards means there is no $I30 index, which is
    // wrong for a directory and right for a file.
    frs->OpenAttribute(FORM_EITHER, AT_INDEX_ROOT, 4, u"$I30", -1, 0, &root);
    // A directory must have the index, no unnamed data and zero sizes in its name. The first
    // breach is logged and sets skip, so the remaining tests are not made.
    if (directory) {
        if (!root) {
            ntchkTrace("FCSYS09");
            result = Log(1613, KX_SEV_ERROR, n), skip = true;
        } else if (frs->OpenAttribute(FORM_EITHER, AT_DATA, 0, nullptr, -1, 0, &data) == KX_OK) {
            ntchkTrace("FCSYS10");
            result = Log(1634, KX_SEV_ERROR, n, AT_DATA), skip = true;
        } else if (ntfsGetLe64(v + FN_ALLOCATED) || ntfsGetLe64(v + FN_DATA_SIZE)) {
            ntchkTrace("FCSYS11");
            result = Log(1651, KX_SEV_ERROR, n, AT_FILE_NAME), skip = true;
        } else {
            NTFS_ATTRIBUTE* alloc = nullptr;
            if (frs->OpenAttribute(FORM_NONRESIDENT, AT_INDEX_ALLOCATION, 4, u"$I30", -1, 0, &alloc) == KX_OK) {
                // Bit 0 of the attribute flags marks compression. A compressed index is no finding
                // here, but it takes resizing away from the partition.
                if (kxGetLe16(alloc->Header() + AH_FLAGS) & 0x0001) pi->flags &= ~OP_RESIZE;
                frs->CloseAttribute(&alloc);
            }
        }
    } else {
        // Above version 2, record 9 keeps its data in the named stream $SDS; the others are looked
        // up by the unnamed one.
        if (frs->OpenAttribute(FORM_EITHER, AT_DATA, n == 9 && version > 2 ? 4 : 0,
                               n == 9 && version > 2 ? u"$SDS" : nullptr, -1, 0, &data)) {
            ntchkTrace("FCSYS12");
            result = Log(1633, sevA, n), skip = true;
        } else if (kxGetLe16(data->Header() + AH_FLAGS) & 0x0001) {
            ntchkTrace("FCSYS13");
            result = Log(1653, KX_SEV_CRITICAL, n);
            // Compressed data in a reserved file ends the check even if the list would go on.
            if (!result) result = KX_ERR_CANCELLED;
        } else if (root) {
            ntchkTrace("FCSYS14");
            result = Log(1612, sevB, n, AT_INDEX_ROOT);
        }
    }
    Close(frs, &root);
    Close(frs, &data);
    // Closed last because v points into this attribute's value and is read up to the size tests
    // above.
    r = frs->CloseAttribute(&fn);
    if (result) return result;
    if (r) {
        ntchkTrace("FCSYS15");
        return Log(r, sevA);
    }
    *nextRecord = skip;
    return KX_OK;
}

// Runs the six passes in order, each only if the one before returned zero, then fills the
// statistics and releases the volume. A null partition is refused. PI_UNREADABLE is cleared at the
// start and set again only if the check fails.
KXRESULT ntfsCheck(partition_info_tag* pi, ntfs_chkdsk_tag* stats, int mode) {
    if (!pi) return KX_ERR_BAD_ARGUMENT;
    pi->flags &= ~PI_UNREADABLE;
    NtfsCheck c;
    c.pi = pi;
    // A disk the user keeps from changes is offered no repair.
    const bool excluded = pi->disk && (pi->disk->flags & DI_EXCLUDED);
    c.fixOption = mode == NTFS_CHECK_REPORT_ONLY || excluded ? 0 : 1;
    std::unique_ptr<NTFS_VOLUME> vol(new NTFS_VOLUME(pi));
    if (!vol) return KX_ERR_NO_MEMORY;
    c.vol = vol.get();

    int r = c.Pass1();
    if (!r) {
        PROGRESS root(PROGRESS_CANCEL_ALLOWED);
        const u32 records = c.vol->GetMftRecords();
        // The system files' share of the progress shrinks as the file table grows, held between 1
        // and 19: 100 records give 3, leaving 3 to 19 for user files, while 10 records give 30,
        // cut to 19.
        const u32 first = records ? (304 / records > 1 ? 304 / records : 1) : 1;
        root.SetRange(0, first > 19 ? 19 : first);
        {
            PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
            scope.SetText(kTextSystemFiles);
            r = scope.Update(0, 0);
            if (!r) r = c.Pass2();
            if (!r) r = c.Pass3();
            scope.Done();
        }
        if (!r) {
            dprintf("%s: Checking user file entries...\n", kCheck);
            PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
            scope.SetRange(first > 19 ? 19 : first, 19);
            scope.SetText(kTextUserFiles);
            r = c.Pass4();
            scope.Done();
        }
        if (!r) {
            PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
            scope.SetRange(19, 20);
            scope.SetText(kTextLost);
            r = c.Pass5();
            scope.Done();
        }
        if (!r) {
            PROGRESS scope(PROGRESS_CANCEL_ALLOWED);
            scope.SetRange(20, 100);
            scope.SetText(kTextIndexes);
            r = c.Pass6();
            scope.Done();
        }
        if (!r) root.Done();
    }
    const bool noErrors = !G_pErrorList || G_pErrorList->GetErrorCount() == 0;
    // A cancellation with no errors logged still counts as a usable volume: the statistics get
    // what was counted so far and the partition is not marked unreadable.
    if (r == KX_OK || (r == static_cast<int>(KX_ERR_CANCELLED) && noErrors)) c.Fill(stats);
    else pi->flags |= PI_UNREADABLE;
    // The order is fixed: Fill reads the volume, the duplicate record is closed through it, and
    // vol is cleared before the volume goes, so the destructor finds nothing to close.
    if (c.mftDup) c.vol->CloseFrs(&c.mftDup);
    c.vol = nullptr;
    vol.reset();
    return static_cast<KXRESULT>(r);
}
