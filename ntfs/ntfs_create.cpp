// Creating a file: a new record with its standard attributes and an empty
// $DATA, entered into its directory's index.
#include <cstring>
#include <vector>

#include "core/codepage.h"
#include "core/kxdebug.h"
#include "core/kxhandle.h"
#include "core/kxle.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_index.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"

// Walks the path from the root directory, looking up one item per turn in the current directory's
// index, and returns 1 only if every item, the last included, is itself a directory. A failed read
// counts the same as a missing item: 0.
int NTFS_VOLUME::CheckPathExists(const char16_t* path) {
    u32 n = ntfsStrLen16(path);
    if (n && path[0] == u'\\') ++path, --n;
    // The root alone ("\" or an empty path) gives 0 too, so callers must handle it themselves.
    if (!n || path[n - 1] == u'\\') return 0;
    u32 current = FRS_ROOT;
    for (const char16_t* item = path;;) {
        const char16_t* stop = item;
        while (*stop && *stop != u'\\') ++stop;
        u32 length = static_cast<u32>(stop - item);
        // An empty item, as in "a\\b", ends the walk. The 255 limit also keeps the copy within
        // name, 255 * 2 = 510 bytes.
        if (!length || length > 255) return 0;
        u8 name[510];
        for (u32 i = 0; i < length; ++i) kxPutLe16(name + 2 * i, item[i]);
        NTFS_FRS* dir = nullptr;
        NTFS_INDEX* index = nullptr;
        u8* entry = nullptr;
        int r = OpenFrs(current, FRS_MODE_IN_USE, &dir);
        if (r == KX_OK) r = dir->OpenIndex(INDEX_MODE_OPEN, &index);
        if (r == KX_OK) r = index->FindEntry(length, name, &entry);
        // Taken before the index is closed, since entry belongs to it.
        u64 reference = entry ? ntfsGetLe64(entry + IE_REFERENCE) : 0;
        if (dir) dir->CloseIndex(&index);
        delete index;
        CloseFrs(&dir);
        if (r || !entry) return 0;
        // The cast drops the sequence number in the top 16 bits; it is not compared with the
        // record's.
        current = static_cast<u32>(reference);
        // Each item must be a directory: its record opens with an index.
        r = OpenFrs(current, FRS_MODE_IN_USE, &dir);
        if (r == KX_OK) r = dir->OpenIndex(INDEX_MODE_OPEN, &index);
        if (dir) dir->CloseIndex(&index);
        delete index;
        CloseFrs(&dir);
        if (r) return 0;
        if (!*stop) return 1;
        item = stop + 1;
    }
}

// Only the record number is handed to the index, so the record must already be written with its
// $FILE_NAME. The first error wins, but a failed close is reported as well.
int NTFS_VOLUME::AddFrsToIndex(u32 record, u32 parent) {
    NTFS_FRS* dir = nullptr;
    NTFS_INDEX* index = nullptr;
    int r = OpenFrs(parent, FRS_MODE_IN_USE, &dir);
    if (r == KX_OK) r = dir->OpenIndex(INDEX_MODE_OPEN, &index);
    if (r == KX_OK) r = index->AddIndexEntry(record);
    int c = dir ? dir->CloseIndex(&index) : KX_OK;
    delete index;
    if (!r) r = c;
    c = CloseFrs(&dir);
    return r ? r : c;
}

