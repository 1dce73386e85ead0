// The NTFS check's repairable findings: arguments, fix options, and the
// records that share clusters with a cross-linked one.
#include "ntfs/ntfs_errors.h"

#include <new>

#include "core/kxdebug.h"
#include "core/kxle.h"
#include "core/uibridge.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"
#include "ntfs_check_state.h"

// Carries a repairable finding from the check to its repair. Each Fix turns the chosen option into
// accepted or not and hands Run a lambda that casts the error back to its own class and calls the
// volume's repair; Run keeps the shared rules about when to repair and when to mark the finding
// fixed. A cross-link finding must first be filled by its Init, which scans the MFT for records
// sharing clusters and stores those clusters and the records' names. SearchRootIndex stands apart
// from this and looks up a name among raw index entries.
NTFS_ERROR::NTFS_ERROR(NTFS_VOLUME* vol, int c, u32 sev, int fixOpt)
    : KXERROR(c, sev, 1, fixOpt, 0, KXLIST_NO_LIMIT), volume(vol) {}

NTFS_ERROR::~NTFS_ERROR() { volume = nullptr; }

int NTFS_ERROR::Init(u32 value) {
    KXLISTULONG* item = new KXLISTULONG(value);
    if (!item) return KX_ERR_NO_MEMORY;
    return AddArgument(item);
}

int NTFS_ERROR::Init(u32 value1, u32 value2) {
    // The subclasses that take two values refuse one.
    if (int r = NTFS_ERROR::Init(value1)) return r;
    // The second value follows the first in the argument list, where NTFS_GENERAL_ERROR::Fix looks
    // for the attribute type.
    return NTFS_ERROR::Init(value2);
}

// Returns 0 when the finding is fixed, now or earlier, 1 when the option was not accepted or there
// is no volume, and otherwise the repair's own code. Anything but 0 leaves the finding open, so
// Fix can be called again.
int NTFS_ERROR::Run(int accepted, int (*repair)(NTFS_ERROR*, KXERRFIX&), KXERRFIX& fix) {
    if (fixed) return 0;
    if (!accepted || !volume) return 1;
    int r = repair(this, fix);
    if (r == 0) fixed = 1;
    return r;
}

int NTFS_GENERAL_ERROR::Fix(KXERRFIX& fix) {
    // Only these two codes have a repair here; with any other code even a yes makes Run return 1.
    bool known = code == NTFS_CODE_BAD_INDEX_INFO || code == NTFS_CODE_BAD_LENGTH;
    return Run(fix.option == UI_FIX_YES && known,
               [](NTFS_ERROR* e, KXERRFIX&) {
                   auto* g = static_cast<NTFS_GENERAL_ERROR*>(e);
                   if (g->code == NTFS_CODE_BAD_INDEX_INFO) return g->volume->FixBadIndexInfo(g->record);
                   // The attribute type is the second argument.
                   u32 type = g->arguments.GetSize() > 1 ? kxListItemValue(g->arguments.GetHead()->next) : AT_DATA;
                   // A finding with a single argument has no type to read and falls back to
                   // AT_DATA.
                   return g->volume->FixBadFileLength(g->record, type);
               },
               fix);
}

int NTFS_BAD_INDEXINFO_ERROR::Fix(KXERRFIX& fix) {
    return Run(fix.option == UI_FIX_YES,
               [](NTFS_ERROR* e, KXERRFIX&) {
                   auto* b = static_cast<NTFS_BAD_INDEXINFO_ERROR*>(e);
                   // The repair goes to entryRecord, not to the record that the general finding
                   // uses.
                   return b->volume->FixBadIndexInfo(b->entryRecord);
               },
               fix);
}

int NTFS_VOLBITMAP_ERROR::Fix(KXERRFIX& fix) {
    return Run(fix.option == UI_FIX_YES,
               [](NTFS_ERROR* e, KXERRFIX&) {
                   auto* b = static_cast<NTFS_VOLBITMAP_ERROR*>(e);
                   return b->volume->FixBadVolumeBitmap(b->record, b->bitmap);
               },
               fix);
}

