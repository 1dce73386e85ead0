// Adding and removing directory entries. Insertion descends by key order
// and never splits a buffer: a root that fills up moves its entries into one
// index buffer, and a full buffer refuses.
#include <cstring>
#include <new>
#include <vector>

#include "core/kxdebug.h"
#include "core/kxle.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_index.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"
#include "ntfs_index_walk.h"

namespace {

constexpr u32 kRootEndEntry = 24;  // reference, length, key length 0, flags 3, sub-node VCN

}  // namespace

// Down the tree by key order to the leaf where the name belongs.
int NTFS_INDEX::Descend(u32 nameLength, const void* name, u8** entry) {
    u32 length = 0;
    u8* v = RootValue(&length);
    u8* first = nullptr;
    u8* end = nullptr;
    if (int r = ntfsNodeBounds(v + IR_HEADER, length - IR_HEADER, &first, &end)) return r;
    for (u32 depth = 0;; ++depth) {
        if (depth > NTFS_MAX_INDEX_DEPTH) return NTFS_DIR_ENTRY_TOO_LONG;
        u8* e = first;
        for (;;) {
            if (int r = ntfsEntryCheck(e, end)) return r;
            u16 f = kxGetLe16(e + IE_FLAGS);
            if (f & IE_LAST) break;
            const u8* key = e + IE_KEY;
            int c = ntfsCstrcmp(nameLength, name, key[FN_NAME_LENGTH], key + FN_NAME);
            if (c == 0) return NTFS_FILE_EXISTS;
            // Entries ascend, so the scan stops at the first key above the name, or at the end
            // entry. With keys B, D and F, the name E stops at F and the new entry goes in front
            // of it.
            if (c < 0) break;
            e += kxGetLe16(e + IE_LENGTH);
        }
        if (!(kxGetLe16(e + IE_FLAGS) & IE_SUBNODE)) {
            *entry = e;
            return KX_OK;
        }
        u64 vcn = ntfsEntrySubnode(e);
        u8* child = nullptr;
        if (int r = LoadBuffer(vcn, &child)) return r;
        // The child is loaded before the old buffer is freed. first and end may still point into
        // the old one, so they are set anew below, and bufferVcn must change with buffer because
        // WriteBuffer takes the disk position from it.
        delete[] buffer;
        buffer = child;
        bufferVcn = vcn;
        flags |= NI_HELD;
        if (int r = ntfsNodeBounds(buffer + IAB_HEADER, BytesPerBuffer() - IAB_HEADER, &first, &end)) return r;
    }
}

// Two passes: FindEntry looks for a duplicate, then Descend finds the place in a leaf. On success
// *entry is the entry to insert in front of, in the root or in the held buffer; InBuffer tells
// which. It goes stale once the index is edited or searched again.
int NTFS_INDEX::FindInsertionLocation(u32 nameLength, const void* name, u8** entry) {
    u8* found = nullptr;
    // The whole walk first: a name already present anywhere is a duplicate.
    if (int r = FindEntry(nameLength, name, &found)) return r;
    if (found) return NTFS_FILE_EXISTS;
    delete[] buffer;
    buffer = nullptr;
    flags &= ~NI_HELD;
    // The first pass used up part of the visit budget, so the descent needs a fresh one.
    ResetVisits();
    int r = Descend(nameLength, name, entry);
    if (r) {
        *entry = nullptr;
        delete[] buffer;
        buffer = nullptr;
        flags &= ~NI_HELD;
    }
    return r;
}

int NTFS_INDEX::WriteBuffer() {
    if (!(flags & NI_OPEN)) return NTFS_NOT_INIT;
    if (!buffer || !allocation) return NTFS_MUST_BE_NONRESIDENT;
    return allocation->WriteIab(BytesPerBuffer(), allocation->IabPos(bufferVcn), buffer);
}

