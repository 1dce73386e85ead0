// Building records: fresh headers, attribute insertion in type and name
// order, the standard attributes of a new file and of the system records.
#include <cstring>
#include <vector>

#include "core/kxle.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"

namespace {

// One row for each of the first sixteen records; InitSystemFrs uses the record number as the
// index, so the order of the rows is fixed.
struct SysFile {
    const char16_t* name;
    u32 initialSize;  // bytes; records for 0 and 1
    // Picks the branch in AddSecurityDescriptorAttr: 1 and 2 give two entries with different
    // masks, 3 gives one entry for everyone.
    u8 securityKind;
};

// A null name makes a record without a file name attribute. The zero size of $Bitmap is a
// placeholder that InitSystemFrs replaces from the cluster count.
constexpr SysFile kSysFiles[16] = {
    {u"$MFT", 16, 1},     {u"$MFTMirr", 4, 1},     {u"$LogFile", 1048576, 1}, {u"$Volume", 0, 2},
    {u"$AttrDef", 36000, 1}, {u".", 0, 3},        {u"$Bitmap", 0, 1},        {u"$Boot", 8192, 1},
    {u"$BadClus", 0, 1},  {u"$Quota", 0, 3},       {u"$UpCase", 131072, 1},   {nullptr, 0, 2},
    {nullptr, 0, 2},      {nullptr, 0, 2},         {nullptr, 0, 2},           {nullptr, 0, 2},
};

// Self-relative descriptors: the SIDs as stored.
constexpr u8 kSidSystem[12] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
constexpr u8 kSidAdmins[16] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0};
constexpr u8 kSidEveryone[12] = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};

// Writes one access entry at p and returns its length, so that the caller can step to the next: 20
// bytes for a 12-byte SID, 24 for a 16-byte one. The caller provides the room.
u32 PutAce(u8* p, u8 aceFlags, u32 mask, const u8* sid, u32 sidLength) {
    p[0] = 0;  // access allowed
    p[1] = aceFlags;
    kxPutLe16(p + 2, static_cast<u16>(8 + sidLength));
    kxPutLe32(p + 4, mask);
    std::memcpy(p + 8, sid, sidLength);
    return 8 + sidLength;
}

}  // namespace

// Wipes the image and leaves a record with no attributes, only the end marker. The next instance
// number stays 0 from the wipe, so the first attribute added gets instance 0.
void NTFS_FRS::InitFrs(u8* img, u16 recordFlags) {
    std::memset(img, 0, imageSize);
    kxPutLe32(img, FRS_MAGIC);
    // One word for the update sequence number and one for each sector: a 1024-byte record with
    // 512-byte sectors needs 3.
    u32 usaWords = imageSize / SECTOR_SIZE + 1;
    kxPutLe16(img + FRS_USA_OFFSET, FRS_USA);
    kxPutLe16(img + FRS_USA_COUNT, static_cast<u16>(usaWords));
    kxPutLe16(img + FRS_SEQUENCE, 1);
    u32 first = ntfsRound8(FRS_USA + 2 * usaWords);
    kxPutLe16(img + FRS_FIRST_ATTR, static_cast<u16>(first));
    kxPutLe32(img + first, ATTR_END);
    // The marker's 8 bytes count as in use. InsertAttr relies on this, since the tail it moves
    // must include the marker.
    kxPutLe32(img + FRS_BYTES_IN_USE, first + 8);
    kxPutLe16(img + FRS_FLAGS, recordFlags);
    kxPutLe32(img + FRS_BYTES_ALLOCATED, imageSize);
}

// Opens a zeroed gap of length bytes at the sorted position and returns it in header. The caller
// must then write the type and length and raise the bytes in use; until that is done the record
// can't be walked correctly.
int NTFS_FRS::InsertAttr(u32 type, u32 nameLength, const void* name, u32 length, u8** header) {
    if (!(flags & NF_INIT) || !(flags & NF_VALID)) return NTFS_NOT_INIT;
    if (BytesInUse() + length > imageSize) return NTFS_ATTR_DATA_NO_FIT;
    u8* h = nullptr;
    int r = GetFirstAttr(&h);
    for (; r == KX_OK; r = GetNextAttr(&h)) {
        u32 t = kxGetLe32(h);
        if (t == ATTR_END || t > type) break;
        // An existing attribute of equal type and name also stops the walk, so a duplicate goes in
        // front of it. With types 0x10, 0x30 and 0x80 present, a new 0x60 stops at 0x80.
        if (t == type && ntfsCstrcmp(ntfsAttrNameLength(h), ntfsAttrName(h), nameLength, name) >= 0) break;
    }
    // Leaving by break keeps r at KX_OK; any other value means that the walk itself failed, and
    // nothing has been moved yet.
    if (r) return r;
    u8* end = image + BytesInUse();
    // The two ranges overlap, hence memmove.
    std::memmove(h + length, h, static_cast<std::size_t>(end - h));
    std::memset(h, 0, length);
    UpdateAttributes(h, static_cast<s32>(length));
    *header = h;
    return KX_OK;
}