int NTFS_VOLUME::CreateFileFrs(u32 record, u32 parent, u32 attributes, const char16_t* name) {
    // Read before the record is opened as new, then put back into the fresh image below.
    u16 sequence = NextSequence(record);
    // The parent is opened only for its sequence number, which the file's reference to it needs.
    NTFS_FRS* dir = nullptr;
    int r = OpenFrs(parent, FRS_MODE_IN_USE, &dir);
    u16 parentSequence = dir ? dir->Sequence() : 0;
    CloseFrs(&dir);
    if (r) return r;
    NTFS_FRS* frs = nullptr;
    if ((r = OpenFrs(record, FRS_MODE_NEW_USED, &frs))) return r;
    r = frs->InitUsedFrs(ntfsStrLen16(name), name, 0, 0, 3);
    kxPutLe16(frs->Image() + FRS_SEQUENCE, sequence);
    NTFS_ATTRIBUTE* data = nullptr;
    if (!r) r = frs->OpenAttribute(FORM_RESIDENT, AT_DATA, 0, nullptr, -1, 1, &data);
    if (!r) r = frs->CloseAttribute(&data);
    NTFS_ATTRIBUTE* si = nullptr;
    if (!r) r = frs->OpenAttribute(FORM_RESIDENT, AT_STANDARD_INFORMATION, 0, nullptr, -1, 0, &si);
    if (!r) kxPutLe32(si->GetResidentAttrData(nullptr) + SI_ATTRIBUTES, attributes);
    if (si) frs->CloseAttribute(&si);
    NTFS_ATTRIBUTE* fn = nullptr;
    if (!r) {
        r = frs->OpenAttribute(FORM_EITHER, AT_FILE_NAME, -1, nullptr, -1, 0, &fn);
        if (r == NTFS_ATTR_MISSING) r = NTFS_NO_FILE_NAME;
    }
    if (!r && fn->IsNonResident()) r = NTFS_MUST_BE_RESIDENT;
    if (!r) {
        u8* v = fn->GetResidentAttrData(nullptr);
        fn->Header()[AH_INDEXED] |= 1;
        // Record number in the low 48 bits, sequence above: parent 5 with sequence 5 gives
        // 0x0005000000000005.
        ntfsPutLe64(v + FN_PARENT, u64{parent} | (u64{parentSequence} << 48));
        kxPutLe32(v + FN_ATTRIBUTES, attributes);
    }
    if (fn) frs->CloseAttribute(&fn);
    if (!r) r = frs->Write();
    int c = CloseFrs(&frs);
    return r ? r : c;
}

int NTFS_VOLUME::NtfsCreateFile(const char* path, u32 attributes, u32* record, u32* parent) {
    // The lookup must end in "not found"; the parent it leaves is used below as the directory's
    // record.
    int r = FindFile(path, record, parent);
    if (r == KX_OK) {
        dprintf("NTFS_VOLUME::NtfsCreateFile->ERROR: kxRet=%i, File Entry FRS# %lu, Index FRS# %lu\n",
                NTFS_FILE_EXISTS, static_cast<unsigned long>(*record), static_cast<unsigned long>(*parent));
        return NTFS_FILE_EXISTS;
    }
    if (r != NTFS_FILE_NOT_FOUND) return r;
    r = KX_OK;
    std::size_t n = std::strlen(path);
    std::vector<char16_t> p(n + 1, 0);
    cpcvt(CP_KX_UCS2, p.data(), CP_KX_ANSI, path, static_cast<u32>(2 * (n + 1)));
    p[n] = 0;
    if (!ValidPathAndFile(p.data())) return NTFS_PATH_INVALID;
    // A lock the caller already holds is accepted and left in place at the end.
    int lock = Lock();
    bool lockedHere = lock == KX_OK;
    if (lock && lock != KX_ERR_ALREADY_LOCKED) return lock;
    char16_t* dirPart = p[0] == u'\\' ? p.data() + 1 : p.data();
    char16_t* name = nullptr;
    u32 dirRecord = FRS_ROOT;
    // For "a\b.txt" this leaves "a" in dirPart and "b.txt" in name; without a separator the file
    // goes into the root.
    if (ParseLastItem(dirPart, u'\\', &name) == NTFS_NO_SEPARATOR) {
        name = dirPart;
    } else if (!CheckPathExists(dirPart)) {
        r = NTFS_PATH_NOT_FOUND;
    } else {
        dirRecord = *parent;
    }
    u32 number = 0;
    // The allocation is written out before the record is built, and the index entry comes last, so
    // the directory does not name a record that is still unfinished.
    if (!r) r = AllocateFrs(&number);
    if (!r) r = WriteVolumeBitmap();
    if (!r) r = WriteMftBitmap();
    if (!r) r = mftFrs->Write();
    if (!r) r = WriteMftMirror();
    if (!r) {
        r = CreateFileFrs(number, dirRecord, attributes, name);
        // The result of the delete is ignored so that r keeps the error that caused it.
        if (r) DeleteFrs(number);
        else if ((r = AddFrsToIndex(number, dirRecord))) DeleteFrs(number);
    }
    if (!r) {
        *record = number;
        *parent = dirRecord;
    }
    if (lockedHere) Unlock(0);
    // A missing directory keeps its own code; later failures become 302.
    if (r && r != NTFS_PATH_NOT_FOUND && (r < NTFS_FILE_EXISTS || r > 330)) r = NTFS_CREATE_FAILED;
    // The early returns above bypass this mapping, so codes from FindFile and Lock reach the
    // caller unchanged.
    return r;
}
