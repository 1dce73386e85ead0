// Writing the in-memory bitmaps back, and refreshing the MFT mirror.
#include <new>

#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"

// Copies the volume bitmap, the MFT bitmap and the first four file records from their working
// place to the attributes that keep them on disk. Each method needs an initialised volume and
// returns the first error it meets. The volume bitmap goes out in whole 64-bit words: 100 clusters
// give 16 bytes.
int NTFS_VOLUME::WriteVolumeBitmap() {
    if (!(state & NV_INIT) || !bitmapData || !volumeBitmap) return NTFS_NOT_INIT;
    u32 bytes = static_cast<u32>((totalClusters + 63) / 64 * 8);
    return bitmapData->WriteData(0, volumeBitmap->GetBits(), bytes);
}

int NTFS_VOLUME::WriteMftBitmap() {
    if (!(state & NV_INIT) || !mftBitmap || !mftBitmapMap) return NTFS_NOT_INIT;
    u32 bytes = GetMftBitmapSize() / 8;
    // EnlargeMft lengthens this attribute along with the map; a map that outgrew it is refused
    // before any byte is written.
    if (mftBitmap->GetDataSize() < bytes) return NTFS_ATTR_DATA_NO_FIT;
    return mftBitmap->WriteData(0, mftBitmapMap->GetBits(), bytes);
}

int NTFS_VOLUME::WriteMftMirror() {
    if (!(state & NV_INIT) || !mftData) return NTFS_NOT_INIT;
    u32 length = 4 * frsSize;
    u8* buffer = new (std::nothrow) u8[length];
    if (!buffer) return KX_ERR_NO_MEMORY;
    int r = mftData->ReadData(0, buffer, length);
    if (r == KX_OK) {
        NTFS_FRS* mirror = nullptr;
        NTFS_ATTRIBUTE* data = nullptr;
        r = OpenFrsAndAttribute(FRS_MFTMIRR, AT_DATA, 0, nullptr, &mirror, &data);
        if (r == KX_OK) r = data->WriteData(0, buffer, length);
        int c = CloseFrsAndAttribute(&mirror, &data);
        if (!r) r = c;
    }
    delete[] buffer;
    return r;
}
