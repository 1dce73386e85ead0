// The tree, file and attribute reader. It trusts nothing it reads: entries
// are bounded by their block, trees by depth, and a DIRBLK or FNODE met a
// second time ends the walk. It reads through the hot-fix map, as drivers
// do: a bad sector's data lies in its replacement.
#include "hpfs/hpfs_read.h"

#include <set>

#include "core/kxhandle.h"
#include "hpfs/hpfs_disk.h"
#include "hpfs/hpfs_errors.h"
#include "hpfs_hotfix.h"

namespace {

// Walks the on-disk structures to return directory listings, file contents, sector runs and
// extended attributes. Each public function builds its own READER, lets Open check the super block
// and load the hot-fix map, and closes the handle when done; FNODEs, DIRBLKs, ALSECs and data all
// come in through ReadSectors. Directories recurse between Dir and Dirblk, which append to one
// output vector. File data, and attributes kept outside the FNODE, are first resolved to runs,
// which ReadRuns copies up to the exact byte length.
constexpr u32 MAX_DEPTH = 256;
// Levels count from 0 and are tested with >, so 0 to 16 pass. Directory trees and allocation trees
// share this limit.
constexpr u32 MAX_TREE = 16;

struct READER {
    u32 h = 0;
    u32 n = 0;
    // DIRBLKs, directory FNODEs and child ALSECs go into one set, so a sector taken as one kind
    // cannot be taken again as another. This is what ends a cycle.
    std::set<u32> seen;
    // Set by HpfsListTree alone; the other readers never reach Dirblk, the one place that uses it.
    std::vector<HPFS_ENTRY_INFO>* out = nullptr;
    HOTFIX_MAP hotfixes;
};

KXRESULT ReadSectors(READER& rd, u32 sector, void* buf, u32 count) {
    // The sum is widened because a damaged pointer could wrap it: 0xFFFFFFFE + 4 is 2 in 32 bits
    // and would pass.
    if (sector < HPFS_SYSTEM_SECTORS || u64{sector} + count > rd.n) return HPFS_ERR_DIR_READ;
    if (KXRESULT r = kxLogRead(rd.h, sector, buf, count)) return r;
    return rd.hotfixes.Patch(rd.h, sector, static_cast<u8*>(buf), count);
}

// On success the caller owns the open handle and must close it; on failure it is closed here, so
// callers simply return.
KXRESULT Open(partition_info_tag* pi, READER& rd) {
    if (KXRESULT r = kxLogOpen(pi, &rd.h)) return r;
    u8 super[SECTOR_SIZE];
    // Read directly, since ReadSectors needs the volume size and the hot-fix map, and neither is
    // known yet.
    KXRESULT r = kxLogRead(rd.h, HPFS_SUPER_SECTOR, super, 1);
    if (r == KX_OK && (Get32(super, SB_SIG1) != SB_SIGNATURE1 || Get32(super, SB_SECTS) > pi->sectorCount))
        r = HPFS_ERR_SUPER;
    rd.n = Get32(super, SB_SECTS);
    u8 spare[SECTOR_SIZE];
    if (r == KX_OK) r = kxLogRead(rd.h, HPFS_SPARE_SECTOR, spare, 1);
    if (r == KX_OK) r = rd.hotfixes.Load(rd.h, spare, rd.n);
    if (r) kxLogClose(rd.h);
    return r;
}

// Declared ahead because Dirblk and Dir call each other.
KXRESULT Dir(READER& rd, u32 fnode, const std::string& prefix, u32 depth);

KXRESULT Dirblk(READER& rd, u32 sector, u32 dirFnode, const std::string& prefix, u32 depth, u32 tree) {
    // A DIRBLK starts on a multiple of four sectors. Here tree counts levels within one directory,
    // while depth counts nested directories.
    if (tree > MAX_TREE || (sector & 3) || !rd.seen.insert(sector).second) return HPFS_ERR_DIRBLK;
    DIRBLK d;
    if (KXRESULT r = ReadSectors(rd, sector, d.b, DIRBLK_SECTORS)) return r;
    // The block also records its own sector, so a pointer that lands on a copy of some other
    // DIRBLK is caught.
    if (Get32(d.b, DB_SIG) != DIRBLK_SIGNATURE || Get32(d.b, DB_SELF) != sector) return HPFS_ERR_DIRBLK;
    const u32 end = Get32(d.b, DB_FIRST_FREE);
    if (end > DIRBLK_BYTES) return HPFS_ERR_DIRENT;
    for (u32 p = DB_ENTRIES; p < end;) {
        const u8* e = d.b + p;
        const u32 len = EntryLen(e);
        // The tests run in this order so that the name length is looked at only once the entry is
        // known to fit in the block. The minimum length also keeps p moving forward.
        if (len < DE_MIN_LEN || p + len > DIRBLK_BYTES || DE_NAME + e[DE_NAME_LEN] > len) return HPFS_ERR_DIRENT;
        // The subtree is walked before the entry itself, which lists a directory in tree order.
        // The end entry is tested only afterwards because it can carry a subtree too.
        if (EntryHasDown(e))
            if (KXRESULT r = Dirblk(rd, EntryDown(e), dirFnode, prefix, depth, tree + 1)) return r;
        if (EntryIsEnd(e)) break;
        if (!EntryIsSpecial(e)) {
            HPFS_ENTRY_INFO info;
            info.path = prefix + std::string(reinterpret_cast<const char*>(e + DE_NAME), e[DE_NAME_LEN]);
            info.dir = e[DE_ATTR] & DEA_DIRECTORY;
            info.attr = e[DE_ATTR];
            info.flags = e[DE_FLAGS];
            info.size = Get32(e, DE_SIZE);
            info.eaSize = Get32(e, DE_EA_SIZE);
            info.fnode = Get32(e, DE_FNODE);
            // A copy is stored, as the recursion below still needs info while further pushes may
            // reallocate the vector. A directory therefore comes before its contents.
            rd.out->push_back(info);
            if (info.dir)
                if (KXRESULT r = Dir(rd, info.fnode, info.path + "\\", depth + 1)) return r;
        }
        p += len;
    }
    return KX_OK;
}

KXRESULT Dir(READER& rd, u32 fnode, const std::string& prefix, u32 depth) {
    if (depth > MAX_DEPTH || !rd.seen.insert(fnode).second) return HPFS_ERR_PATH;
    FNODE f;
    if (KXRESULT r = ReadSectors(rd, fnode, f.b, 1)) return r;
    if (Get32(f.b, FN_SIG) != FNODE_SIGNATURE) return HPFS_ERR_NOT_DIR;
    // A directory's first leaf holds the sector of its root DIRBLK, so the tree level starts again
    // at 0.
    return Dirblk(rd, LeafDisk(FnodeAlblk(&f).Entry(0)), fnode, prefix, depth, 0);
}

// The leaves of an allocation tree in order, as {disk, count} runs.
KXRESULT Runs(READER& rd, ALBLK_VIEW hdr, bool inFnode, u32 depth, std::vector<std::pair<u32, u32>>* runs) {
    // Capacity depends on both the holder and the entry kind. A larger count would index past the
    // header's entries.
    const u32 capacity = inFnode ? (hdr.Nodes() ? FNODE_NODES : FNODE_LEAVES) : (hdr.Nodes() ? ALSEC_NODES : ALSEC_LEAVES);
    if (depth > MAX_TREE || hdr.Used() > capacity) return HPFS_ERR_ALLOC_COUNT;
    for (u32 i = 0; i < hdr.Used(); ++i) {
        const u8* e = hdr.Entry(i);
        if (!hdr.Nodes()) {
            runs->push_back({LeafDisk(e), LeafCount(e)});
            continue;
        }
        ALSEC a;
        const u32 child = NodeChild(e);
        if (!rd.seen.insert(child).second) return HPFS_ERR_ALSEC;
        if (KXRESULT r = ReadSectors(rd, child, a.bytes, 1)) return r;
        if (Get32(a.bytes, AS_SIG) != ALSEC_SIGNATURE) return HPFS_ERR_ALSEC;
        if (KXRESULT r = Runs(rd, AlsecAlblk(&a), false, depth + 1, runs)) return r;
    }
    return KX_OK;
}

KXRESULT ReadRuns(READER& rd, const std::vector<std::pair<u32, u32>>& runs, u32 bytes, std::vector<u8>* out) {
    // Zero-filled at full length first, so after a failed read the part not reached is zeros. A
    // length of 0 succeeds with an empty vector.
    out->assign(bytes, 0);
    u64 at = 0;
    std::vector<u8> buf;
    for (auto [disk, count] : runs) {
        if (at >= bytes) break;
        // Checked before the resize, so a damaged count cannot ask for a buffer larger than the
        // volume.
        if (disk < HPFS_SYSTEM_SECTORS || u64{disk} + count > rd.n) return HPFS_ERR_DIR_READ;
        buf.resize(u64{count} * SECTOR_SIZE);
        if (KXRESULT r = ReadSectors(rd, disk, buf.data(), count)) return r;
        // The last run is cut to the length: 1000 bytes over runs of one and two sectors take 512,
        // then 488.
        const u64 take = std::min<u64>(buf.size(), bytes - at);
        std::copy(buf.begin(), buf.begin() + static_cast<long>(take), out->begin() + static_cast<long>(at));
        at += take;
    }
    return at < bytes ? HPFS_ERR_FILE_SECTORS : KX_OK;
}

// The runs of an attribute list or value: one run, or an ALSEC tree.
KXRESULT ListRuns(READER& rd, u32 sector, bool alsec, u32 bytes, std::vector<std::pair<u32, u32>>* runs) {
    if (!alsec) {
        // Rounds up to whole sectors: 512 bytes need one, 513 need two.
        runs->push_back({sector, static_cast<u32>((u64{bytes} + SECTOR_SIZE - 1) / SECTOR_SIZE)});
        return KX_OK;
    }
    ALSEC a;
    if (KXRESULT r = ReadSectors(rd, sector, a.bytes, 1)) return r;
    if (Get32(a.bytes, AS_SIG) != ALSEC_SIGNATURE) return HPFS_ERR_ALSEC;
    return Runs(rd, AlsecAlblk(&a), false, 0, runs);
}

}  // namespace

