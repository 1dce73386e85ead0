// The root directory of a new volume: one entry per system file, in the
// root itself when records are 4 KiB, else in one index buffer.
#include <cstring>
#include <vector>

#include "core/kxle.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"
#include "ntfs_format_index.h"
#include "ntfs_index_walk.h"

namespace {

// Builds the $I30 name index of a new root directory and writes it with the root's record.
// FillInRootDirectory turns the FILE_NAME value of each record in this table into an index entry,
// and WriteIndex puts those bytes either into the index root or into a single index buffer with
// its bitmap. Entries are appended in table order without sorting, so the table itself must keep
// the names in collation order; the root's own name, a dot, sorts behind the dollar sign.
constexpr u32 kOrder[] = {FRS_ATTRDEF, FRS_BADCLUS, FRS_BITMAP, FRS_BOOT, FRS_LOGFILE, FRS_MFT,
                          FRS_MFTMIRR, FRS_QUOTA,   FRS_UPCASE, FRS_VOLUME, FRS_ROOT};

}  // namespace

// The system records must already carry their names and final sequence numbers, since both are
// copied from them. A second call on the same volume would raise the link counts again.
int FillInRootDirectory(NTFS_VOLUME* vol, std::vector<u8>& out) {
    for (u32 n : kOrder) {
        NTFS_FRS* frs = nullptr;
        NTFS_ATTRIBUTE* fn = nullptr;
        int r = vol->OpenFrsAndAttribute(n, AT_FILE_NAME, -1, nullptr, &frs, &fn);
        if (r) return r;
        u32 keyLength = 0;
        const u8* key = fn->GetResidentAttrData(&keyLength);
        std::size_t at = out.size();
        // Entries stay 8-byte aligned: a 74-byte key takes up 80 bytes here, while IE_KEY_LENGTH
        // still says 74.
        u32 length = IE_KEY + ntfsRound8(keyLength);
        out.resize(at + length, 0);
        // Taken after the resize, which may move the buffer.
        u8* e = out.data() + at;
        // The record number sits in the low part and the sequence in the top 16 bits: record 5
        // with sequence 5 gives 0x0005000000000005.
        ntfsPutLe64(e + IE_REFERENCE, u64{n} | (u64{frs->Sequence()} << 48));
        kxPutLe16(e + IE_LENGTH, static_cast<u16>(length));
        kxPutLe16(e + IE_KEY_LENGTH, static_cast<u16>(keyLength));
        std::memcpy(e + IE_KEY, key, keyLength);
        u32 attributes = FILE_ATTR_HIDDEN | FILE_ATTR_SYSTEM | (n == FRS_ROOT ? FILE_ATTR_DIRECTORY : 0);
        kxPutLe32(e + IE_KEY + FN_ATTRIBUTES, attributes);
        e[IE_KEY + FN_NAME_TYPE] = 3;
        u8* img = frs->Image();
        kxPutLe16(img + FRS_LINKS, static_cast<u16>(kxGetLe16(img + FRS_LINKS) + 1));
        kxPutLe16(img + FRS_FLAGS, kxGetLe16(img + FRS_FLAGS) | FRS_IN_USE);
        r = frs->Write();
        // Closed even when the write failed; the write's error is the one returned.
        int c = vol->CloseFrsAndAttribute(&frs, &fn);
        if (r || c) return r ? r : c;
    }
    std::size_t at = out.size();
    // The end entry is a bare header without a key.
    out.resize(at + IE_KEY, 0);
    kxPutLe16(out.data() + at + IE_LENGTH, IE_KEY);
    kxPutLe16(out.data() + at + IE_FLAGS, IE_LAST);
    return KX_OK;
}

