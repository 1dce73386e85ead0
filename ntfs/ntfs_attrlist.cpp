// The attribute list written: made from a record's attributes when one of
// them outgrows the record, entries added and dropped, and stored back in
// the record while it fits there, else in clusters of its own.
#include "ntfs_attrlist.h"

#include <cstring>
#include <new>

#include "core/kxle.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"
#include "ntfs_image.h"

namespace ntfslist {
namespace {

// Entries are padded to 8 bytes. With the 26-byte fixed part of NTFS, a name of 4 characters gives
// 34, rounded to 40.
u32 EntryLength(u32 nameLength) { return ntfsRound8(AL_NAME + 2 * nameLength); }

// Must hold before an entry's fields are used: the fixed part, the whole length and the name all
// have to end inside their bounds. The minimum length also guarantees that a walk moves forward.
bool Fits(const Bytes& list, u32 at) {
    if (at + AL_NAME > list.size()) return false;
    u32 length = kxGetLe16(list.data() + at + AL_LENGTH);
    return length >= AL_NAME && length % 8 == 0 && at + length <= list.size() &&
           list[at + AL_NAME_OFFSET] + 2u * list[at + AL_NAME_LENGTH] <= length;
}

// Orders by type first and by name only within a type; the lowest VCN takes no part, so extents of
// one attribute compare as equal.
int Compare(const u8* e, u32 type, u32 nameLength, const void* name) {
    u32 t = kxGetLe32(e + AL_TYPE);
    if (t != type) return t < type ? -1 : 1;
    return ntfsCstrcmp(e[AL_NAME_LENGTH], e + e[AL_NAME_OFFSET], nameLength, name);
}

}  // namespace

bool Find(const Bytes& list, u32 type, u32 nameLength, const void* name, std::vector<u32>* offsets) {
    offsets->clear();
    for (u32 at = 0; at < list.size(); at += kxGetLe16(list.data() + at + AL_LENGTH)) {
        if (!Fits(list, at)) return false;
        const u8* e = list.data() + at;
        if (e[AL_NAME_LENGTH] == nameLength && Compare(e, type, nameLength, name) == 0) offsets->push_back(at);
    }
    return true;
}

u32 Insert(Bytes& list, const Entry& e) {
    u32 at = 0;
    // Passing over equal entries puts a new extent behind the existing ones, so extents have to be
    // inserted in rising VCN order. The walk also stops at an entry that does not fit, and the new
    // one then goes in front of it.
    while (at < list.size() && Fits(list, at) && Compare(list.data() + at, e.type, e.nameLength, e.name) <= 0)
        at += kxGetLe16(list.data() + at + AL_LENGTH);
    u32 length = EntryLength(e.nameLength);
    // Large enough for the longest name, 255 characters, and zeroed so that the padding is
    // defined. Because the entry is built here first, e.name may point into the list that is about
    // to grow.
    u8 entry[AL_NAME + 2 * 255 + 8] = {};
    kxPutLe32(entry + AL_TYPE, e.type);
    kxPutLe16(entry + AL_LENGTH, static_cast<u16>(length));
    entry[AL_NAME_LENGTH] = static_cast<u8>(e.nameLength);
    entry[AL_NAME_OFFSET] = AL_NAME;
    ntfsPutLe64(entry + AL_LOWEST_VCN, e.lowestVcn);
    // Record number low, sequence number in the top 16 bits: record 40 with sequence 3 becomes
    // 0x0003000000000028, the form LoadExtension takes apart.
    ntfsPutLe64(entry + AL_SEGMENT, u64{e.record} | (u64{e.sequence} << 48));
    kxPutLe16(entry + AL_INSTANCE, e.instance);
    if (e.nameLength) std::memcpy(entry + AL_NAME, e.name, 2 * e.nameLength);
    list.insert(list.begin() + at, entry, entry + length);
    return at;
}

// The offset must come from Find or Insert on the unchanged list, as the length is read there
// without a check. Offsets behind it are invalid afterwards.
void Remove(Bytes& list, u32 offset) {
    u32 length = kxGetLe16(list.data() + offset + AL_LENGTH);
    list.erase(list.begin() + offset, list.begin() + offset + length);
}

u32 RecordOf(const Bytes& list, u32 offset) {
    return static_cast<u32>(ntfsGetLe64(list.data() + offset + AL_SEGMENT));
}

u64 LowestVcnOf(const Bytes& list, u32 offset) { return ntfsGetLe64(list.data() + offset + AL_LOWEST_VCN); }

}  // namespace ntfslist