KXRESULT HpfsListTree(partition_info_tag* pi, std::vector<HPFS_ENTRY_INFO>* out) {
    READER rd;
    rd.out = out;
    out->clear();
    if (KXRESULT r = Open(pi, rd)) return r;
    u8 super[SECTOR_SIZE];
    // Read again because Open keeps only the sector count from the super block.
    KXRESULT r = kxLogRead(rd.h, HPFS_SUPER_SECTOR, super, 1);
    // The empty prefix makes paths relative to the root, with no leading backslash. After an error
    // the vector keeps the entries found so far.
    if (r == KX_OK) r = Dir(rd, Get32(super, SB_ROOT_FNODE), "", 0);
    kxLogClose(rd.h);
    return r;
}

KXRESULT HpfsReadFile(partition_info_tag* pi, u32 fnode, std::vector<u8>* out) {
    READER rd;
    if (KXRESULT r = Open(pi, rd)) return r;
    FNODE f;
    KXRESULT r = ReadSectors(rd, fnode, f.b, 1);
    std::vector<std::pair<u32, u32>> runs;
    if (r == KX_OK && Get32(f.b, FN_SIG) != FNODE_SIGNATURE) r = HPFS_ERR_PARENT;
    if (r == KX_OK) r = Runs(rd, FnodeAlblk(&f), true, 0, &runs);
    // The runs cover whole sectors; the FNODE's size decides where the file ends.
    if (r == KX_OK) r = ReadRuns(rd, runs, Get32(f.b, FN_SIZE), out);
    kxLogClose(rd.h);
    return r;
}

