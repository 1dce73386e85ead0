// The file records of a converted volume: one per FAT file and directory,
// with its names, times and attributes, its data where the FAT volume kept
// it, and each directory's index of what it holds.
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
#include "ntfs_convert_internal.h"
#include "ntfs_format_index.h"

namespace {

// Turns the tree read from the FAT volume into NTFS records without moving file data.
// BuildFileRecords first gives each node a record number, since names and index entries refer to
// records by number. It then writes each node's record, while collecting index entries under the
// parent, and builds the directory indexes last, once their entries are complete. Names too long
// for the record go to an extension record, and the same test that decides this also sizes the MFT
// beforehand. Errors travel as return codes: the first one is kept, later steps are skipped, and
// open records are still closed.
constexpr u8 kWin32 = 1, kDos = 2, kWin32AndDos = 3;
constexpr u32 kKeptAttributes = 0x27;  // read-only, hidden, system, archive

// `text` points into the node, so the node must stay in place while the name is used.
struct Name {
    const std::u16string* text;
    u8 type;
};

// A name that is its own short form is stored once for both name spaces. Otherwise the file gets
// two names, and with them two index entries and a link count of 2.
std::vector<Name> NamesOf(const FAT_NODE& n) {
    if (n.longName.empty() || n.longName == n.shortName) return {{&n.shortName, kWin32AndDos}};
    return {{&n.longName, kWin32}, {&n.shortName, kDos}};
}

u32 Attributes(const FAT_NODE& n) { return n.attr & kKeptAttributes; }

std::vector<u8> FileName(const FAT_NODE& n, const FAT_NODE& parent, const Name& name) {
    std::vector<u8> v(FN_NAME + 2 * name.text->size(), 0);
    // A reference holds the record number in the low 48 bits and the sequence in the high 16, so
    // the parent's must both be set by now.
    ntfsPutLe64(v.data() + FN_PARENT, u64{parent.record} | (u64{parent.sequence} << 48));
    // The order is creation, change of data, change of record, access. FAT has no time for the
    // third, so the second is used twice.
    const u64 times[4] = {n.created, n.written, n.written, n.accessed};
    for (int i = 0; i < 4; ++i) ntfsPutLe64(v.data() + FN_CREATION + 8 * i, times[i]);
    u64 allocated = 0;
    for (const FAT_EXTENT& x : n.data) allocated += u64{x.count} * SECTOR_SIZE;
    ntfsPutLe64(v.data() + FN_ALLOCATED, allocated);
    ntfsPutLe64(v.data() + FN_DATA_SIZE, n.size);
    kxPutLe32(v.data() + FN_ATTRIBUTES, Attributes(n) | (n.dir ? FILE_ATTR_DIRECTORY : 0));
    // One byte is enough: ReadDirectory refuses long names over 255 characters.
    v[FN_NAME_LENGTH] = static_cast<u8>(name.text->size());
    v[FN_NAME_TYPE] = name.type;
    for (std::size_t i = 0; i < name.text->size(); ++i) kxPutLe16(v.data() + FN_NAME + 2 * i, (*name.text)[i]);
    return v;
}

std::vector<u8> IndexEntry(const FAT_NODE& n, const std::vector<u8>& fileName) {
    // Entries are padded to 8 bytes while the key length stays exact: an entry of 106 bytes takes
    // 112, with zeros at its end.
    u32 length = ntfsRound8(IE_KEY + static_cast<u32>(fileName.size()));
    std::vector<u8> e(length, 0);
    ntfsPutLe64(e.data() + IE_REFERENCE, u64{n.record} | (u64{n.sequence} << 48));
    kxPutLe16(e.data() + IE_LENGTH, static_cast<u16>(length));
    kxPutLe16(e.data() + IE_KEY_LENGTH, static_cast<u16>(fileName.size()));
    std::memcpy(e.data() + IE_KEY, fileName.data(), fileName.size());
    return e;
}

int Data(NTFS_FRS* frs, const FAT_NODE& n) {
    NTFS_ATTRIBUTE* a = nullptr;
    // An empty file has no extents and gets a resident attribute without content. Otherwise each
    // FAT extent becomes a run at the same sectors, so the data stays where it is.
    int r = frs->OpenAttribute(n.data.empty() ? FORM_RESIDENT : FORM_NONRESIDENT, AT_DATA, 0, nullptr, -1, 1, &a);
    u64 allocated = 0;
    for (const FAT_EXTENT& x : n.data) {
        if (!r) r = a->AddRun(x.first, x.count);
        allocated += u64{x.count} * SECTOR_SIZE;
    }
    if (!r && !n.data.empty()) r = a->SetAttributeSize(n.size, allocated, n.size, 1, 0);
    int c = a ? frs->CloseAttribute(&a) : KX_OK;
    return r ? r : c;
}

// The names in a record of their own, named by the base's attribute list.
int NamesRecord(NTFS_FRS* base, const std::vector<std::vector<u8>>& names) {
    NTFS_VOLUME* vol = base->volume;
    u32 number = 0;
    int r = vol->AllocateFrs(&number);
    NTFS_FRS* ext = nullptr;
    if (!r) r = vol->OpenFrs(number, FRS_MODE_NEW_USED, &ext);
    if (r) return r;
    u8* img = ext->Image();
    ext->InitFrs(img, FRS_IN_USE);
    ext->flags |= NF_VALID | NF_IN_USE;
    // A new record: nothing refers to an older use of it.
    constexpr u16 kSequence = 1;
    kxPutLe16(img + FRS_SEQUENCE, kSequence);
    // The reference to the base is what makes this an extension record.
    ntfsPutLe64(img + FRS_BASE, u64{base->number} | (u64{base->Sequence()} << 48));
    std::vector<u16> instances;
    for (const std::vector<u8>& v : names) {
        u8* h = nullptr;
        if (!r) r = ext->AddResidentAttr(AT_FILE_NAME, 0, nullptr, static_cast<u32>(v.size()), v.data(), &h);
        if (!r) h[AH_INDEXED] |= 1;
        // The attribute list names an attribute by its record and instance number, so the
        // instances are kept until the list entries are made.
        if (!r) instances.push_back(kxGetLe16(h + AH_INSTANCE));
    }
    // Its base checks it: the record is an extension of that one.
    if (!r) r = vol->WriteFrs(base, number, ext->Image());
    int c = vol->CloseFrs(&ext);
    if (!r) r = c;
    // The list gets its entries only after the extension has been written and closed without
    // error.
    for (u16 instance : instances)
        if (!r) r = base->AddAttributeListEntry(number, AT_FILE_NAME, 0, nullptr, 0, instance, kSequence);
    return r;
}

int Record(NTFS_VOLUME* vol, const FAT_NODE& n, const std::vector<std::vector<u8>>& names) {
    NTFS_FRS* frs = nullptr;
    int r = vol->OpenFrs(n.record, FRS_MODE_NEW_USED, &frs);
    if (r) return r;
    u8* img = frs->Image();
    frs->InitFrs(img, FRS_IN_USE);
    frs->flags |= NF_VALID | NF_IN_USE;
    // Has to be set before NamesRecord, which puts the base's sequence into the extension's
    // reference.
    kxPutLe16(img + FRS_SEQUENCE, n.sequence);
    u8 si[SI_SIZE] = {};
    const u64 times[4] = {n.created, n.written, n.written, n.accessed};
    for (int i = 0; i < 4; ++i) ntfsPutLe64(si + 8 * i, times[i]);
    kxPutLe32(si + SI_ATTRIBUTES, Attributes(n));
    r = frs->AddResidentAttr(AT_STANDARD_INFORMATION, 0, nullptr, SI_SIZE, si, nullptr);
    if (!r) r = frs->AddSecurityDescriptorAttr(3);
    if (NamesMoveOut(n, vol->frsSize)) {
        // The list must exist before NamesRecord adds entries to it.
        if (!r) r = frs->AddAttributeListAttr();
        if (!r) r = NamesRecord(frs, names);
    } else {
        for (const std::vector<u8>& v : names) {
            u8* h = nullptr;
            if (!r) r = frs->AddResidentAttr(AT_FILE_NAME, 0, nullptr, static_cast<u32>(v.size()), v.data(), &h);
            if (!r) h[AH_INDEXED] |= 1;
        }
    }
    // A directory gets no data here; Index opens its record again later and adds the index.
    if (!r && !n.dir) r = Data(frs, n);
    // Each name counts as a link, also when the names lie in the extension record.
    kxPutLe16(frs->Image() + FRS_LINKS, static_cast<u16>(names.size()));
    if (!r) r = frs->Write();
    int c = vol->CloseFrs(&frs);
    return r ? r : c;
}

int Index(NTFS_VOLUME* vol, u32 record, std::vector<std::vector<u8>> entries) {
    NTFS_FRS* dir = nullptr;
    int r = vol->OpenFrs(record, FRS_MODE_IN_USE, &dir);
    if (!r) r = BuildDirectoryIndex(dir, std::move(entries));
    int c = dir ? vol->CloseFrs(&dir) : KX_OK;
    return r ? r : c;
}

}  // namespace

