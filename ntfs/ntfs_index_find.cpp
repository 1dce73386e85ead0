// Opening a directory index and finding names in it. Every node's entries
// are bounded by its header, every buffer is visited at most once per
// search, and a sub-node that leads back up the path is damage.
#include <cstring>
#include <new>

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

const char16_t kI30[4] = {u'$', u'I', u'3', u'0'};

}  // namespace

const void* ntfsI30Name() { return kI30; }

int NTFS_INDEX::Init(NTFS_FRS* record, u32 mode) {
    if (flags & NI_OPEN) UnInit();
    frs = record;
    int r = record->OpenAttribute(FORM_RESIDENT, AT_INDEX_ROOT, 4, kI30, -1, mode == INDEX_MODE_CREATE, &root);
    if (r) {
        UnInit();
        return r;
    }
    // A directory without this attribute is no error: its entries all fit in the root, and
    // LoadBuffer refuses any sub-node.
    if (record->OpenAttribute(FORM_NONRESIDENT, AT_INDEX_ALLOCATION, 4, kI30, -1, 0, &allocation) != KX_OK)
        allocation = nullptr;
    u32 length = 0;
    u8* v = RootValue(&length);
    if (!v || length < IR_HEADER + IH_SIZE) {
        UnInit();
        return NTFS_BAD_ATTR_POS;
    }
    if (allocation) {
        u32 bytes = kxGetLe32(v + IR_BYTES_PER_BUFFER);
        // The two ways the root states the buffer size must agree: 8 clusters of 512 bytes match
        // 4096. Zero clusters and zero bytes would agree too, so the minimum of one sector is
        // tested as well.
        if (bytes != u32{v[IR_CLUSTERS_PER_BUFFER]} * frs->volume->bytesPerCluster || bytes < SECTOR_SIZE ||
            bytes % SECTOR_SIZE) {
            UnInit();
            return NTFS_BAD_IAB_SIZE;
        }
    }
    // Set last, so Walk and WriteBuffer refuse an index whose opening failed halfway.
    flags = NI_OPEN;
    return KX_OK;
}

// Also cleans up after a failed Init. Both attributes are closed even if the first close fails,
// and the first error is returned. The held buffer is dropped without being written.
int NTFS_INDEX::UnInit() {
    delete[] buffer;
    buffer = nullptr;
    flags = 0;
    int r = KX_OK;
    if (frs) {
        r = frs->CloseAttribute(&allocation);
        int c = frs->CloseAttribute(&root);
        if (!r) r = c;
    }
    frs = nullptr;
    return r;
}

u8* NTFS_INDEX::RootValue(u32* length) { return root ? root->GetResidentAttrData(length) : nullptr; }

// A sound tree reads each of its buffers once per search.
void NTFS_INDEX::ResetVisits() {
    visits = 0;
    u32 size = BytesPerBuffer();
    // An allocation of 16384 bytes with 4096-byte buffers allows 5 loads, one more than it has
    // buffers. Without an allocation the limit is 0.
    maxVisits = allocation && size ? static_cast<u32>(allocation->GetAllocatedLength() / size) + 1 : 0;
}

u32 NTFS_INDEX::BytesPerBuffer() const {
    u32 length = 0;
    u8* v = root ? root->GetResidentAttrData(&length) : nullptr;
    return v && length >= IR_HEADER ? kxGetLe32(v + IR_BYTES_PER_BUFFER) : 0;
}

bool NTFS_INDEX::InBuffer(const u8* p) const {
    return buffer && p >= buffer && p < buffer + BytesPerBuffer();
}

// On success the caller owns the new buffer and must delete it or store it in the buffer member;
// on failure *out is null.
int NTFS_INDEX::LoadBuffer(u64 vcn, u8** out) {
    *out = nullptr;
    if (!allocation) return NTFS_NO_DIR_BUFFER;
    if (++visits > maxVisits) return NTFS_DIR_ENTRY_TOO_LONG;
    u32 size = BytesPerBuffer();
    u8* b = new (std::nothrow) u8[size];
    if (!b) return KX_ERR_NO_MEMORY;
    int r = allocation->ReadIab(allocation->IabPos(vcn), size, b);
    // A buffer records its own VCN. A different one means the read did not give the node the
    // parent entry points to.
    if (r == KX_OK && ntfsGetLe64(b + IAB_VCN) != vcn) r = NTFS_BAD_IAB_SIG;
    if (r) {
        delete[] b;
        return r;
    }
    *out = b;
    return KX_OK;
}

// Both offsets count from the index header, not from the start of the buffer or root value. First
// 40 and in use 200 give entries from 40 up to, but not including, 200.
int ntfsNodeBounds(u8* headerAt, u32 room, u8** first, u8** end) {
    u32 firstOffset = kxGetLe32(headerAt + IH_FIRST), inUse = kxGetLe32(headerAt + IH_IN_USE);
    if (room < IH_SIZE || firstOffset < IH_SIZE || inUse > room || firstOffset > inUse) return NTFS_DIR_ENTRY_TOO_LONG;
    *first = headerAt + firstOffset;
    *end = headerAt + inUse;
    return KX_OK;
}