// The name follows the header and the value starts at the next multiple of 8 after it. A null
// value with a nonzero length reserves zeroed room, because InsertAttr cleared the gap.
int NTFS_FRS::AddResidentAttr(u32 type, u32 nameLength, const void* name, u32 valueLength, const void* value,
                              u8** header) {
    u32 nameBytes = ntfsRound8(2 * nameLength);
    // With a 24-byte header, a name of 4 units and a value of 5 bytes, this is 24 + 8 + 5 = 37,
    // rounded to 40.
    u32 length = ntfsRound8(AH_RESIDENT_SIZE + nameBytes + valueLength);
    u8* h = nullptr;
    if (int r = InsertAttr(type, nameLength, name, length, &h)) return r;
    kxPutLe32(h + AH_TYPE, type);
    kxPutLe32(h + AH_LENGTH, length);
    h[AH_NAME_LENGTH] = static_cast<u8>(nameLength);
    kxPutLe16(h + AH_NAME_OFFSET, AH_RESIDENT_SIZE);
    u16 instance = kxGetLe16(image + FRS_NEXT_INSTANCE);
    kxPutLe16(h + AH_INSTANCE, instance);
    kxPutLe32(h + AH_VALUE_LENGTH, valueLength);
    kxPutLe16(h + AH_VALUE_OFFSET, static_cast<u16>(AH_RESIDENT_SIZE + nameBytes));
    if (nameLength) std::memcpy(h + AH_RESIDENT_SIZE, name, 2 * nameLength);
    if (valueLength && value) std::memcpy(h + AH_RESIDENT_SIZE + nameBytes, value, valueLength);
    // Attribute list entries and FindExtAttrHdr tell attributes apart by instance, so the counter
    // moves on with each one added.
    kxPutLe16(image + FRS_NEXT_INSTANCE, static_cast<u16>(instance + 1));
    // InsertAttr leaves the count alone, so it grows here, once the header is complete.
    SetBytesInUse(BytesInUse() + length);
    // A record that gains an index root is marked as a directory.
    if (type == AT_INDEX_ROOT) kxPutLe16(image + FRS_FLAGS, kxGetLe16(image + FRS_FLAGS) | FRS_DIRECTORY);
    flags |= NF_CHANGED;
    if (header) *header = h;
    return KX_OK;
}

// Adds a non-resident attribute that has no clusters yet; its sizes and lowest VCN stay zero from
// the cleared gap.
int NTFS_FRS::AddNonresidentAttr(u32 type, u32 nameLength, const void* name, u8** header) {
    // 72 is the 64-byte header plus 8 bytes for the mapping pairs. A name of 4 units gives 80,
    // with the pairs at 72; a name of 3 gives 78, rounded to the same 80.
    u32 length = ntfsRound8(2 * nameLength + 72);
    u8* h = nullptr;
    if (int r = InsertAttr(type, nameLength, name, length, &h)) return r;
    kxPutLe32(h + AH_TYPE, type);
    kxPutLe32(h + AH_LENGTH, length);
    h[AH_NONRESIDENT] = 1;
    h[AH_NAME_LENGTH] = static_cast<u8>(nameLength);
    kxPutLe16(h + AH_NAME_OFFSET, AH_NONRESIDENT_SIZE);
    u16 instance = kxGetLe16(image + FRS_NEXT_INSTANCE);
    kxPutLe16(h + AH_INSTANCE, instance);
    // All ones is -1, one below the lowest VCN of 0, which denotes an empty range.
    ntfsPutLe64(h + AH_HIGHEST_VCN, ~u64{0});
    // The last 8 bytes are still zero, and a zero byte ends the mapping pairs, so the run list
    // reads as empty.
    kxPutLe16(h + AH_PAIRS_OFFSET, static_cast<u16>(length - 8));
    if (nameLength) std::memcpy(h + AH_NONRESIDENT_SIZE, name, 2 * nameLength);
    kxPutLe16(image + FRS_NEXT_INSTANCE, static_cast<u16>(instance + 1));
    SetBytesInUse(BytesInUse() + length);
    flags |= NF_CHANGED;
    if (header) *header = h;
    return KX_OK;
}

