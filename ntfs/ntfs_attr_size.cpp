// Sizes and resident values, kept in step with the record's $FILE_NAME and
// the root directory's entry for it.
#include <cstring>

#include "core/kxle.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_index.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"

// Reads and changes the sizes and resident bytes of an attribute directly in its header. For a
// resident attribute the value length stands for all three sizes, while a non-resident header has
// separate fields. A size change on the unnamed $DATA is copied into the record's $FILE_NAME and,
// on request, into the root directory's index entry. Changing a resident value's length also
// shifts the attributes behind it, so the record tells its open attributes where their headers
// went.
u64 NTFS_ATTRIBUTE::GetDataSize() const {
    if (!(flags & NA_OPEN) && !header) return NTFS_SIZE_DEFAULT;
    return header[AH_NONRESIDENT] ? ntfsGetLe64(header + AH_DATA_SIZE) : kxGetLe32(header + AH_VALUE_LENGTH);
}

u64 NTFS_ATTRIBUTE::GetAllocatedLength() const {
    if (!(flags & NA_OPEN) && !header) return NTFS_SIZE_DEFAULT;
    return header[AH_NONRESIDENT] ? ntfsGetLe64(header + AH_ALLOCATED) : kxGetLe32(header + AH_VALUE_LENGTH);
}

u64 NTFS_ATTRIBUTE::GetInitializedSize() const {
    if (!header) return NTFS_SIZE_DEFAULT;
    return header[AH_NONRESIDENT] ? ntfsGetLe64(header + AH_INITIALIZED) : kxGetLe32(header + AH_VALUE_LENGTH);
}

// Returns a pointer into the record image, not a copy, so it goes stale once the attributes in
// that record move. Null means there is no header or the attribute is non-resident.
u8* NTFS_ATTRIBUTE::GetResidentAttrData(u32* length) {
    if (!header || header[AH_NONRESIDENT]) return nullptr;
    if (length) *length = kxGetLe32(header + AH_VALUE_LENGTH);
    return header + kxGetLe16(header + AH_VALUE_OFFSET);
}

// Only writes size fields: clusters are added by AddClusts, and resident bytes are moved by
// ChangeResidentValue.
int NTFS_ATTRIBUTE::SetAttributeSize(u64 dataSize, u64 allocated, u64 initialized, int force, int updateDirectory) {
    if (!(flags & NA_OPEN)) return NTFS_NOT_INIT;
    NTFS_VOLUME* vol = Vol();
    if (header[AH_NONRESIDENT]) {
        ntfsPutLe64(header + AH_DATA_SIZE, dataSize);
        // The top bit marks a size left to be derived: the allocated size then comes from the data
        // size through RoundClust, and the initialized size becomes the data size.
        if (allocated & (u64{1} << 63)) allocated = vol->RoundClust(dataSize);
        // Without force the allocated size can only grow, so a smaller data size does not disown
        // clusters that the runs still hold.
        if (force || allocated > ntfsGetLe64(header + AH_ALLOCATED)) ntfsPutLe64(header + AH_ALLOCATED, allocated);
        if (initialized & (u64{1} << 63)) initialized = dataSize;
        ntfsPutLe64(header + AH_INITIALIZED, initialized);
    } else {
        kxPutLe32(header + AH_VALUE_LENGTH, static_cast<u32>(dataSize));
    }
    SetAttrHdrDirty();
    // Only the unnamed $DATA is the file's main stream; named streams do not count in the sizes
    // that $FILE_NAME shows.
    if (Type() == AT_DATA && ntfsAttrNameLength(header) == 0) return UpdateFileName(updateDirectory);
    return KX_OK;
}

