// A directory's $I30 index built whole from its entries, bottom up: the
// entries in collation order fill index buffers; the entry after each full
// buffer rises to the level above with that buffer as its subnode, until
// one level fits in the record's index root.
#include <algorithm>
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

// Negative because 0 is a real VCN, that of the first buffer.
constexpr s64 kNoChild = -1;
// Room the record keeps for the allocation's and the bitmap's headers.
constexpr u32 kAllocationRoom = 64 + 8 + 24;
// Header, the 8 bytes of the name $I30, and 8 bytes of bits, enough for 64 buffers.
constexpr u32 kBitmapRoom = 24 + 8 + 8;
constexpr u32 kRootHeader = 24 + 8 + IR_HEADER + IH_SIZE;
constexpr u32 kListEntry = 40;  // an entry named $I30

// Points into the entry vectors held by BuildDirectoryIndex, which must not be changed once items
// exist. The child is the VCN of the buffer with the smaller names.
struct Item {
    const std::vector<u8>* entry;
    s64 child;
};

u32 ItemSize(const Item& i) { return static_cast<u32>(i.entry->size()) + (i.child != kNoChild ? 8 : 0); }
u32 EndSize(s64 child) { return IE_KEY + (child != kNoChild ? 8 : 0); }

// The last argument is the subnode of the end entry, which counts towards the size as well.
u32 LevelSize(const std::vector<Item>& items, s64 last) {
    u32 n = EndSize(last);
    for (const Item& i : items) n += ItemSize(i);
    return n;
}

// The entries of one node and its end entry, subnode VCNs in their last
// eight bytes.
void PutEntries(std::vector<u8>& out, const std::vector<Item>& items, s64 last) {
    // The copied length field is replaced, since a subnode adds 8 bytes that the source entry
    // doesn't have.
    auto put = [&out](const u8* e, u32 length, u16 flags, s64 child) {
        std::size_t at = out.size();
        u32 size = length + (child != kNoChild ? 8 : 0);
        out.resize(at + size, 0);
        std::memcpy(out.data() + at, e, length);
        kxPutLe16(out.data() + at + IE_LENGTH, static_cast<u16>(size));
        kxPutLe16(out.data() + at + IE_FLAGS, static_cast<u16>(flags | (child != kNoChild ? IE_SUBNODE : 0)));
        if (child != kNoChild) ntfsPutLe64(out.data() + at + size - 8, static_cast<u64>(child));
    };
    for (const Item& i : items) put(i.entry->data(), static_cast<u32>(i.entry->size()), 0, i.child);
    u8 end[IE_KEY] = {};
    put(end, IE_KEY, IE_LAST, last);
}

std::vector<u8> Buffer(u32 size, u64 vcn, const std::vector<Item>& items, s64 last) {
    std::vector<u8> b(size, 0);
    u32 usaWords = size / SECTOR_SIZE + 1;
    kxPutLe32(b.data(), IAB_MAGIC);
    kxPutLe16(b.data() + 4, IAB_USA);
    kxPutLe16(b.data() + 6, static_cast<u16>(usaWords));
    ntfsPutLe64(b.data() + IAB_VCN, vcn);
    // Offsets in the index header count from that header, not from the start of the buffer, hence
    // the subtraction.
    u32 first = ntfsRound8(IAB_USA - IAB_HEADER + 2 * usaWords);
    std::vector<u8> entries;
    PutEntries(entries, items, last);
    u8* h = b.data() + IAB_HEADER;
    std::memcpy(h + first, entries.data(), entries.size());
    kxPutLe32(h + IH_FIRST, first);
    kxPutLe32(h + IH_IN_USE, first + static_cast<u32>(entries.size()));
    kxPutLe32(h + IH_ALLOCATED, size - IAB_HEADER);
    // Within a level either every entry has a subnode or none has, so the end entry speaks for the
    // whole node.
    h[IH_FLAGS] = last != kNoChild ? IH_LARGE : 0;
    return b;
}