int NTFS_FRS::AddStandardInformationAttr(u32 attributes) {
    u8 v[SI_SIZE] = {};
    u64 now = ntfsGetCurrentTime();
    // The clock is read once, so the four times are equal.
    for (int i = 0; i < 4; ++i) ntfsPutLe64(v + 8 * i, now);
    kxPutLe32(v + SI_ATTRIBUTES, attributes);
    return AddResidentAttr(AT_STANDARD_INFORMATION, 0, nullptr, SI_SIZE, v, nullptr);
}

// Builds the value in a buffer sized for the longest name, 255 units or 510 bytes, and refuses
// longer names before any copying. The parent is the root directory whatever the name.
int NTFS_FRS::AddFileNameAttr(u32 nameLength, const char16_t* name, u64 allocated, u64 dataSize, u32 attributes,
                              u8 nameType) {
    u8 v[FN_NAME + 510] = {};
    if (nameLength > 255) return KX_ERR_BAD_ARGUMENT;
    // A file reference keeps the record number in the low 48 bits and the sequence number in the
    // top 16.
    ntfsPutLe64(v + FN_PARENT, u64{FRS_ROOT} | (u64{FRS_ROOT} << 48));
    u64 now = ntfsGetCurrentTime();
    for (int i = 0; i < 4; ++i) ntfsPutLe64(v + FN_CREATION + 8 * i, now);
    ntfsPutLe64(v + FN_ALLOCATED, allocated);
    ntfsPutLe64(v + FN_DATA_SIZE, dataSize);
    kxPutLe32(v + FN_ATTRIBUTES, attributes);
    v[FN_NAME_LENGTH] = static_cast<u8>(nameLength);
    v[FN_NAME_TYPE] = nameType;
    for (u32 i = 0; i < nameLength; ++i) kxPutLe16(v + FN_NAME + 2 * i, name[i]);
    // A name is always indexed in its directory, and says so.
    u8* h = nullptr;
    // Only the used part of the buffer is stored: for $MFT that is 66 + 2 * 4 = 74 bytes.
    int r = AddResidentAttr(AT_FILE_NAME, 0, nullptr, FN_NAME + 2 * nameLength, v, &h);
    if (!r && h) h[AH_INDEXED] |= 1;
    return r;
}

int NTFS_FRS::AddSecurityDescriptorAttr(u32 kind) {
    // Exactly the larger layout: header 20, ACL header 8, entries 20 + 24, owner 16, group 16. A
    // longer SID or a further entry needs a bigger buffer.
    u8 sd[104] = {};
    sd[0] = 1;
    kxPutLe16(sd + 2, 0x8004);
    u8* acl = sd + 20;
    // Counts from the start of the ACL, past its 8-byte header, and ends up as the ACL's size.
    u32 at = 8, count = 0;
    if (kind == 1 || kind == 2) {
        u32 mask = kind == 1 ? 0x120089 : 0x12019F;
        at += PutAce(acl + at, 0, mask, kSidSystem, sizeof kSidSystem);
        at += PutAce(acl + at, 0, mask, kSidAdmins, sizeof kSidAdmins);
        count = 2;
    } else {
        at += PutAce(acl + at, 3, 0x1F01FF, kSidEveryone, sizeof kSidEveryone);
        count = 1;
    }
    acl[0] = 2;
    kxPutLe16(acl + 2, static_cast<u16>(at));
    kxPutLe16(acl + 4, static_cast<u16>(count));
    u32 owner = 20 + at, group = owner + sizeof kSidAdmins;
    std::memcpy(sd + owner, kSidAdmins, sizeof kSidAdmins);
    std::memcpy(sd + group, kSidAdmins, sizeof kSidAdmins);
    kxPutLe32(sd + 4, owner);
    kxPutLe32(sd + 8, group);
    // The ACL sits right behind the 20-byte header. The field at 12 stays zero, so there is no
    // system ACL.
    kxPutLe32(sd + 16, 20);
    return AddResidentAttr(AT_SECURITY_DESCRIPTOR, 0, nullptr, group + sizeof kSidAdmins, sd, nullptr);
}

// InitFrs erases the image, so it comes first, and NF_VALID must be set before the attributes
// because InsertAttr refuses without it. NF_INIT is not set here and must already be. The call
// order decides the instance numbers, not the positions, which InsertAttr sorts.
int NTFS_FRS::InitUsedFrs(u32 nameLength, const char16_t* name, u64 allocated, u64 dataSize, u32 securityKind) {
    InitFrs(image, FRS_IN_USE);
    flags |= NF_VALID | NF_IN_USE;
    constexpr u32 kSystem = FILE_ATTR_HIDDEN | FILE_ATTR_SYSTEM;
    if (int r = AddStandardInformationAttr(kSystem)) return r;
    if (name && nameLength)
        if (int r = AddFileNameAttr(nameLength, name, allocated, dataSize, kSystem, 3)) return r;
    return AddSecurityDescriptorAttr(securityKind);
}

