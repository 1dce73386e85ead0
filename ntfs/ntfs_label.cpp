// The volume label: record 3's $VOLUME_NAME, copied to the mirror too.
#include <cstring>
#include <new>

#include "core/kxle.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"

namespace {

// $AttrDef of NT 4.0 holds $VOLUME_NAME to 256 bytes.
constexpr u32 kMaxLabelBytes = 256;

}  // namespace

// The caller's array needs room for 256 units: the value is cut to 510 bytes, which makes 255
// characters and the closing zero.
int ntfsGetVolLabel(partition_info_tag* pi, char16_t* label) {
    NTFS_VOLUME* vol = new NTFS_VOLUME(pi);
    if (!vol) return KX_ERR_NO_MEMORY;
    int r = vol->Init(1, 0, 0);
    NTFS_FRS* frs = nullptr;
    NTFS_ATTRIBUTE* name = nullptr;
    if (!r) r = vol->OpenFrsAndAttribute(FRS_VOLUME, AT_VOLUME_NAME, 0, nullptr, &frs, &name);
    if (!r) {
        // An odd last byte is dropped, as a character takes two.
        u64 size = name->GetDataSize() & ~u64{1};
        if (size > 510) size = 510;
        u8 bytes[512] = {};
        r = name->ReadData(0, bytes, static_cast<u32>(size));
        if (!r) {
            for (u32 i = 0; i < size / 2; ++i) label[i] = kxGetLe16(bytes + 2 * i);
            label[size / 2] = 0;
        }
    }
    if (vol->state & NV_INIT) vol->CloseFrsAndAttribute(&frs, &name);
    delete vol;
    return r;
}

// A null label counts as empty. Longer ones are cut without an error: 300 characters become 128,
// the 256 bytes allowed.
int ntfsSetVolLabel(partition_info_tag* pi, const char16_t* label) {
    NTFS_VOLUME* vol = new NTFS_VOLUME(pi);
    if (!vol) return KX_ERR_NO_MEMORY;
    int r = vol->Init(1, 0, 1);
    u32 units = label ? ntfsStrLen16(label) : 0;
    if (2 * units > kMaxLabelBytes) units = kMaxLabelBytes / 2;
    u8 bytes[kMaxLabelBytes] = {};
    for (u32 i = 0; i < units; ++i) kxPutLe16(bytes + 2 * i, label[i]);
    NTFS_FRS* frs = nullptr;
    NTFS_ATTRIBUTE* name = nullptr;
    if (!r) r = vol->OpenFrsAndAttribute(FRS_VOLUME, AT_VOLUME_NAME, 0, nullptr, &frs, &name);
    // The whole old value is replaced, so a shorter label leaves nothing of the old one behind.
    if (!r) r = name->ChangeResidentValue(static_cast<u32>(name->GetDataSize()), 2 * units, bytes);
    if (!r) r = frs->Write();
    if (!r) {
        // The mirror holds records 0 to 3.
        u8* rec = new (std::nothrow) u8[vol->frsSize];
        NTFS_FRS* mirror = nullptr;
        NTFS_ATTRIBUTE* data = nullptr;
        // Record 3 is read back after frs->Write, so the mirror gets the record with the new
        // label. With 1024-byte records it lies at offset 3072 in both files.
        r = rec ? vol->mftData->ReadData(3ull * vol->frsSize, rec, vol->frsSize) : KX_ERR_NO_MEMORY;
        if (!r) r = vol->OpenFrsAndAttribute(FRS_MFTMIRR, AT_DATA, 0, nullptr, &mirror, &data);
        if (!r) r = data->WriteData(3ull * vol->frsSize, rec, vol->frsSize);
        int c = vol->CloseFrsAndAttribute(&mirror, &data);
        if (!r) r = c;
        delete[] rec;
    }
    // The records are closed before the volume object they belong to is deleted, and an earlier
    // error wins over one from closing.
    if (vol->state & NV_INIT) {
        int c = vol->CloseFrsAndAttribute(&frs, &name);
        if (!r) r = c;
    }
    delete vol;
    return r;
}