// What a record needs besides its names: header, standard information,
// security descriptor and end mark, and room for the index root with the
// allocation's and bitmap's headers, or for the data's header and runs.
bool NamesMoveOut(const FAT_NODE& n, u32 frsSize) {
    constexpr u32 kHeader = 56, kInfo = 72, kSecurity = 104, kEnd = 8, kIndex = 224, kDataHeader = 72;
    u32 names = 0;
    // In a record of 1024 bytes, a long name of 255 characters takes 600 bytes and a short one of
    // 12 takes 120. With 240 fixed bytes and 224 for a directory's index that makes 1184, so the
    // names move out.
    for (const Name& name : NamesOf(n)) names += ntfsRound8(24 + FN_NAME + 2 * static_cast<u32>(name.text->size()));
    // Runs beyond the first few go to extents of their own as in any record.
    u32 rest = n.dir ? kIndex : kDataHeader + 8 * static_cast<u32>(std::min<std::size_t>(n.data.size(), 4));
    return kHeader + kInfo + kSecurity + kEnd + names + rest > frsSize;
}

// Uses the test that Record uses, so the count matches the extension records made later. The root,
// node 0, is left out.
u32 ExtensionRecords(const FAT_TREE& tree, u32 frsSize) {
    u32 n = 0;
    for (std::size_t i = 1; i < tree.nodes.size(); ++i) n += NamesMoveOut(tree.nodes[i], frsSize);
    return n;
}