int NTFS_LOSTCLUSTER_ERROR::Fix(KXERRFIX& fix) {
    bool accepted = fix.option == UI_FIX_LOST_SAVE || fix.option == UI_FIX_LOST_FREE;
    return Run(accepted,
               [](NTFS_ERROR* e, KXERRFIX& f) {
                   auto* l = static_cast<NTFS_LOSTCLUSTER_ERROR*>(e);
                   // Both accepted options reach the same repair, which gets the option to tell
                   // saving from freeing.
                   return l->volume->FixLostClusters(l->firstCluster, l->lastCluster, static_cast<int>(f.option));
               },
               fix);
}

NTFS_CROSSLINK_ERROR::~NTFS_CROSSLINK_ERROR() {
    // The error owns this list; it is still null when no shared clusters were found, and deleting
    // null does nothing.
    delete clusters;
    clusters = nullptr;
}

int NTFS_CROSSLINK_ERROR::Init() { return ntfsFindCrossLinks(this, record, volume); }

int NTFS_CROSSLINK_ERROR::Fix(KXERRFIX& fix) {
    bool accepted = fix.option == UI_FIX_CROSSLINK_DELETE_ALL || fix.option == UI_FIX_CROSSLINK_KEEP_ONE;
    return Run(accepted,
               [](NTFS_ERROR* e, KXERRFIX& f) {
                   auto* x = static_cast<NTFS_CROSSLINK_ERROR*>(e);
                   return x->volume->FixCrossLinkedInfo(x, &f);
               },
               fix);
}

// The first call creates the list, later ones merge into it. The caller destroys its runs right
// after the call, so the list must not depend on them.
int NTFS_CROSSLINK_ERROR::AddXlinkClusters(RUN_TAG* runs) {
    if (!clusters) {
        clusters = new (std::nothrow) NTFS_RUNLIST;
        if (!clusters) return KX_ERR_NO_MEMORY;
        return clusters->Init(runs);
    }
    return clusters->AddRunList(runs, 4);
}

namespace {

// The record's name from its resident $FILE_NAME, at most 255 characters.
int RecordName(NTFS_FRS* frs, char16_t* name) {
    NTFS_ATTRIBUTE* fn = nullptr;
    int r = frs->OpenAttribute(FORM_RESIDENT, AT_FILE_NAME, 0, nullptr, -1, 0, &fn);
    // A record without a name gets its own code, which also ends the caller's scan.
    if (r) return r == NTFS_ATTR_MISSING ? NTFS_NO_FILE_NAME : r;
    u32 length = 0;
    const u8* v = fn->GetResidentAttrData(&length);
    if (!v || length < FN_NAME) {
        frs->CloseAttribute(&fn);
        return NTFS_MUST_BE_RESIDENT;
    }
    u32 n = v[FN_NAME_LENGTH];
    // A stored length that runs past the value is cut to the whole characters present: with 11
    // bytes after FN_NAME and a stored length of 8, n becomes 5.
    if (FN_NAME + 2 * n > length) n = (length - FN_NAME) / 2;
    for (u32 i = 0; i < n; ++i) name[i] = static_cast<char16_t>(kxGetLe16(v + FN_NAME + 2 * i));
    // The length comes from one byte, so n is at most 255 and the terminator fits the caller's 256
    // characters.
    name[n] = 0;
    return frs->CloseAttribute(&fn);
}

}  // namespace

