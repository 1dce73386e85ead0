// The attribute list: loaded bounded, walked entry by entry, searched by
// type, name, instance and VCN.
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

// An entry holds its fixed part and its name, and steps by a multiple of 8.
bool EntryFits(const u8* e, const u8* end) {
    if (end - e < AL_NAME) return false;
    u32 length = kxGetLe16(e + AL_LENGTH);
    // A length of zero would stop the walk from advancing; the minimum rules that out.
    if (length < AL_NAME || length % 8 || length > static_cast<u32>(end - e)) return false;
    // For a $I30 entry the name starts at 26 and takes 8 bytes, ending at 34 within a length of
    // 40.
    return e[AL_NAME_OFFSET] + 2u * e[AL_NAME_LENGTH] <= length;
}

}  // namespace

// A resident list is used in place, so listValue points into the image and is not freed. A
// non-resident one is read into a heap buffer, which NF_LIST_OWNED marks as this object's.
// NF_LIST_LOADED is not set here, though the walking methods demand it.
int NTFS_FRS::GetAttributeList() {
    if (!listHeader) return NTFS_ATTR_LIST_LENGTH;
    u8* h = listHeader;
    if (h[AH_NONRESIDENT]) {
        u64 size = ntfsGetLe64(h + AH_DATA_SIZE);
        // Checked on the 64-bit size, before it is narrowed and memory is allocated for it.
        if (size > NTFS_MAX_ATTR_LIST || size > ntfsGetLe64(h + AH_ALLOCATED)) return NTFS_ATTR_LIST_LENGTH;
        listLength = static_cast<u32>(size);
        // An empty list succeeds with a null value; GetFirstAttrListEntry then returns
        // NTFS_ATTR_LIST_LENGTH.
        if (!listLength) {
            listValue = nullptr;
            return KX_OK;
        }
        u8* buffer = new (std::nothrow) u8[listLength];
        if (!buffer) return KX_ERR_NO_MEMORY;
        // The list's own runs are in its header; it is read before the list is known.
        NTFS_ATTRIBUTE* a = new (std::nothrow) NTFS_ATTRIBUTE;
        int r = a ? a->Init(this, FORM_NONRESIDENT, AT_ATTRIBUTE_LIST, -1, nullptr, -1, 0) : KX_ERR_NO_MEMORY;
        if (r == KX_OK) r = a->ReadData(0, buffer, listLength);
        if (a) {
            a->UnInit();
            delete a;
        }
        if (r) {
            delete[] buffer;
            listLength = 0;
            return r;
        }
        listValue = buffer;
        flags |= NF_LIST_OWNED;
        return KX_OK;
    }
    u32 offset = kxGetLe16(h + AH_VALUE_OFFSET);
    u32 length = kxGetLe32(h + AH_VALUE_LENGTH);
    u32 at = static_cast<u32>(h - image);
    // The sum is 64-bit, so a huge length can't wrap round and pass.
    if (!offset || offset >= imageSize || u64{at} + offset + length > imageSize) return NTFS_BAD_ATTR_POS;
    listValue = h + offset;
    listLength = length;
    return KX_OK;
}

int NTFS_FRS::GetFirstAttrListEntry(u8** out) {
    if (!(flags & NF_LIST_LOADED) || !listValue) return NTFS_ATTR_LIST_LENGTH;
    if (!EntryFits(listValue, listValue + listLength)) return NTFS_BAD_ATTR_POS;
    *out = listValue;
    return KX_OK;
}

// NTFS_ATTR_MISSING is the ordinary end of the walk, while NTFS_BAD_ATTR_POS means a malformed
// entry. On either, the caller's pointer stays where it was.
int NTFS_FRS::GetNextAttrListEntry(u8** inout) {
    if (!(flags & NF_LIST_LOADED) || !listValue) return NTFS_ATTR_MISSING;
    u8* e = *inout;
    u8* end = listValue + listLength;
    if (e < listValue || !EntryFits(e, end)) return NTFS_BAD_ATTR_POS;
    u8* next = e + kxGetLe16(e + AL_LENGTH);
    if (next >= end) return NTFS_ATTR_MISSING;
    if (!EntryFits(next, end)) return NTFS_BAD_ATTR_POS;
    *inout = next;
    return KX_OK;
}

// A negative nameLength or instance matches any. Among the matches it takes the extent with the
// highest lowest VCN not above vcn: with extents starting at 0, 100 and 200, VCN 150 finds the one
// at 100.
int NTFS_FRS::FindAttrListEntry(u32 type, int nameLength, const void* name, int instance, u64 vcn, u8** out) {
    *out = nullptr;
    u8* e = nullptr;
    int r = GetFirstAttrListEntry(&e);
    // Any failure on the first entry counts as not found, even a malformed one; a malformed later
    // entry is returned as an error below.
    if (r) return NTFS_ATTR_MISSING;
    u8* best = nullptr;
    for (; r == KX_OK; r = GetNextAttrListEntry(&e)) {
        if (kxGetLe32(e + AL_TYPE) != type) continue;
        if (nameLength >= 0 && (e[AL_NAME_LENGTH] != nameLength ||
                                ntfsCstrcmp(e[AL_NAME_LENGTH], e + e[AL_NAME_OFFSET], static_cast<u32>(nameLength),
                                            name) != 0))
            continue;
        if (instance >= 0 && kxGetLe16(e + AL_INSTANCE) != instance) continue;
        u64 low = ntfsGetLe64(e + AL_LOWEST_VCN);
        // With equal lowest VCNs the later entry wins.
        if (low <= vcn && (!best || low >= ntfsGetLe64(best + AL_LOWEST_VCN))) best = e;
    }
    // The whole list must be walked to its end before a match counts.
    if (r != NTFS_ATTR_MISSING) return r;
    if (!best) return NTFS_ATTR_MISSING;
    *out = best;
    return KX_OK;
}

// Finds in img, the image of an extension record, the header that a list entry names. img needn't
// be this object's own image, and header is set only on success.
int NTFS_FRS::FindExtAttrHdr(u8* img, const u8* entry, u8** header) {
    u32 type = kxGetLe32(entry + AL_TYPE);
    u32 nameLength = entry[AL_NAME_LENGTH];
    u16 instance = kxGetLe16(entry + AL_INSTANCE);
    u64 low = ntfsGetLe64(entry + AL_LOWEST_VCN);
    u32 at = kxGetLe16(img + FRS_FIRST_ATTR);
    u32 inUse = kxGetLe32(img + FRS_BYTES_IN_USE);
    while (at + AH_RESIDENT_SIZE <= inUse && kxGetLe32(img + at) != ATTR_END) {
        u8* h = img + at;
        u32 length = kxGetLe32(h + AH_LENGTH);
        // A record too short or running past the bytes in use ends the search, which then reports
        // a mismatch.
        if (length < AH_RESIDENT_SIZE || at + length > inUse) break;
        // A resident header has no lowest VCN, so that field is compared for non-resident ones
        // only.
        if (kxGetLe32(h) == type && ntfsAttrNameLength(h) == nameLength &&
            ntfsCstrcmp(nameLength, ntfsAttrName(h), nameLength, entry + entry[AL_NAME_OFFSET]) == 0 &&
            kxGetLe16(h + AH_INSTANCE) == instance && (!h[AH_NONRESIDENT] || ntfsGetLe64(h + AH_LOWEST_VCN) == low)) {
            *header = h;
            return KX_OK;
        }
        at += length;
    }
    return NTFS_EXT_MISMATCH;
}