int BuildFileRecords(NTFS_VOLUME* vol, FAT_TREE* tree, u16 rootSequence, std::vector<std::vector<u8>>* rootEntries) {
    std::vector<FAT_NODE>& nodes = tree->nodes;
    // The root's number and sequence must be in place before its children's names are built, as
    // these refer to it.
    nodes[0].record = FRS_ROOT;
    nodes[0].sequence = rootSequence;
    // Two files below the root, one of them with an extension record, ask for FRS_FIRST_USER + 3
    // records.
    u32 want = FRS_FIRST_USER + static_cast<u32>(nodes.size() - 1) + ExtensionRecords(*tree, vol->frsSize);
    if (want > vol->GetMftRecords())
        if (int r = vol->EnlargeMft(want - vol->GetMftRecords())) return r;
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        if (int r = vol->AllocateFrs(&nodes[i].record)) return r;
        // Every record is new: nothing can refer to an older use of it.
        nodes[i].sequence = 1;
    }
    std::vector<std::vector<std::vector<u8>>> entries(nodes.size());
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        const FAT_NODE& n = nodes[i];
        std::vector<std::vector<u8>> names;
        for (const Name& name : NamesOf(n)) {
            names.push_back(FileName(n, nodes[n.parent], name));
            // The bytes of the name attribute serve as the index key too, so the two cannot
            // differ.
            entries[n.parent].push_back(IndexEntry(n, names.back()));
        }
        if (int r = Record(vol, n, names)) return r;
    }
    // A second pass, because a directory comes before its children in `nodes` and its entries are
    // complete only after the loop above.
    for (std::size_t i = 1; i < nodes.size(); ++i)
        if (nodes[i].dir)
            if (int r = Index(vol, nodes[i].record, std::move(entries[i]))) return r;
    for (std::vector<u8>& e : entries[0]) rootEntries->push_back(std::move(e));
    return KX_OK;
}