// The order for sorting: names without regard to case first, then the exact units, then the
// shorter name.
bool Before(const std::vector<u8>& a, const std::vector<u8>& b) {
    u32 la = a[IE_KEY + FN_NAME_LENGTH], lb = b[IE_KEY + FN_NAME_LENGTH];
    const u8* na = a.data() + IE_KEY + FN_NAME;
    const u8* nb = b.data() + IE_KEY + FN_NAME;
    if (int c = ntfsCstrcmp(la, na, lb, nb)) return c < 0;
    // Equal but for case: the exact units decide.
    for (u32 i = 0; i < la && i < lb; ++i)
        if (kxGetLe16(na + 2 * i) != kxGetLe16(nb + 2 * i)) return kxGetLe16(na + 2 * i) < kxGetLe16(nb + 2 * i);
    return la < lb;
}

}  // namespace

// Takes the entries by value, so sorting doesn't disturb the caller's. Levels are built in memory
// first; then the root, the allocation and the bitmap are added to the record, which is written
// last.
int BuildDirectoryIndex(NTFS_FRS* dir, std::vector<std::vector<u8>> entries) {
    NTFS_VOLUME* vol = dir->volume;
    // Sorting reads the names, so each entry's size must agree with its name length beforehand.
    for (const std::vector<u8>& e : entries)
        if (e.size() < IE_KEY + FN_NAME || e.size() != ntfsRound8(IE_KEY + FN_NAME + 2 * e[IE_KEY + FN_NAME_LENGTH]))
            return NTFS_BAD_VALUE;
    std::sort(entries.begin(), entries.end(), Before);
    u32 clustersPerBuffer = vol->boot[BS_CLUSTERS_PER_IAB];
    u32 bufferSize = clustersPerBuffer * vol->bytesPerCluster;
    if (!bufferSize || bufferSize < SECTOR_SIZE) return NTFS_BAD_IAB_SIZE;
    u32 nodeRoom = bufferSize - IAB_HEADER - ntfsRound8(IAB_USA - IAB_HEADER + 2 * (bufferSize / SECTOR_SIZE + 1));
    u32 used = dir->BytesInUse() + 8;
    // A resident attribute list grows by an entry for each attribute added.
    u32 listEntry = (dir->flags & NF_LIST_LOADED) && !dir->listHeader[AH_NONRESIDENT] ? kListEntry : 0;
    // Up to three attributes are added, the root, the allocation and the bitmap, so three list
    // entries are reserved.
    u32 overhead = kRootHeader + kAllocationRoom + kBitmapRoom + 3 * listEntry;
    // Past this check, rootRoom - bufferRoom is at least EndSize(0), so the unsigned subtraction
    // can't wrap and a root holding only an end entry with a subnode fits.
    if (used + overhead + EndSize(0) > vol->frsSize) return NTFS_ATTR_NO_FIT;
    u32 rootRoom = vol->frsSize - used - kRootHeader - listEntry;
    const u32 bufferRoom = kAllocationRoom + kBitmapRoom + 2 * listEntry;

    std::vector<Item> items;
    for (const std::vector<u8>& e : entries) items.push_back({&e, kNoChild});
    s64 last = kNoChild;
    std::vector<std::vector<u8>> buffers;
    // Each pass makes one level of buffers; every buffer holds at least two
    // entries, so the levels shrink until one fits the root.
    while (LevelSize(items, last) > (buffers.empty() ? rootRoom : rootRoom - bufferRoom)) {
        std::vector<Item> up, node;
        u32 fill = 0;
        // Turns the collected node into a buffer and returns its VCN. VCNs count clusters: with 4
        // clusters per buffer, the third buffer gets 8.
        auto close = [&](s64 endChild) {
            s64 vcn = static_cast<s64>(buffers.size()) * clustersPerBuffer;
            buffers.push_back(Buffer(bufferSize, static_cast<u64>(vcn), node, endChild));
            node.clear();
            fill = 0;
            return vcn;
        };
        // With room for two entries and one cluster per buffer, A to E become buffer 0 with A and
        // B, C rising with subnode 0, and buffer 1 with D and E, which the end entry above points
        // to.
        for (std::size_t i = 0; i < items.size(); ++i) {
            const Item& item = items[i];
            // Room for an end entry is kept too, as the node may be closed at any next step.
            if (node.empty() || fill + ItemSize(item) + EndSize(item.child) <= nodeRoom) {
                node.push_back(item);
                fill += ItemSize(item);
                continue;
            }
            Item rising = item;
            // If the last entry rose itself, the final buffer would be empty. With A, B and C in
            // the node and D last, C rises and D opens the final buffer.
            if (i + 1 == items.size() && node.size() > 1) {
                // The last entry starts the last buffer; the one before it rises.
                rising = node.back();
                node.pop_back();
                s64 vcn = close(rising.child);
                up.push_back({rising.entry, vcn});
                node.push_back(item);
                fill = ItemSize(item);
                continue;
            }
            // The rising entry's old subnode holds the names just before it, so it becomes the end
            // subnode of the closed buffer; the entry takes that buffer as its new one.
            s64 vcn = close(item.child);
            up.push_back({item.entry, vcn});
        }
        // The remaining entries form the last buffer, whose end entry keeps the old end subnode;
        // the level above ends with this buffer.
        last = close(last);
        items = std::move(up);
    }

    std::vector<u8> value(IR_HEADER + IH_SIZE, 0);
    kxPutLe32(value.data() + IR_TYPE, AT_FILE_NAME);
    kxPutLe32(value.data() + IR_COLLATION, 1);
    kxPutLe32(value.data() + IR_BYTES_PER_BUFFER, bufferSize);
    value[IR_CLUSTERS_PER_BUFFER] = static_cast<u8>(clustersPerBuffer);
    PutEntries(value, items, last);
    u8* ih = value.data() + IR_HEADER;
    // Counted from the index header, without the root's own fields in front.
    u32 inUse = static_cast<u32>(value.size() - IR_HEADER);
    kxPutLe32(ih + IH_FIRST, IH_SIZE);
    kxPutLe32(ih + IH_IN_USE, inUse);
    kxPutLe32(ih + IH_ALLOCATED, inUse);
    ih[IH_FLAGS] = buffers.empty() ? 0 : IH_LARGE;
    // Handed over ahead of the open, which is given no value itself.
    dir->SetResidentData(static_cast<u32>(value.size()), value.data());
    NTFS_ATTRIBUTE* a = nullptr;
    int r = dir->OpenAttribute(FORM_RESIDENT, AT_INDEX_ROOT, 4, ntfsI30Name(), -1, 1, &a);
    if (!r) r = dir->CloseAttribute(&a);
    // Without buffers the root holds the whole index and the record can be written at once.
    if (r || buffers.empty()) return r ? r : dir->Write();

    u32 count = static_cast<u32>(buffers.size());
    r = dir->OpenAttribute(FORM_NONRESIDENT, AT_INDEX_ALLOCATION, 4, ntfsI30Name(), -1, 1, &a);
    u64 bytes = u64{count} * bufferSize;
    if (!r) r = a->AddClusts(count * clustersPerBuffer);
    // Space and sizes are in place before the first buffer is written.
    if (!r) r = a->SetAttributeSize(bytes, bytes, bytes, 1, 0);
    for (u32 i = 0; !r && i < count; ++i)
        r = a->WriteIab(bufferSize, a->IabPos(u64{i} * clustersPerBuffer), buffers[i].data());
    // Closed even after a failed write, but the first error is the one returned.
    int c = a ? dir->CloseAttribute(&a) : KX_OK;
    if (!r) r = c;
    std::vector<u8> bits(ntfsRound8((count + 7) / 8), 0);
    // One bit per buffer, not per cluster: 3 buffers set the first byte to 7 in an 8-byte value.
    for (u32 i = 0; i < count; ++i) bits[i / 8] = static_cast<u8>(bits[i / 8] | (1u << (i % 8)));
    dir->SetResidentData(static_cast<u32>(bits.size()), bits.data());
    if (!r) r = dir->OpenAttribute(FORM_RESIDENT, AT_BITMAP, 4, ntfsI30Name(), -1, 1, &a);
    if (!r) r = dir->CloseAttribute(&a);
    return r ? r : dir->Write();
}