int ntfsFindCrossLinks(NTFS_CROSSLINK_ERROR* error, u32 record, NTFS_VOLUME* volume) {
    if (!error || !volume) return KX_ERR_BAD_ARGUMENT;
    dprintf("ntfsFindCrossLinks: Start\n");
    NTFS_FRS* own = nullptr;
    int r = volume->OpenFrs(record, FRS_MODE_IN_USE, &own);
    NTFS_RUNLIST mine;
    if (!r) {
        RUN_TAG* runs = own->GetRuns();
        r = mine.Init(runs);
    }
    // After an error the count is 0, so the scan is skipped but the close at the end still runs.
    const u32 records = r ? 0 : volume->GetMftRecords();
    for (u32 i = 0; i < records && !r; ++i) {
        NTFS_FRS* other = nullptr;
        int o = ntchkOpenAsItLies(volume, i, FRS_MODE_RAW | FRS_MODE_IN_USE, &other);
        // Unused records and those with a bad signature are passed over; any other open error ends
        // the scan.
        if (o == NTFS_FRS_UNUSED || o == NTFS_BAD_FRS_SIG) continue;
        if (o) {
            r = o;
            break;
        }
        if (!(other->flags & NF_IN_USE) || (other->flags & NF_RAW)) {
            volume->CloseFrs(&other);
            continue;
        }
        NTFS_RUNLIST theirs;
        RUN_TAG* runs = other->GetRuns();
        if (runs && !(r = theirs.Init(runs))) {
            // The clusters both records hold: 100 to 109 against 105 to 119 gives 105 to 109. A
            // null result means they share none.
            RUN_TAG* both = mine & theirs;
            if (both) {
                r = error->AddXlinkClusters(both);
                dprintf("ntfsFindCrossLinks: Frs# %lu cross-linked with Frs# %lu\n", static_cast<unsigned long>(record),
                        static_cast<unsigned long>(i));
                char16_t name[256] = {};
                if (!r) r = RecordName(other, name);
                if (!r) {
                    KXLISTSTRZULONG* item = new KXLISTSTRZULONG;
                    if (!item) r = KX_ERR_NO_MEMORY;
                    else if ((r = item->Init(name, i)) != 0) delete item;
                    else r = error->AddArgumentItem(item);
                }
                // Destroyed whether or not the name and argument could be added.
                ntfsDestroyList(&both);
            }
        }
        int c = volume->CloseFrs(&other);
        // An error from the scan outranks one from closing.
        if (!r) r = c;
    }
    volume->CloseFrs(&own);
    dprintf("ntfsFindCrossLinks: End\n");
    return r;
}

int SearchRootIndex(u32 limit, u8* base, u8* first, u8 nameLength, const u16* name, u8** found) {
    *found = nullptr;
    u8* e = first;
    // The fixed part of an entry must lie within limit, counted from base, before its fields are
    // read.
    while (e >= base && static_cast<u32>(e - base) + IE_KEY <= limit) {
        u32 length = kxGetLe16(e + IE_LENGTH);
        u32 keyLength = kxGetLe16(e + IE_KEY_LENGTH);
        u16 flags = kxGetLe16(e + IE_FLAGS);
        // A length below the fixed part is refused, which also rules out a zero length that would
        // keep the loop on the same entry. An entry at offset 40 with length 24 needs a limit of
        // at least 64.
        if (length < IE_KEY || length % 8 || static_cast<u32>(e - base) + length > limit) return NTFS_DIR_ENTRY_TOO_LONG;
        // Reaching the last entry is success with *found still null, so callers must test *found
        // as well as the return code.
        if (flags & IE_LAST) return KX_OK;
        // The name must fit inside its entry before it is compared; an entry that fails this is
        // stepped over.
        if (keyLength >= FN_NAME && IE_KEY + FN_NAME + 2u * e[IE_KEY + FN_NAME_LENGTH] <= length &&
            ntfsCstrcmp(nameLength, name, e[IE_KEY + FN_NAME_LENGTH], e + IE_KEY + FN_NAME) == 0) {
            *found = e;
            return KX_OK;
        }
        e += length;
    }
    // The entries ran out of room before one was marked last.
    return NTFS_DIR_ENTRY_TOO_LONG;
}
