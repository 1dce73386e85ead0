// The table of open file records: every record is shared through it.
#include <new>

#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_volume.h"

// Shares one object per record number among all who open it. OpenFrs returns a listed record with
// its count raised, or builds a new one; each successful open needs one CloseFrs, and the last one
// tears the record down and deletes it. Holders of the same record therefore see each other's
// changes.
int NTFS_VOLUME::RegisterFrs(NTFS_FRS* frs) {
    for (NTFS_FRS*& slot : openRecords)
        if (!slot) {
            slot = frs;
            return KX_OK;
        }
    return NTFS_NO_SLOT;
}

void NTFS_VOLUME::UnregisterFrs(NTFS_FRS* frs) {
    for (NTFS_FRS*& slot : openRecords)
        if (slot == frs) slot = nullptr;
}

// The mode counts only when the record is not open yet; a listed record is returned as it was
// first opened.
int NTFS_VOLUME::OpenFrs(u32 number, u32 mode, NTFS_FRS** out) {
    *out = nullptr;
    if (!(state & NV_INIT)) return NTFS_NOT_INIT;
    for (NTFS_FRS* f : openRecords)
        if (f && f->number == number && f->signature == FRS_SIGNATURE) {
            ++f->refCount;
            *out = f;
            return KX_OK;
        }
    NTFS_FRS* frs = new (std::nothrow) NTFS_FRS;
    if (!frs) return KX_ERR_NO_MEMORY;
    if (int r = frs->Init(this, number, mode)) {
        delete frs;
        return r;
    }
    frs->refCount = 1;
    *out = frs;
    return KX_OK;
}

int NTFS_VOLUME::OpenFrsDup(NTFS_FRS* frs, NTFS_FRS** out) {
    // Whatever the caller's pointer held is closed first, so it must be null or an open record.
    CloseFrs(out);
    if (!frs || frs->signature != FRS_SIGNATURE) return NTFS_BAD_POINTER;
    ++frs->refCount;
    *out = frs;
    return KX_OK;
}

int NTFS_VOLUME::OpenFrsAndAttribute(u32 number, u32 type, int nameLength, const void* name, NTFS_FRS** frs,
                                     NTFS_ATTRIBUTE** attr) {
    *attr = nullptr;
    int r = OpenFrs(number, FRS_MODE_IN_USE, frs);
    if (r) return r;
    r = (*frs)->OpenAttribute(FORM_EITHER, type, nameLength, name, -1, 0, attr);
    // A failure leaves both results null, so the caller has nothing to close.
    if (r) CloseFrs(frs);
    return r;
}

int NTFS_VOLUME::CloseFrs(NTFS_FRS** frs) {
    if (!frs || !*frs) return KX_OK;
    NTFS_FRS* f = *frs;
    *frs = nullptr;
    bool listed = false;
    // The pointer is looked up before it is dereferenced, so a record already deleted and no
    // longer listed is refused without touching its memory.
    for (NTFS_FRS* s : openRecords) listed = listed || s == f;
    if (!listed || f->signature != FRS_SIGNATURE || f->refCount == 0) return KX_ERR_BAD_ARGUMENT;
    if (--f->refCount) return KX_OK;
    int r = f->UnInit();
    delete f;
    return r;
}

int NTFS_VOLUME::CloseFrsAndAttribute(NTFS_FRS** frs, NTFS_ATTRIBUTE** attr) {
    int r = *frs ? (*frs)->CloseAttribute(attr) : KX_OK;
    int c = CloseFrs(frs);
    return r ? r : c;
}