int NTFS_FRS::ResizeAttr(u8* h, u32 newLength) {
    // The old end must be taken before Resize rewrites the length: it is the position from which
    // the headers of open attributes are shifted.
    u8* tail = h + kxGetLe32(h + AH_LENGTH);
    s32 delta = static_cast<s32>(newLength) - static_cast<s32>(kxGetLe32(h + AH_LENGTH));
    if (int r = ntfsimage::Resize(image, imageSize, h, newLength)) return r;
    UpdateAttributes(tail, delta);
    flags |= NF_CHANGED;
    return KX_OK;
}

int NTFS_FRS::AddAttributeListAttr() {
    // A record has at most one list, and an existing one is changed entry by entry. As none exists
    // yet, the loop below cannot meet the list's own attribute.
    if (listHeader) return NTFS_ATTR_LIST_LENGTH;
    ntfslist::Bytes list;
    try {
        u8* h = nullptr;
        int r = GetFirstAttr(&h);
        for (; r == KX_OK && kxGetLe32(h) != ATTR_END; r = GetNextAttr(&h)) {
            ntfslist::Entry e;
            e.type = kxGetLe32(h);
            e.nameLength = ntfsAttrNameLength(h);
            e.name = ntfsAttrName(h);
            // Resident attributes have no VCNs, and their entries carry 0.
            e.lowestVcn = h[AH_NONRESIDENT] ? ntfsGetLe64(h + AH_LOWEST_VCN) : 0;
            e.record = number;
            e.sequence = Sequence();
            e.instance = kxGetLe16(h + AH_INSTANCE);
            ntfslist::Insert(list, e);
        }
        if (r) return r;
    } catch (const std::bad_alloc&) {
        return KX_ERR_NO_MEMORY;
    }
    return StoreAttributeList(list.data(), static_cast<u32>(list.size()));
}

int NTFS_FRS::AddAttributeListEntry(u32 record, u32 type, u32 nameLength, const void* name, u64 lowestVcn,
                                    u16 instance, u16 sequence) {
    if (!(flags & NF_LIST_LOADED)) return NTFS_ATTR_LIST_LENGTH;
    try {
        // The edit is made on a copy, so running out of memory while inserting leaves the stored
        // list as it was.
        ntfslist::Bytes list(listValue, listValue + listLength);
        ntfslist::Insert(list, {type, nameLength, name, lowestVcn, record, sequence, instance});
        return StoreAttributeList(list.data(), static_cast<u32>(list.size()));
    } catch (const std::bad_alloc&) {
        return KX_ERR_NO_MEMORY;
    }
}

// The entry is matched by its whole contents, not by address, so it may come from the loaded list
// or from a copy. After success a pointer into the loaded list is stale, because storing reloads
// it.
int NTFS_FRS::RemoveAttributeListEntry(const u8* entry) {
    if (!(flags & NF_LIST_LOADED)) return NTFS_ATTR_LIST_LENGTH;
    try {
        ntfslist::Bytes list(listValue, listValue + listLength);
        u32 length = kxGetLe16(entry + AL_LENGTH);
        for (u32 at = 0; at + AL_NAME <= list.size(); at += kxGetLe16(list.data() + at + AL_LENGTH)) {
            u32 here = kxGetLe16(list.data() + at + AL_LENGTH);
            // A length below the fixed part could keep the walk from advancing, and one past the
            // end would make the comparison read outside the list.
            if (here < AL_NAME || at + here > list.size()) return NTFS_BAD_ATTR_POS;
            if (here != length || std::memcmp(list.data() + at, entry, length) != 0) continue;
            ntfslist::Remove(list, at);
            return StoreAttributeList(list.data(), static_cast<u32>(list.size()));
        }
        return NTFS_ATTR_MISSING;
    } catch (const std::bad_alloc&) {
        return KX_ERR_NO_MEMORY;
    }
}