int ntfsEntryCheck(const u8* e, const u8* end) {
    if (end - e < IE_KEY) return NTFS_DIR_ENTRY_TOO_LONG;
    u32 length = kxGetLe16(e + IE_LENGTH), keyLength = kxGetLe16(e + IE_KEY_LENGTH);
    u16 f = kxGetLe16(e + IE_FLAGS);
    // The minimum length also makes sure that a scan stepping by length moves forward and cannot
    // loop on a zero.
    if (length < IE_KEY || length % 8 || length > static_cast<u32>(end - e)) return NTFS_DIR_ENTRY_TOO_LONG;
    if (f & IE_SUBNODE && length < IE_KEY + 8) return NTFS_DIR_ENTRY_TOO_LONG;
    if (!(f & IE_LAST)) {
        if (keyLength < FN_NAME || IE_KEY + keyLength > length) return NTFS_DIR_ENTRY_TOO_LONG;
        // A 10-character name needs a key of at least 66 + 20 = 86 bytes. An end entry skips these
        // tests, since its key is never compared.
        if (FN_NAME + 2u * e[IE_KEY + FN_NAME_LENGTH] > keyLength) return NTFS_DIR_ENTRY_TOO_LONG;
    }
    return KX_OK;
}

// The VCN sits in the last 8 bytes: at offset 16 of a 24-byte entry. Call it only for a checked
// entry with IE_SUBNODE set.
u64 ntfsEntrySubnode(const u8* e) { return ntfsGetLe64(e + kxGetLe16(e + IE_LENGTH) - 8); }

// The whole tree in key order; the buffer holding the answer stays held.
int NTFS_INDEX::WalkNode(Goal goal, u8* first, u8* end, u32 nameLength, const void* name, u8** entry, u32 depth,
                         bool* done) {
    if (depth > NTFS_MAX_INDEX_DEPTH) return NTFS_DIR_ENTRY_TOO_LONG;
    for (u8* e = first;;) {
        if (int r = ntfsEntryCheck(e, end)) return r;
        u16 f = kxGetLe16(e + IE_FLAGS);
        // Names below an entry sort before it, so the sub-node comes first. The end entry can have
        // one too, which is why the end is tested only after this block.
        if (f & IE_SUBNODE) {
            u8* child = nullptr;
            if (int r = LoadBuffer(ntfsEntrySubnode(e), &child)) return r;
            u8* cf = nullptr;
            u8* ce = nullptr;
            int r = ntfsNodeBounds(child + IAB_HEADER, BytesPerBuffer() - IAB_HEADER, &cf, &ce);
            if (r == KX_OK) r = WalkNode(goal, cf, ce, nameLength, name, entry, depth + 1, done);
            // The match lies in the node of the innermost call that found it, so that child is
            // kept. Callers further up see buffer already set and free their own child.
            if (r == KX_OK && *done && !buffer) {
                buffer = child;
                bufferVcn = ntfsEntrySubnode(e);
                flags |= NI_HELD;
            } else {
                delete[] child;
            }
            if (r || *done) return r;
        }
        if (!(f & IE_LAST)) {
            const u8* key = e + IE_KEY;
            int c = ntfsCstrcmp(nameLength, name, key[FN_NAME_LENGTH], key + FN_NAME);
            if (c == 0) {
                *entry = e;
                *done = true;
                return goal == Goal::insert ? NTFS_FILE_EXISTS : KX_OK;
            }
        }
        if (f & IE_LAST) return KX_OK;
        e += kxGetLe16(e + IE_LENGTH);
    }
}

int NTFS_INDEX::Walk(Goal goal, u32 nameLength, const void* name, u8** entry) {
    *entry = nullptr;
    if (!(flags & NI_OPEN)) return NTFS_NOT_INIT;
    // WalkNode keeps the matching child only while buffer is null, so an old one has to go first.
    delete[] buffer;
    buffer = nullptr;
    flags &= ~NI_HELD;
    u32 length = 0;
    u8* v = RootValue(&length);
    u8* first = nullptr;
    u8* end = nullptr;
    if (int r = ntfsNodeBounds(v + IR_HEADER, length - IR_HEADER, &first, &end)) return r;
    bool done = false;
    ResetVisits();
    int r = WalkNode(goal, first, end, nameLength, name, entry, 0, &done);
    if (r || !done) {
        if (r != NTFS_FILE_EXISTS) *entry = nullptr;
        if (!done) {
            delete[] buffer;
            buffer = nullptr;
            flags &= ~NI_HELD;
        }
    }
    return r;
}

// A missing name is not an error: the result is KX_OK with *entry null. A found entry points into
// the root or the held buffer and lasts until the next search, edit or UnInit.
int NTFS_INDEX::FindEntry(u32 nameLength, const void* name, u8** entry) {
    return Walk(Goal::find, nameLength, name, entry);
}