int NTFS_FRS::InitSystemFrs() {
    flags |= NF_VALID;
    if (number > 15) return InitUsedFrs(0, nullptr, 0, 0, 3);
    const SysFile& f = kSysFiles[number];
    u64 size = f.initialSize;
    // The table holds a record count for these two: 16 records of 1024 bytes make 16384.
    if (number == FRS_MFT || number == FRS_MFTMIRR) size *= volume->frsSize;
    // One bit per cluster in whole 8-byte units: 100 clusters give (100 + 63) / 64 = 2 units, 16
    // bytes.
    if (number == FRS_BITMAP) size = (volume->totalClusters + 63) / 64 * 8;
    return InitUsedFrs(ntfsStrLen16(f.name), f.name, volume->RoundClust(size), size, f.securityKind);
}

int NTFS_FRS::RemoveAttrBytes(u8* h) {
    // Must be read before the move, which puts the next record's bytes at h.
    u32 length = kxGetLe32(h + AH_LENGTH);
    u8* end = image + BytesInUse();
    if (h + length > end) return NTFS_BAD_ATTR_POS;
    std::memmove(h, h + length, static_cast<std::size_t>(end - h - length));
    std::memset(end - length, 0, length);
    SetBytesInUse(BytesInUse() - length);
    // Passes the old address of the first byte that moved and a negative shift, the mirror of the
    // call in InsertAttr.
    UpdateAttributes(h + length, -static_cast<s32>(length));
    flags |= NF_CHANGED;
    return KX_OK;
}

// Takes what it needs from the header and the list before CloseAttribute: an offset into the image
// and a copy of the list entry. The attribute's bytes go first, then its list entry.
int NTFS_FRS::RemoveResidentAttr(NTFS_ATTRIBUTE** attr) {
    flags |= NF_CHANGED;
    if (!attr || !*attr) return KX_ERR_BAD_ARGUMENT;
    NTFS_ATTRIBUTE* a = *attr;
    if (a->IsNonResident()) return NTFS_MUST_BE_RESIDENT;
    const u8* h = a->Header();
    bool inBase = a->HeaderInBase();
    std::size_t at = inBase ? static_cast<std::size_t>(h - image) : 0;
    // The list entry that names it goes with it.
    std::vector<u8> entry;
    u8* e = nullptr;
    if ((flags & NF_LIST_LOADED) &&
        FindAttrListEntry(kxGetLe32(h), static_cast<int>(ntfsAttrNameLength(h)), ntfsAttrName(h),
                          kxGetLe16(h + AH_INSTANCE), 0, &e) == KX_OK)
        entry.assign(e, e + kxGetLe16(e + AL_LENGTH));
    if (int r = CloseAttribute(attr)) return r;
    // One in an extension record leaves it once this record no longer names it.
    if (inBase)
        if (int r = RemoveAttrBytes(image + at)) return r;
    // Without a list entry no other record is involved.
    if (entry.empty()) return KX_OK;
    // The extension record is only queued here; ReleaseDeferred does the removal later.
    if (!inBase) DeferRelease(entry.data());
    return RemoveAttributeListEntry(entry.data());
}

// Clusters are added for the shortfall alone, then the data is written, then the size is raised if
// the write ended beyond it; a write inside the data leaves the size as it is.
int NTFS_FRS::WriteNonResidentData(u64 offset, const void* data, u32 length, u32 type, u32 nameLength,
                                   const void* name) {
    NTFS_ATTRIBUTE* a = nullptr;
    int r = OpenAttribute(FORM_NONRESIDENT, type, static_cast<int>(nameLength), name, -1, 0, &a);
    if (r) return r;
    u64 end = offset + length;
    if (a->GetAllocatedLength() < end) r = a->AddClusts(volume->SizeInClusts(end - a->GetAllocatedLength()));
    if (!r) r = a->WriteData(offset, data, length);
    if (!r && end > a->GetDataSize()) r = a->SetAttributeSize(end, NTFS_SIZE_DEFAULT, NTFS_SIZE_DEFAULT, 1, 1);
    // The attribute is closed even after a failure, and the earlier error takes precedence.
    int c = CloseAttribute(&a);
    return r ? r : c;
}
