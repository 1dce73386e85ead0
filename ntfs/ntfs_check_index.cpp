// The directory index check: the $I30 B-tree of one directory, its buffer
// bitmap, and each entry against the record it names. Every walk is bounded
// by its node's header, every entry by its own length, the depth by a cap.
#include <cstring>
#include <vector>

#include "core/kxle.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs_check_state.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_index.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"

namespace {

// A finding travels back as a plain return value. The first nonzero one ends the whole walk, so
// one call of ntchkCheckIndex reports at most one finding.
constexpr int kBitmapNoAlloc = 1641, kAllocNoBitmap = 1618, kUnreached = 1639, kBlockBeyond = 1638,
              kBlockUnused = 1640, kHighBits = 1537, kParentGone = 1605, kSequence = 1642, kNotIndexed = 1643,
              kNoLinks = 1530, kBadInfo = 1604, kDirFlag = 1529;

// State shared by the whole recursion over one directory's tree. bufferMap starts with the index
// blocks that the $I30 bitmap marks as used and loses a bit for each block visited; it stays null
// when there is no bitmap. dirMap may be null too, which turns off the parent test in Entry.
struct Walk {
    NTFS_FRS* dir;
    u32 blockSize;
    u32 clustersPerBlock;
    NTFS_ATTRIBUTE* allocation;
    u32 bitmapBits;
    STATE_MAP* bufferMap;
    STATE_MAP* dirMap;
    u32 buffersRead;
    u32* lastEntry;
};

int Entries(Walk& w, u8* first, u8* end, u32 depth);

// Compares one index entry with the record it names. The first failed test fixes the result and
// later ones are skipped, but control still runs down to the closes, so nothing stays open once
// the record was opened.
int CheckNamedRecord(Walk& w, const u8* e) {
    NTFS_VOLUME* vol = w.dir->volume;
    const u64 ref = ntfsGetLe64(e + IE_REFERENCE);
    const u8* key = e + IE_KEY;
    NTFS_FRS* frs = nullptr;
    int r = vol->OpenFrs(static_cast<u32>(ref), FRS_MODE_IN_USE, &frs);
    if (r) return r;
    NTFS_ATTRIBUTE* fn = nullptr;
    NTFS_ATTRIBUTE* other = nullptr;
    int result = KX_OK;
    const u32 number = frs->number;
    // The top 16 bits of a reference are the sequence number: 0x0003000000000028 means record 40
    // at sequence 3. If the record shows another sequence, the entry is stale.
    if (frs->Sequence() != static_cast<u16>(ref >> 48)) result = kSequence;
    if (!result) {
        r = frs->OpenAttribute(FORM_EITHER, AT_FILE_NAME, 0, nullptr, -1, 0, &fn);
        if (r) result = r == NTFS_ATTR_MISSING ? NTFS_NO_FILE_NAME : r;
    }
    const u8* v = nullptr;
    u32 length = 0;
    if (!result) {
        if (!(fn->Header()[AH_INDEXED] & 0x01)) result = kNotIndexed;
        else if (fn->IsNonResident() || !(v = fn->GetResidentAttrData(&length)) || length < FN_NAME)
            result = NTFS_MUST_BE_RESIDENT;
        else if (kxGetLe16(frs->Image() + FRS_LINKS) == 0) result = kNoLinks;
    }
    // Only with a single link is the $FILE_NAME opened above sure to be the one this entry stands
    // for. With several links it may belong to another directory, so the parents are not compared.
    if (!result && kxGetLe16(frs->Image() + FRS_LINKS) == 1) {
        const u64 parent = ntfsGetLe64(key + FN_PARENT);
        if ((parent >> 32) & 0xFFFF || static_cast<u32>(parent) != w.dir->number ||
            std::memcmp(v + FN_PARENT, key + FN_PARENT, 8) != 0)
            result = kBadInfo;
    }
    if (!result) {
        const u16 flags = kxGetLe16(frs->Image() + FRS_FLAGS);
        const bool keyDir = kxGetLe32(key + FN_ATTRIBUTES) & FILE_ATTR_DIRECTORY;
        const bool recDir = kxGetLe32(v + FN_ATTRIBUTES) & FILE_ATTR_DIRECTORY;
        // A directory needs a $I30 root and the directory attribute in both copies of the name; a
        // plain record needs unnamed data and the attribute in neither. Records with a bit of
        // 0x000C set and no directory bit pass without this test.
        if (flags & FRS_DIRECTORY) {
            r = frs->OpenAttribute(FORM_RESIDENT, AT_INDEX_ROOT, 4, u"$I30", -1, 0, &other);
            if (r) result = r;
            else if (!keyDir || !recDir) result = kDirFlag;
        } else if (!(flags & 0x000C)) {
            r = frs->OpenAttribute(FORM_EITHER, AT_DATA, 0, nullptr, -1, 0, &other);
            if (r) result = r;
            else if (number >= 1 && number <= 11 &&
                     std::memcmp(key + FN_CREATION, v + FN_CREATION, 8) != 0)
                result = kDirFlag;
            else if (keyDir || recDir) result = kDirFlag;
        }
    }
    if (other) {
        int c = frs->CloseAttribute(&other);
        if (!result) result = c;
    }
    if (fn) {
        int c = frs->CloseAttribute(&fn);
        if (!result) result = c;
    }
    int c = vol->CloseFrs(&frs);
    return result ? result : c;
}

// Handles one entry in tree order: first the subtree below it, then its own key. It goes down
// through Entries, which calls back here for each entry of the child block.
int Entry(Walk& w, u8* e, u32 length, u32 depth) {
    const u64 ref = ntfsGetLe64(e + IE_REFERENCE);
    const u16 flags = kxGetLe16(e + IE_FLAGS);
    *w.lastEntry = static_cast<u32>(ref);
    if (flags & IE_SUBNODE) {
        if (!w.bufferMap) return kAllocNoBitmap;
        if (length < IE_KEY + 8 || depth + 1 >= NTFS_MAX_INDEX_DEPTH) return NTFS_DIR_ENTRY_TOO_LONG;
        // The child's VCN takes the last 8 bytes of the entry. With 8 clusters per block, VCN 24
        // is block 3, and that is the bit to look up.
        const u64 vcn = ntfsGetLe64(e + length - 8);
        const u64 block = w.clustersPerBlock ? vcn / w.clustersPerBlock : vcn;
        if (block >= w.bitmapBits) return kBlockBeyond;
        if (w.bufferMap->IsClear(static_cast<u32>(block))) return kBlockUnused;
        // Clearing the bit before the descent makes a second pointer to the same block fail with
        // kBlockUnused, even one from inside its own subtree, so a loop in the tree is not
        // followed.
        w.bufferMap->Clear(static_cast<u32>(block));
        if (!w.allocation) return NTFS_NO_DIR_BUFFER;
        std::vector<u8> buffer(w.blockSize);
        if (int r = w.allocation->ReadIab(w.allocation->IabPos(vcn), w.blockSize, buffer.data())) return r;
        ++w.buffersRead;
        u8* h = buffer.data() + IAB_HEADER;
        const u32 firstAt = kxGetLe32(h + IH_FIRST), inUse = kxGetLe32(h + IH_IN_USE);
        if (IAB_HEADER + u64{inUse} > w.blockSize || firstAt + IE_KEY > inUse) return NTFS_DIR_ENTRY_TOO_LONG;
        if (int r = Entries(w, h + firstAt, h + inUse, depth + 1)) return r;
    }
    if ((ref >> 32) & 0xFFFF) return kHighBits;
    if (flags & IE_LAST) return KX_OK;
    const u64 parent = ntfsGetLe64(e + IE_KEY + FN_PARENT);
    if ((parent >> 32) & 0xFFFF) return kHighBits;
    if (w.dirMap && w.dirMap->IsClear(static_cast<u32>(parent))) return kParentGone;
    return CheckNamedRecord(w, e);
}

// Succeeds only on reaching an entry flagged IE_LAST; running into the end of the node first is an
// error. Refusing lengths below IE_KEY also keeps a zero length from repeating the same entry
// forever.
int Entries(Walk& w, u8* first, u8* end, u32 depth) {
    for (u8* e = first; e + IE_KEY <= end;) {
        const u32 length = kxGetLe16(e + IE_LENGTH);
        const u32 keyLength = kxGetLe16(e + IE_KEY_LENGTH);
        const u16 flags = kxGetLe16(e + IE_FLAGS);
        if (length < IE_KEY || length % 8 || e + length > end) return NTFS_DIR_ENTRY_TOO_LONG;
        // The last entry has no key to measure. For the others, a name of 5 characters needs at
        // least FN_NAME + 10 bytes of key.
        if (!(flags & IE_LAST) &&
            (keyLength < FN_NAME || keyLength < FN_NAME + 2u * e[IE_KEY + FN_NAME_LENGTH] ||
             IE_KEY + keyLength > length))
            return NTFS_DIR_ENTRY_TOO_LONG;
        if (int r = Entry(w, e, length, depth)) return r;
        if (flags & IE_LAST) return KX_OK;
        e += length;
    }
    return NTFS_DIR_ENTRY_TOO_LONG;
}

}  // namespace