int WriteIndex(NTFS_FRS* root) {
    NTFS_VOLUME* vol = root->volume;
    std::vector<u8> entries;
    if (int r = FillInRootDirectory(vol, entries)) return r;
    u32 clustersPerBuffer = vol->boot[BS_CLUSTERS_PER_IAB];
    u32 bufferSize = clustersPerBuffer * vol->bytesPerCluster;
    bool inRoot = vol->frsSize >= 4096;
    std::vector<u8> value(IR_HEADER + IH_SIZE, 0);
    kxPutLe32(value.data() + IR_TYPE, AT_FILE_NAME);
    kxPutLe32(value.data() + IR_COLLATION, 1);
    kxPutLe32(value.data() + IR_BYTES_PER_BUFFER, bufferSize);
    value[IR_CLUSTERS_PER_BUFFER] = static_cast<u8>(clustersPerBuffer);
    u8 rootEnd[24] = {};
    if (inRoot) {
        value.insert(value.end(), entries.begin(), entries.end());
    } else {
        ntfsPutLe64(rootEnd + IE_REFERENCE, 0x0001000000000002ull);
        // The 24 bytes are the entry header plus the subnode's VCN in the last 8, left zero to
        // point at the first buffer.
        kxPutLe16(rootEnd + IE_LENGTH, 24);
        kxPutLe16(rootEnd + IE_FLAGS, IE_SUBNODE | IE_LAST);
        value.insert(value.end(), rootEnd, rootEnd + 24);
    }
    // Taken only now, because the inserts above may have moved the vector's storage.
    u8* ih = value.data() + IR_HEADER;
    u32 inUse = static_cast<u32>(value.size() - IR_HEADER);
    kxPutLe32(ih + IH_FIRST, IH_SIZE);
    kxPutLe32(ih + IH_IN_USE, inUse);
    kxPutLe32(ih + IH_ALLOCATED, inUse);
    ih[IH_FLAGS] = inRoot ? 0 : IH_LARGE;
    // The value must be set before the creating OpenAttribute, which takes it from the record.
    root->SetResidentData(static_cast<u32>(value.size()), value.data());
    NTFS_ATTRIBUTE* a = nullptr;
    int r = root->OpenAttribute(FORM_RESIDENT, AT_INDEX_ROOT, 4, ntfsI30Name(), -1, 1, &a);
    if (!r) r = root->CloseAttribute(&a);
    if (r || inRoot) return r ? r : root->Write();

    if (!bufferSize || bufferSize < SECTOR_SIZE) return NTFS_BAD_IAB_SIZE;
    r = root->OpenAttribute(FORM_NONRESIDENT, AT_INDEX_ALLOCATION, 4, ntfsI30Name(), -1, 1, &a);
    if (!r) r = a->AddClusts(clustersPerBuffer);
    if (!r) r = a->SetAttributeSize(bufferSize, bufferSize, bufferSize, 1, 0);
    std::vector<u8> b(bufferSize, 0);
    // One word per sector plus the update sequence number itself: 4096 bytes in 512-byte sectors
    // need 9.
    u32 usaWords = bufferSize / SECTOR_SIZE + 1;
    kxPutLe32(b.data(), IAB_MAGIC);
    kxPutLe16(b.data() + 4, IAB_USA);
    kxPutLe16(b.data() + 6, static_cast<u16>(usaWords));
    // Counted from the index header, not from the start of the buffer, and placed behind the
    // update sequence array.
    u32 first = ntfsRound8(IAB_USA - IAB_HEADER + 2 * usaWords);
    u8* bh = b.data() + IAB_HEADER;
    // The entries must fit in the one buffer; no second one is made.
    if (!r && IAB_HEADER + first + entries.size() > bufferSize) r = NTFS_ILLEGAL;
    if (!r) {
        std::memcpy(bh + first, entries.data(), entries.size());
        kxPutLe32(bh + IH_FIRST, first);
        kxPutLe32(bh + IH_IN_USE, first + static_cast<u32>(entries.size()));
        kxPutLe32(bh + IH_ALLOCATED, bufferSize - IAB_HEADER);
        r = a->WriteIab(bufferSize, a->IabPos(0), b.data());
    }
    int c = root->CloseAttribute(&a);
    if (!r) r = c;
    // Bit 0 marks the single index buffer as in use.
    u8 bits[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    root->SetResidentData(8, bits);
    if (!r) r = root->OpenAttribute(FORM_RESIDENT, AT_BITMAP, 4, ntfsI30Name(), -1, 1, &a);
    if (!r) r = root->CloseAttribute(&a);
    return r ? r : root->Write();
}