KXRESULT HpfsFileRuns(partition_info_tag* pi, u32 fnode, std::vector<std::pair<u32, u32>>* runs) {
    runs->clear();
    READER rd;
    if (KXRESULT r = Open(pi, rd)) return r;
    FNODE f;
    KXRESULT r = ReadSectors(rd, fnode, f.b, 1);
    if (r == KX_OK && Get32(f.b, FN_SIG) != FNODE_SIGNATURE) r = HPFS_ERR_PARENT;
    if (r == KX_OK) r = Runs(rd, FnodeAlblk(&f), true, 0, runs);
    kxLogClose(rd.h);
    return r;
}

KXRESULT HpfsReadEas(partition_info_tag* pi, u32 fnode, std::vector<HPFS_EA>* out) {
    out->clear();
    READER rd;
    if (KXRESULT r = Open(pi, rd)) return r;
    FNODE f;
    KXRESULT r = ReadSectors(rd, fnode, f.b, 1);
    std::vector<u8> list;
    if (r == KX_OK) {
        const u32 aclIn = Get16(f.b, FN_ACL_IN_LEN), eaIn = Get16(f.b, FN_EA_IN_LEN);
        const u32 outLen = Get32(f.b, FN_EA_OUT_LEN);
        if (aclIn + eaIn > FN_INSIDE_BYTES || outLen > HPFS_EA_LIST_MAX) {
            r = HPFS_ERR_ALLOC_COUNT;
        } else if (outLen == 0) {
            // The ACL comes first in the FNODE's inside area: with 20 bytes of ACL and 30 of
            // attributes, the list is bytes 20 to 49.
            list.assign(f.b + FN_INSIDE + aclIn, f.b + FN_INSIDE + aclIn + eaIn);
        } else {
            std::vector<std::pair<u32, u32>> runs;
            r = ListRuns(rd, Get32(f.b, FN_EA_SECT), f.b[FN_EA_ALSEC] != 0, outLen, &runs);
            if (r == KX_OK) r = ReadRuns(rd, runs, outLen, &list);
        }
    }
    // An attribute starts with four bytes: flags, name length and a 16-bit value length. A shorter
    // tail is ignored.
    for (u32 p = 0; r == KX_OK && p + 4 <= list.size();) {
        HPFS_EA ea;
        ea.flags = list[p];
        const u32 nameLen = list[p + 1], valueLen = Get16(list.data(), p + 2);
        const u32 len = nameLen + valueLen + EA_HEAD_BYTES;
        if (u64{p} + len > list.size()) {
            r = HPFS_ERR_ALLOC_COUNT;
            break;
        }
        ea.name.assign(reinterpret_cast<const char*>(list.data() + p + 4), nameLen);
        // One byte after the name is skipped: with p at 0 and a 5-byte name, the name is bytes 4
        // to 8 and the value starts at 10.
        const u8* value = list.data() + p + 4 + nameLen + 1;
        if (ea.flags & EAF_OUTSIDE) {
            std::vector<std::pair<u32, u32>> runs;
            r = ListRuns(rd, Get32(value, 4), ea.flags & EAF_ALSEC, Get32(value, 0), &runs);
            if (r == KX_OK) r = ReadRuns(rd, runs, Get32(value, 0), &ea.value);
        } else {
            ea.value.assign(value, value + valueLen);
        }
        out->push_back(std::move(ea));
        p += len;
    }
    kxLogClose(rd.h);
    return r;
}