// Grows or shrinks the root value inside the record image. A positive delta opens a gap at the
// given place, which the caller must fill; a negative one drops the bytes that start there. Only
// memory changes, so the caller has to write the record afterwards.
int NTFS_INDEX::ResizeRoot(u8* at, s32 delta) {
    u8* img = frs->Image();
    u32 inUse = frs->BytesInUse();
    if (delta > 0 && inUse + static_cast<u32>(delta) > frs->volume->frsSize) return NTFS_BAD_POINTER;
    u8* end = img + inUse;
    // To drop 96 bytes at offset 400, the tail from 496 on moves down to 400 and the last 96 bytes
    // of the old range are cleared. To add 96, the tail from 400 on moves up to 496.
    u8* from = delta > 0 ? at : at - delta;
    std::memmove(from + delta, from, static_cast<std::size_t>(end - from));
    if (delta < 0) std::memset(end + delta, 0, static_cast<std::size_t>(-delta));
    u8* h = root->Header();
    // The same delta goes into four lengths that must agree: attribute, value, index in use and
    // index allocated. The last two are kept equal, so the root has no slack and each insert makes
    // the record grow.
    kxPutLe32(h + AH_LENGTH, static_cast<u32>(static_cast<s32>(kxGetLe32(h + AH_LENGTH)) + delta));
    kxPutLe32(h + AH_VALUE_LENGTH, static_cast<u32>(static_cast<s32>(kxGetLe32(h + AH_VALUE_LENGTH)) + delta));
    u8* ih = h + kxGetLe16(h + AH_VALUE_OFFSET) + IR_HEADER;
    u32 total = static_cast<u32>(static_cast<s32>(kxGetLe32(ih + IH_IN_USE)) + delta);
    kxPutLe32(ih + IH_IN_USE, total);
    kxPutLe32(ih + IH_ALLOCATED, total);
    frs->SetBytesInUse(static_cast<u32>(static_cast<s32>(inUse) + delta));
    frs->UpdateAttributes(from + (delta > 0 ? 0 : delta), delta);
    frs->MarkChanged();
    return KX_OK;
}

int NTFS_INDEX::InsertIntoRoot(u8* at, const u8* entry, u32 length) {
    if (int r = ResizeRoot(at, static_cast<s32>(length))) return r;
    std::memcpy(at, entry, length);
    return KX_OK;
}

int NTFS_INDEX::InsertIntoBuffer(u8* at, const u8* entry, u32 length, bool checkRoom) {
    u8* ih = buffer + IAB_HEADER;
    u32 inUse = kxGetLe32(ih + IH_IN_USE), allocated = kxGetLe32(ih + IH_ALLOCATED);
    // Bytes in use count from the header, so the room is the header's allocated size.
    if (allocated > BytesPerBuffer() - IAB_HEADER) return NTFS_BAD_POINTER;
    if (checkRoom && inUse + length > allocated) return NTFS_ILLEGAL;
    if (!checkRoom && inUse + length > allocated) return NTFS_ILLEGAL;
    u8* end = ih + inUse;
    std::memmove(at + length, at, static_cast<std::size_t>(end - at));
    std::memcpy(at, entry, length);
    kxPutLe32(ih + IH_IN_USE, inUse + length);
    return WriteBuffer();
}

