// Record numbers for extension records: $MFT's own from the reserved
// records 15 to 11, the sequence number a reused record takes, and a
// record given back when its last extent left it.
#include <vector>

#include "core/kxle.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"

namespace {

constexpr u32 kFirstReserved = 11, kLastReserved = 15, kMaxMftExtents = 20;

}  // namespace

int NTFS_VOLUME::Allocate15(NTFS_FRS* mft, NTFS_ATTRIBUTE* data, u32* record) {
    if (!(state & NV_INIT)) return NTFS_NOT_INIT;
    if (!mft || !(mft->flags & NF_LIST_LOADED)) return NTFS_ATTR_LIST_LENGTH;
    (void)data;
    std::vector<u32> used;
    u8* e = nullptr;
    int r = mft->GetFirstAttrListEntry(&e);
    for (; r == KX_OK; r = mft->GetNextAttrListEntry(&e)) {
        if (kxGetLe32(e + AL_TYPE) != AT_DATA || e[AL_NAME_LENGTH] != 0) continue;
        if (used.size() == kMaxMftExtents) return NTFS_NO_SLOT;
        used.push_back(static_cast<u32>(ntfsGetLe64(e + AL_SEGMENT)));
    }
    if (r != NTFS_ATTR_MISSING) return r;
    for (u32 n = kLastReserved; n >= kFirstReserved; --n) {
        bool taken = false;
        for (u32 u : used) taken = taken || u == n;
        if (!taken) {
            *record = n;
            return KX_OK;
        }
    }
    return NTFS_NO_SLOT;
}

u16 NTFS_VOLUME::NextSequence(u32 record) {
    if (record >= kFirstReserved && record <= kLastReserved) return static_cast<u16>(record);
    // A reused record gets the next number, so old references to it fail.
    std::vector<u8> old(frsSize);
    if (ReadFrs(record, old.data(), 0) != KX_OK || kxGetLe32(old.data()) != FRS_MAGIC) return 1;
    u16 sequence = static_cast<u16>(kxGetLe16(old.data() + FRS_SEQUENCE) + 1);
    return sequence ? sequence : 1;
}

int NTFS_VOLUME::FreeExtensionFrs(u32 record, u8* img) {
    // A reserved record goes back to what the format made of it; any other
    // becomes an empty record not in use that keeps its sequence number.
    bool reserved = record >= kFirstReserved && record <= kLastReserved;
    u16 sequence = reserved ? static_cast<u16>(record) : kxGetLe16(img + FRS_SEQUENCE);
    NTFS_FRS* frs = nullptr;
    NTFS_ATTRIBUTE* data = nullptr;
    int r = OpenFrs(record, reserved ? FRS_MODE_NEW_USED : FRS_MODE_NEW, &frs);
    if (!r && reserved) r = frs->OpenAttribute(FORM_RESIDENT, AT_DATA, 0, nullptr, -1, 1, &data);
    if (!r && reserved) r = frs->CloseAttribute(&data);
    if (!r) {
        kxPutLe16(frs->Image() + FRS_SEQUENCE, sequence);
        r = frs->Write();
    }
    int c = CloseFrs(&frs);
    if (!r) r = c;
    if (!r && !reserved) r = DeallocateFrs(record);
    return r;
}