// The list in clusters: grown when it needs more, never spread further.
int NTFS_FRS::StoreNonresidentList(const u8* data, u32 length) {
    NTFS_ATTRIBUTE* a = nullptr;
    int r = OpenAttribute(FORM_NONRESIDENT, AT_ATTRIBUTE_LIST, 0, nullptr, -1, 0, &a);
    if (r) return r;
    bool grown = false;
    if (a->GetAllocatedLength() < length) {
        // Only the shortfall is requested, and clusters already held are kept when the list gets
        // shorter.
        r = a->AddClusts(volume->SizeInClusts(length - a->GetAllocatedLength()));
        grown = r == KX_OK;
    }
    if (!r) r = a->WriteData(0, data, length);
    // Force is harmless here because the allocated size is passed back unchanged; data size and
    // initialized size both become the list's length.
    if (!r) r = a->SetAttributeSize(length, a->GetAllocatedLength(), length, 1, 0);
    // Closed even after an error. The volume bitmap is written only afterwards, and only if
    // clusters were added and each earlier step succeeded.
    int c = CloseAttribute(&a);
    if (!r) r = c;
    if (!r && grown) r = volume->WriteVolumeBitmap();
    return r;
}

// Stores the whole list in one of three ways: as a new resident attribute, by resizing the
// resident one, or in clusters. A list that has gone to clusters stays there even if it would fit
// the record again.
int NTFS_FRS::StoreAttributeList(const u8* data, u32 length) {
    if (!(flags & NF_INIT) || !(flags & NF_VALID)) return NTFS_NOT_INIT;
    if (length > NTFS_MAX_ATTR_LIST) return NTFS_ATTR_LIST_LENGTH;
    ntfslist::Bytes copy;
    try {
        // data may point into the loaded list or into the record, and both can move or be freed
        // below, so the bytes are secured first.
        copy.assign(data, data + length);
    } catch (const std::bad_alloc&) {
        return KX_ERR_NO_MEMORY;
    }
    int r = KX_OK;
    bool clusters = listHeader && listHeader[AH_NONRESIDENT];
    if (!listHeader) {
        r = AddResidentAttr(AT_ATTRIBUTE_LIST, 0, nullptr, length, copy.data(), &listHeader);
        // For a new list, too little room in the record is not yet a failure: an empty
        // non-resident attribute is made, and its contents follow further down. Other errors are
        // returned.
        if (r == NTFS_ATTR_DATA_NO_FIT) {
            listHeader = nullptr;
            r = AddNonresidentAttr(AT_ATTRIBUTE_LIST, 0, nullptr, &listHeader);
            clusters = r == KX_OK;
        }
    } else if (!clusters) {
        u32 valueOffset = kxGetLe16(listHeader + AH_VALUE_OFFSET);
        // Resizing moves only what lies behind this attribute, so listHeader stays valid for the
        // two writes that follow.
        r = ResizeAttr(listHeader, ntfsRound8(valueOffset + length));
        if (r == KX_OK) {
            kxPutLe32(listHeader + AH_VALUE_LENGTH, length);
            std::memcpy(listHeader + valueOffset, copy.data(), length);
        } else if (r == NTFS_ATTR_DATA_NO_FIT) {
            // Out of the record: the resident list gives way to one in clusters.
            u8* old = listHeader;
            listHeader = nullptr;
            r = RemoveAttrBytes(old);
            if (!r) r = AddNonresidentAttr(AT_ATTRIBUTE_LIST, 0, nullptr, &listHeader);
            clusters = r == KX_OK;
        }
    }
    if (!r && clusters) r = StoreNonresidentList(copy.data(), length);
    flags |= NF_CHANGED;
    // Runs after a failure too, since listHeader and listValue may no longer match the record by
    // then. The store's own error takes precedence over one from reloading.
    int l = ReloadAttributeList();
    return r ? r : l;
}

// Finds the list attribute anew and loads its value. A record without one is no error and simply
// ends with the loaded flag clear.
int NTFS_FRS::ReloadAttributeList() {
    // The value is freed only if the record allocated it for itself; otherwise the memory is not
    // its own to delete.
    if (flags & NF_LIST_OWNED) delete[] listValue;
    listHeader = listValue = nullptr;
    listLength = 0;
    flags &= ~(NF_LIST_LOADED | NF_LIST_OWNED);
    u8* h = nullptr;
    int r = GetFirstAttr(&h);
    for (; r == KX_OK && kxGetLe32(h) != ATTR_END; r = GetNextAttr(&h))
        if (kxGetLe32(h) == AT_ATTRIBUTE_LIST) break;
    if (r || kxGetLe32(h) == ATTR_END) return r;
    listHeader = h;
    if ((r = GetAttributeList())) return r;
    // Set only after the value has been loaded, because the entry functions use this flag as their
    // permission to read listValue.
    flags |= NF_LIST_LOADED;
    return KX_OK;
}