// Gives a directory that lives in its root an empty buffer 0, with the clusters, allocation
// attribute and bitmap it needs. The entries stay in the root until TransferIndexRootData, which
// has to follow.
int NTFS_INDEX::AddIab() {
    if (buffer) return NTFS_MUST_BE_NONRESIDENT;
    NTFS_VOLUME* vol = frs->volume;
    u32 length = 0;
    u8* v = RootValue(&length);
    u32 clusters = v[IR_CLUSTERS_PER_BUFFER];
    u32 size = kxGetLe32(v + IR_BYTES_PER_BUFFER);
    if (!clusters || size != clusters * vol->bytesPerCluster) return NTFS_BAD_IAB_SIZE;
    int r = frs->OpenAttribute(FORM_NONRESIDENT, AT_INDEX_ALLOCATION, 4, ntfsI30Name(), -1, 1, &allocation);
    if (r) return r;
    if ((r = allocation->AddClusts(clusters))) return r;
    // The claimed clusters are recorded on the volume before the directory's record is written at
    // the end of this method.
    if ((r = vol->WriteVolumeBitmap())) return r;
    if ((r = allocation->SetAttributeSize(size, NTFS_SIZE_DEFAULT, size, 1, 0))) return r;
    std::vector<u8> b(size, 0);
    u32 usaWords = size / SECTOR_SIZE + 1;
    kxPutLe32(b.data(), IAB_MAGIC);
    kxPutLe16(b.data() + 4, IAB_USA);
    kxPutLe16(b.data() + 6, static_cast<u16>(usaWords));
    // Offsets count from the index header, and entries begin on an 8-byte boundary after the
    // update sequence array. That array has one word per sector plus one: 9 words, or 18 bytes,
    // for 4096 bytes in 512-byte sectors.
    u32 first = ntfsRound8(IAB_USA - IAB_HEADER + 2 * usaWords);
    kxPutLe32(b.data() + IAB_HEADER + IH_FIRST, first);
    // In use equal to first means no entries, not even an end entry. TransferIndexRootData appends
    // the root's entries here and the end entry comes with them.
    kxPutLe32(b.data() + IAB_HEADER + IH_IN_USE, first);
    kxPutLe32(b.data() + IAB_HEADER + IH_ALLOCATED, size - IAB_HEADER);
    if ((r = allocation->WriteIab(size, allocation->IabPos(0), b.data()))) return r;
    u8 bits[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    frs->SetResidentData(8, bits);
    NTFS_ATTRIBUTE* bitmap = nullptr;
    if ((r = frs->OpenAttribute(FORM_RESIDENT, AT_BITMAP, 4, ntfsI30Name(), -1, 1, &bitmap))) return r;
    frs->CloseAttribute(&bitmap);
    return frs->Write();
}

int NTFS_INDEX::TransferIndexRootData() {
    if (!allocation) {
        dprintf("TransferIndexRootData->ERROR: No Index Allocation attribute.\n");
        return NTFS_ATTR_MISSING;
    }
    if (!root) {
        dprintf("TransferIndexRootData->ERROR: No Index Root attribute.\n");
        return NTFS_ATTR_MISSING;
    }
    if (buffer) {
        dprintf("TransferIndexRootData->ERROR: IAB buffer already filled with data.\n");
        return NTFS_BAD_POINTER;
    }
    if (root->IsNonResident()) {
        dprintf("TransferIndexRootData->ERROR: IndexRoot attribute is Nonresident\n");
        return NTFS_MUST_BE_RESIDENT;
    }
    // When AddIndexEntry leads here, the last reset ran before the allocation existed and left
    // maxVisits at 0. LoadBuffer would then refuse the first read.
    ResetVisits();
    if (int r = LoadBuffer(0, &buffer)) {
        dprintf("TransferIndexRootData->ERROR: Unable to read Iab 0.\n");
        return r;
    }
    bufferVcn = 0;
    flags |= NI_HELD;
    u32 length = 0;
    u8* v = RootValue(&length);
    u8* first = nullptr;
    u8* end = nullptr;
    if (int r = ntfsNodeBounds(v + IR_HEADER, length - IR_HEADER, &first, &end)) return r;
    u32 moved = static_cast<u32>(end - first);
    u8* ih = buffer + IAB_HEADER;
    u32 inUse = kxGetLe32(ih + IH_IN_USE);
    if (inUse + moved > kxGetLe32(ih + IH_ALLOCATED)) return NTFS_ILLEGAL;
    std::memcpy(ih + inUse, first, moved);
    kxPutLe32(ih + IH_IN_USE, inUse + moved);
    // The root keeps one end entry that points at buffer 0.
    u8 endEntry[kRootEndEntry] = {};
    // The last 8 of the 24 bytes stay zero. ntfsEntrySubnode reads them as VCN 0, the buffer just
    // filled.
    kxPutLe16(endEntry + IE_LENGTH, kRootEndEntry);
    kxPutLe16(endEntry + IE_FLAGS, IE_SUBNODE | IE_LAST);
    u32 keepFirst = kxGetLe32(v + IR_HEADER + IH_FIRST);
    u8* entries = v + IR_HEADER + keepFirst;
    // With 600 bytes moved, this cuts the 576 that follow the first 24. Those 24 are then
    // overwritten by the end entry.
    if (int r = ResizeRoot(entries + kRootEndEntry, -static_cast<s32>(moved - kRootEndEntry))) return r;
    v = RootValue(&length);
    std::memcpy(v + IR_HEADER + keepFirst, endEntry, kRootEndEntry);
    // The root now has a sub-node.
    v[IR_HEADER + IH_FLAGS] |= IH_LARGE;
    // The buffer reaches the disk here, while the shortened root is still only in memory until
    // AddIndexEntry writes the record.
    return WriteBuffer();
}

// Builds an entry from the record's $FILE_NAME value, inserts it, then raises the record's link
// count. The count comes last, so a failed insert leaves it as it was.
int NTFS_INDEX::AddIndexEntry(u32 record) {
    dprintf("AddIndexEntry: Start\n");
    NTFS_VOLUME* vol = frs->volume;
    NTFS_FRS* file = nullptr;
    NTFS_ATTRIBUTE* fn = nullptr;
    int r = vol->OpenFrsAndAttribute(record, AT_FILE_NAME, -1, nullptr, &file, &fn);
    if (r) return r;
    std::vector<u8> entry;
    u32 valueLength = 0;
    u8* value = fn->GetResidentAttrData(&valueLength);
    if (!value) r = NTFS_MUST_BE_RESIDENT;
    u32 e = 0;
    if (!r) {
        u32 nameLength = value[FN_NAME_LENGTH];
        // 82 is the 16-byte entry header plus the 66 bytes of a $FILE_NAME value that precede the
        // name. A 5-character name gives 92, rounded up to 96.
        e = ntfsRound8(2 * nameLength + 82);
        if (e > vol->frsSize) r = NTFS_BAD_POINTER;
        entry.assign(e, 0);
        // The record's own sequence number, so the reference matches the record.
        ntfsPutLe64(entry.data() + IE_REFERENCE, u64{record} | (u64{file->Sequence()} << 48));
        kxPutLe16(entry.data() + IE_LENGTH, static_cast<u16>(e));
        kxPutLe16(entry.data() + IE_KEY_LENGTH, static_cast<u16>(FN_NAME + 2 * nameLength));
        std::memcpy(entry.data() + IE_KEY, value, FN_NAME + 2 * nameLength);
    }
    u8* at = nullptr;
    if (!r) r = FindInsertionLocation(value[FN_NAME_LENGTH], value + FN_NAME, &at);
    if (!r && !at) r = NTFS_ILLEGAL;
    if (!r && InBuffer(at)) {
        r = InsertIntoBuffer(at, entry.data(), e, true);
    } else if (!r && frs->BytesInUse() + e > vol->frsSize) {
        // AddIab lays down an empty buffer 0 and a bitmap for it, so this way out is only for a
        // directory that has no allocation yet.
        if (allocation) r = NTFS_ILLEGAL;
        if (!r) r = AddIab();
        if (!r) r = TransferIndexRootData();
        // The transfer moved the entries, so the old position is stale and the search runs again.
        // The answer must now lie in the buffer, as the root keeps only its pointer.
        if (!r) r = FindInsertionLocation(value[FN_NAME_LENGTH], value + FN_NAME, &at);
        if (!r && (!at || !InBuffer(at))) r = NTFS_ILLEGAL;
        if (!r) r = InsertIntoBuffer(at, entry.data(), e, false);
    } else if (!r) {
        r = InsertIntoRoot(at, entry.data(), e);
    }
    if (!r) r = frs->Write();
    if (!r) {
        u8* img = file->Image();
        kxPutLe16(img + FRS_LINKS, static_cast<u16>(kxGetLe16(img + FRS_LINKS) + 1));
        file->MarkChanged();
        r = file->Write();
    }
    int c = vol->CloseFrsAndAttribute(&file, &fn);
    return r ? r : c;
}

// Closes the gap the entry leaves. In a buffer with 400 bytes in use, removing 96 at offset 200
// moves the 104 bytes from 296 down to 200 and clears 304 to 400.
int NTFS_INDEX::RemoveEntry(u8* at, u32 length) {
    if (InBuffer(at)) {
        u8* ih = buffer + IAB_HEADER;
        u32 inUse = kxGetLe32(ih + IH_IN_USE);
        u8* end = ih + inUse;
        if (at + length > end) return NTFS_BAD_POINTER;
        std::memmove(at, at + length, static_cast<std::size_t>(end - at - length));
        std::memset(end - length, 0, length);
        kxPutLe32(ih + IH_IN_USE, inUse - length);
        if (int r = WriteBuffer()) return r;
        return frs->Write();
    }
    if (int r = ResizeRoot(at, -static_cast<s32>(length))) return r;
    return frs->Write();
}

// An entry with a sub-node carries the pointer to the names below it:
// removing it would lose them, so such an entry is refused.
int NTFS_INDEX::DeleteIndexEntry(u32 nameLength, const void* name) {
    dprintf("DeleteIndexEntry: Start\n");
    u8* e = nullptr;
    int r = FindEntry(nameLength, name, &e);
    if (r) return r;
    if (!e) return NTFS_FILE_NOT_FOUND;
    if (kxGetLe16(e + IE_FLAGS) & IE_SUBNODE) return NTFS_ILLEGAL;
    // FindEntry keeps the buffer with the entry held, which RemoveEntry relies on to tell it from
    // a root entry. The file's own record and link count are not touched here.
    r = RemoveEntry(e, kxGetLe16(e + IE_LENGTH));
    dprintf("DeleteIndexEntry: End\n");
    return r;
}
