// A file record's name as text, read through the volume a check holds on
// the partition, or through one of its own.
#include <memory>

#include "core/codepage.h"
#include "core/kxle.h"
#include "core/kxmem.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_estimate.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"

namespace {

constexpr u32 kNameBytes = 256;

}  // namespace

int ntfsGetFileName(partition_info_tag* pi, u32 record, char** name) {
    if (!pi || !name || pi->fsKind != FS_NTFS) return KX_ERR_BAD_ARGUMENT;
    *name = nullptr;
    NTFS_VOLUME* vol = dynamic_cast<NTFS_VOLUME*>(pi->volume);
    std::unique_ptr<NTFS_VOLUME> own;
    if (!vol) {
        own.reset(new NTFS_VOLUME(pi));
        if (!own) return KX_ERR_NO_MEMORY;
        if (int r = own->Init(0, 0, 0)) return r;
        vol = own.get();
    }
    NTFS_FRS* frs = nullptr;
    NTFS_ATTRIBUTE* attr = nullptr;
    int r = vol->OpenFrsAndAttribute(record, AT_FILE_NAME, 0, nullptr, &frs, &attr);
    if (r) return r;
    u32 length = 0;
    const u8* value = attr->IsNonResident() ? nullptr : attr->GetResidentAttrData(&length);
    if (!value) r = NTFS_MUST_BE_RESIDENT;
    else if (length < FN_NAME) r = NTFS_ATTR_DATA_NO_FIT;
    if (r == KX_OK) {
        // The name as far as the value holds it, and never more than 255 characters.
        u32 chars = value[FN_NAME_LENGTH];
        if (FN_NAME + 2 * chars > length) chars = (length - FN_NAME) / 2;
        char16_t wide[kNameBytes] = {};
        for (u32 i = 0; i < chars && i < kNameBytes - 1; ++i) wide[i] = kxGetLe16(value + FN_NAME + 2 * i);
        char* text = nullptr;
        r = static_cast<int>(kxGetMemory(kNameBytes, &text));
        if (r == KX_OK) {
            // The last byte stays the terminator whatever the conversion writes.
            if (cpcvt(CP_KX_ANSI, text, CP_KX_UCS2, wide, kNameBytes - 1)) {
                text[kNameBytes - 1] = '\0';
                *name = text;
            } else {
                kxFreeMemory(&text);
            }
        }
    }
    int c = vol->CloseFrsAndAttribute(&frs, &attr);
    return r ? r : c;
}