int ntchkCheckIndex(NTFS_FRS* dir, STATE_MAP* dirMap, u32* lastEntryRecord) {
    NTFS_VOLUME* vol = dir->volume;
    NTFS_ATTRIBUTE* root = nullptr;
    NTFS_ATTRIBUTE* alloc = nullptr;
    NTFS_ATTRIBUTE* bitmap = nullptr;
    int r = dir->OpenAttribute(FORM_RESIDENT, AT_INDEX_ROOT, 4, u"$I30", -1, 0, &root);
    if (r) return r;
    u32 length = 0;
    u8* v = root->GetResidentAttrData(&length);
    std::vector<u8> value(v, v + length);
    int result = KX_OK;
    STATE_MAP bufferMap;
    bool haveMap = false;
    Walk w{dir, 0, 0, nullptr, 0, nullptr, dirMap, 0, lastEntryRecord};
    if (length < IR_HEADER + IH_SIZE) result = NTFS_DIR_ENTRY_TOO_LONG;
    if (!result) {
        w.blockSize = kxGetLe32(value.data() + IR_BYTES_PER_BUFFER);
        w.clustersPerBlock = value[IR_CLUSTERS_PER_BUFFER];
        // Blocks are counted in clusters up to a cluster size of 4096 and in sectors above it.
        // With 512-byte clusters, a 4096-byte block must have the count 8.
        const u32 unit = vol->bytesPerCluster > 4096 ? SECTOR_SIZE : vol->bytesPerCluster;
        if (!w.clustersPerBlock || w.blockSize != w.clustersPerBlock * unit || w.blockSize > 64 * 1024)
            result = NTFS_BAD_IAB_SIZE;
    }
    if (!result) {
        // A small directory fits in its root and has neither attribute. The pointers, not the
        // return codes, decide what follows, and one attribute without the other is a finding.
        dir->OpenAttribute(FORM_NONRESIDENT, AT_INDEX_ALLOCATION, 4, u"$I30", -1, 0, &alloc);
        dir->OpenAttribute(FORM_EITHER, AT_BITMAP, 4, u"$I30", -1, 0, &bitmap);
        if (bitmap && !alloc) result = kBitmapNoAlloc;
        else if (alloc && !bitmap) result = kAllocNoBitmap;
    }
    if (!result && bitmap) {
        const u64 bytes = bitmap->GetDataSize();
        // The cap of 1 MiB keeps bytes * 8 at 8388608 or less, which fits a u32.
        if (bytes > 1024 * 1024 || bufferMap.Init(static_cast<u32>(bytes * 8), 0)) {
            result = KX_ERR_NO_MEMORY;
        } else {
            std::vector<u8> bits(static_cast<std::size_t>(bytes));
            result = bytes ? bitmap->ReadData(0, bits.data(), static_cast<u32>(bytes)) : KX_OK;
            for (u32 i = 0; !result && i < bits.size() * 8; ++i)
                if (bits[i / 8] & (1u << (i % 8))) bufferMap.Set(i);
            haveMap = true;
            w.bitmapBits = static_cast<u32>(bytes * 8);
            w.bufferMap = &bufferMap;
        }
    }
    w.allocation = alloc;
    if (!result) {
        u8* h = value.data() + IR_HEADER;
        const u32 firstAt = kxGetLe32(h + IH_FIRST), inUse = kxGetLe32(h + IH_IN_USE);
        if (IR_HEADER + u64{inUse} > length || firstAt + IE_KEY > inUse) result = NTFS_DIR_ENTRY_TOO_LONG;
        else result = Entries(w, h + firstAt, h + inUse, 0);
    }
    // Blocks still set after a complete walk are marked used but hang from no entry. After a walk
    // that stopped early the leftover bits would prove nothing, hence the test of result.
    if (!result && haveMap && bufferMap.GetNextSet(0) != STATE_MAP_NONE) result = kUnreached;
    for (NTFS_ATTRIBUTE** a : {&bitmap, &alloc, &root}) {
        int c = dir->CloseAttribute(a);
        if (!result) result = c;
    }
    return result;
}
