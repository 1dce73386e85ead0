// Extents released after the base record stopped naming them: taken out of
// their extension records, and a record left empty freed.
#include <vector>

#include "core/kxle.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"
#include "ntfs_image.h"

void NTFS_FRS::DeferRelease(const u8* entry) {
    released.emplace_back(entry, entry + kxGetLe16(entry + AL_LENGTH));
}

int NTFS_FRS::ReleaseDeferred() {
    std::vector<std::vector<u8>> pending;
    pending.swap(released);
    std::vector<u8> img(imageSize);
    bool freed = false;
    for (const std::vector<u8>& entry : pending) {
        u32 record = static_cast<u32>(ntfsGetLe64(entry.data() + AL_SEGMENT));
        // A record already gone, or handed to another file, is left alone.
        if (volume->ReadFrs(record, img.data(), 1) != KX_OK) continue;
        u64 base = ntfsGetLe64(img.data() + FRS_BASE);
        if (static_cast<u32>(base) != number || static_cast<u16>(base >> 48) != Sequence()) continue;
        u8* h = nullptr;
        if (FindExtAttrHdr(img.data(), entry.data(), &h) != KX_OK) continue;
        ntfsimage::Remove(img.data(), h);
        int r;
        if (ntfsimage::AttributeCount(img.data(), imageSize)) {
            r = volume->WriteFrs(this, record, img.data());
        } else {
            r = volume->FreeExtensionFrs(record, img.data());
            freed = true;
        }
        if (r) return r;
    }
    return freed ? volume->WriteMftBitmap() : KX_OK;
}