// Works from the header, so the new sizes must already be there. Only the first resident
// $FILE_NAME in this record is updated, and a record without one is no error.
int NTFS_ATTRIBUTE::UpdateFileName(int updateDirectory) {
    u8* h = nullptr;
    int r = frs->GetFirstAttr(&h);
    for (; r == KX_OK && kxGetLe32(h) != ATTR_END; r = frs->GetNextAttr(&h))
        if (kxGetLe32(h) == AT_FILE_NAME && !h[AH_NONRESIDENT]) break;
    if (r || kxGetLe32(h) == ATTR_END) return KX_OK;
    u8* fn = h + kxGetLe16(h + AH_VALUE_OFFSET);
    // A value that ends before the name field does not hold the size fields in full, so it is left
    // untouched.
    if (kxGetLe32(h + AH_VALUE_LENGTH) < FN_NAME) return KX_OK;
    ntfsPutLe64(fn + FN_ALLOCATED, GetAllocatedLength());
    ntfsPutLe64(fn + FN_DATA_SIZE, GetDataSize());
    frs->MarkChanged();
    // Only entries in the root directory are maintained; for a file with another parent the change
    // ends with its own $FILE_NAME.
    if (!updateDirectory || static_cast<u32>(ntfsGetLe64(fn + FN_PARENT)) != FRS_ROOT) return KX_OK;
    NTFS_VOLUME* vol = Vol();
    NTFS_FRS* root = nullptr;
    NTFS_INDEX* index = nullptr;
    r = vol->OpenFrs(FRS_ROOT, FRS_MODE_IN_USE, &root);
    if (r == KX_OK) r = root->OpenIndex(INDEX_MODE_OPEN, &index);
    u8* entry = nullptr;
    if (r == KX_OK) r = index->FindEntry(fn[FN_NAME_LENGTH], fn + FN_NAME, &entry);
    if (r == KX_OK && entry) {
        u8* key = entry + IE_KEY;
        ntfsPutLe64(key + FN_ALLOCATED, GetAllocatedLength());
        ntfsPutLe64(key + FN_DATA_SIZE, GetDataSize());
        // The entry lies either in an index buffer, which is written by itself, or in the root
        // record, which must then be written as a whole.
        r = index->InBuffer(entry) ? index->WriteBuffer() : root->Write();
    }
    int c = root ? root->CloseIndex(&index) : KX_OK;
    // Index and record are both closed whatever happened before, and the earliest error is the one
    // returned.
    if (!r) r = c;
    c = vol->CloseFrs(&root);
    return r ? r : c;
}

// oldLength must match the current value, as the distance to move is derived from it. The new
// value must not lie in this record's image, whose bytes are moved and cleared before the copy.
int NTFS_ATTRIBUTE::ChangeResidentValue(u32 oldLength, u32 newLength, const void* value) {
    if (!(flags & NA_OPEN) || header[AH_NONRESIDENT]) return NTFS_MUST_BE_RESIDENT;
    u8* img = headerImage;
    u32 imageSize = Vol()->frsSize;
    u32 inUse = kxGetLe32(img + FRS_BYTES_IN_USE);
    u8* v = header + kxGetLe16(header + AH_VALUE_OFFSET);
    // Values take up multiples of 8 bytes, so only the rounded lengths count: 5 to 8 moves
    // nothing, while 5 to 12 goes from 8 to 16 and shifts the tail by 8.
    s32 delta = static_cast<s32>(ntfsRound8(newLength)) - static_cast<s32>(ntfsRound8(oldLength));
    if (delta) {
        if (delta > 0 && inUse + static_cast<u32>(delta) > kxGetLe32(img + FRS_BYTES_ALLOCATED))
            return NTFS_ATTR_DATA_NO_FIT;
        u8* tail = header + kxGetLe32(header + AH_LENGTH);
        u8* end = img + inUse;
        // The tail holds the attributes behind this one and the end marker. memmove is needed
        // because the old and new places can overlap.
        std::memmove(tail + delta, tail, static_cast<std::size_t>(end - tail));
        if (delta < 0) std::memset(end + delta, 0, static_cast<std::size_t>(-delta));
        kxPutLe32(header + AH_LENGTH, static_cast<u32>(static_cast<s32>(kxGetLe32(header + AH_LENGTH)) + delta));
        kxPutLe32(img + FRS_BYTES_IN_USE, static_cast<u32>(static_cast<s32>(inUse) + delta));
        // Open attributes are registered for the record's own image; an extension image held by
        // this object has no part in those pointers.
        if (img == frs->Image()) frs->UpdateAttributes(tail, delta);
    }
    (void)imageSize;
    // The rounded length is cleared first, so the padding holds no old bytes and a null value
    // gives zeros.
    std::memset(v, 0, ntfsRound8(newLength));
    if (newLength && value) std::memcpy(v, value, newLength);
    kxPutLe32(header + AH_VALUE_LENGTH, newLength);
    SetAttrHdrDirty();
    return KX_OK;
}
