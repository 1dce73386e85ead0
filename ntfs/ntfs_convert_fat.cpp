// Reading a FAT volume whole for its conversion: the tree of files and
// directories, long names joined from their entries, and the use of every
// sector. Everything read off the disk is bounded: chains by the cluster
// count, directories by their chains, the depth by the longest path.
#include <cstring>
#include <string>
#include <vector>

#include "core/codepage.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "fat/fat_boot.h"
#include "fat/fat_dirent.h"
#include "fat/fat_flat.h"
#include "fat/fat_types.h"
#include "fat/fat_vars.h"
#include "fat/fat_volume.h"
#include "ntfs/ntfs_convert.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs_convert_fat.h"

namespace {

// A path of 260 characters holds no more levels than this.
constexpr u32 kMaxDepth = 130;

// FAT links as one table for every FAT width: a link, 0 free, or a mark.
constexpr u32 kBad = 0xFFFFFFF7u, kEnd = 0xFFFFFFFFu;

// State of one read. LoadFat16 or LoadFat32 must come first, since they set the geometry and
// `next`, on which ClusterSector, Chain and Mark all rest. Walk then opens the disk, sizes `owned`
// and goes through the directories, with ReadDirectory adding their entries to the tree.
struct Reader {
    partition_info_tag* pi;
    u32 handle = 0;
    FAT_TREE* tree;
    std::vector<u8> owned;  // per cluster: taken by a chain already
    std::vector<u32> next;  // per cluster number 0 .. lastClust
    u32 firstRootSect = 0, firstDataSect = 0, spc = 0, lastClust = 0, bytesPerClust = 0;
    u32 rootClust = 0;  // FAT32: the root's first cluster; 0: a fixed root

    // Closes the disk on each way out of Walk, its early error returns included.
    ~Reader() {
        if (handle) kxLogClose(handle);
    }

    int Damaged(const std::string& why) {
        tree->damage = why;
        return CONVERT_DAMAGED;
    }

    // Cluster numbers start at 2, so c must be at least 2 or the subtraction wraps. With data at
    // sector 100 and 4 sectors per cluster, cluster 5 starts at 112.
    u32 ClusterSector(u32 c) const { return firstDataSect + (c - 2) * spc; }

    // The chain from `first`, each cluster owned by one chain only.
    int Chain(u32 first, std::vector<u32>* out) {
        // Clusters are marked as they are passed, so a chain that comes back to itself stops at
        // the ownership test. A free link (0) in mid-chain becomes c and fails the range test on
        // the next turn. Marks made before a failure stay, as the caller gives up the whole read.
        for (u32 c = first, steps = 0;; ++steps) {
            if (c < 2 || c > lastClust) return Damaged("a chain leaves the volume");
            if (owned[c]) return Damaged("two chains share a cluster");
            if (steps >= lastClust) return Damaged("a chain loops");
            owned[c] = 1;
            out->push_back(c);
            u32 link = next[c];
            if (link == kEnd) return KX_OK;
            if (link == kBad) return Damaged("a chain runs through a bad cluster");
            c = link;
        }
    }

    void Mark(const std::vector<u32>& clusters, std::size_t from, u8 state) {
        for (std::size_t i = from; i < clusters.size(); ++i) {
            u32 s = ClusterSector(clusters[i]);
            std::memset(tree->sectors.data() + s, state, spc);
        }
    }

    int Read(u32 sector, u8* buffer, u32 count) { return static_cast<int>(kxLogRead(handle, sector, buffer, count)); }

    // The fixed root fills the sectors between its start and the data area; a length of zero gives
    // an empty directory and no read.
    int FixedRoot(std::vector<u8>* out) {
        u32 n = firstDataSect - firstRootSect;
        out->resize(u64{n} * SECTOR_SIZE);
        return n ? Read(firstRootSect, out->data(), n) : KX_OK;
    }

    int LoadFat16();
    int LoadFat32();
    int Walk();
    int ReadDirectory(u32 node, const std::vector<u8>& bytes);
};

int Reader::LoadFat16() {
    sFATVARS v{};
    KXRESULT r = InitFatVarsAndFat(pi, &v);
    if (r == KX_OK) {
        firstRootSect = v.firstRootSect, firstDataSect = v.firstDataSect;
        spc = 1u << v.clustShift, lastClust = v.lastClust, bytesPerClust = v.bytesPerClust;
        next.resize(u64{lastClust} + 1);
        for (u32 c = 0; c <= lastClust; ++c) {
            u16 e = v.fat16[c];
            // Widens the 16-bit marks to the common ones: 0xFFF7 becomes kBad, 0xFFF8 to 0xFFFF
            // become kEnd. Other values stay as they are, and Chain refuses those beyond
            // lastClust.
            next[c] = e == 0xFFF7 ? kBad : e >= 0xFFF8 ? kEnd : e;
        }
    }
    // The table has been copied into `next`, and it is released after a failed load as well.
    if (v.fat16) kxFreeMemory(&v.fat16);
    if (r == FAT_ERR_GEOMETRY || r == FAT_ERR_FS_TOO_BIG || r == FAT_ERR_CLUSTER_TOO_BIG) return CONVERT_NOT_FAT;
    return static_cast<int>(r);
}

int Reader::LoadFat32() {
    FAT_VOLUME vol(pi);
    if (vol.Init() != KX_OK || !vol.vars || vol.vars->fatType != FAT_TYPE_32) return CONVERT_NOT_FAT;
    const FAT_VARS& v = *vol.vars;
    spc = v.sectsPerClust, lastClust = v.GetLastClust(), bytesPerClust = spc * SECTOR_SIZE;
    // FAT32 has no fixed root, so both starts are the same sector.
    firstDataSect = firstRootSect = v.FirstDataSect();
    rootClust = v.rootClust;
    // Clusters 2 to lastClust are lastClust - 1 in number. With data at 100, lastClust 11 and 8
    // sectors each, the end is 100 + 10 * 8 = 180, which must fit the partition, or marking the
    // last clusters would write past the sector map. The sum is taken in 64 bits so that it cannot
    // wrap.
    if (!spc || u64{firstDataSect} + u64{lastClust - 1} * spc > pi->sectorCount) return CONVERT_NOT_FAT;
    next.resize(u64{lastClust} + 1);
    for (u32 c = 2; c <= lastClust; ++c) {
        u32 e = vol.vars->GetNextClust(c);
        next[c] = FatIsBad(e) ? kBad : FatIsMark(e) ? kEnd : e;
    }
    return KX_OK;
}

u8 LfnChecksum(const u8* name11) {
    u8 sum = 0;
    // Rotates the sum right by one bit, then adds the next byte modulo 256. All eleven bytes
    // count, padding blanks included, so it must run on the raw name.
    for (int i = 0; i < 11; ++i) sum = static_cast<u8>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
    return sum;
}

std::u16string ShortName(const FAT_DIRENTRY* e, bool lowerBase, bool lowerExt) {
    char base[9] = {}, ext[4] = {};
    std::memcpy(base, e->name, 8);
    std::memcpy(ext, e->name + 8, 3);
    // 0xE5 as first byte means a deleted entry, so FAT stores a real 0xE5 as 0x05.
    if (static_cast<u8>(base[0]) == 0x05) base[0] = static_cast<char>(0xE5);
    // Only trailing blanks go; those inside a name stay. "README  TXT" with both lower-case flags
    // gives "readme.txt".
    for (int i = 7; i >= 0 && base[i] == ' '; --i) base[i] = 0;
    for (int i = 2; i >= 0 && ext[i] == ' '; --i) ext[i] = 0;
    std::string name(base);
    auto lower = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return s;
    };
    if (lowerBase) name = lower(name);
    if (ext[0]) name += "." + (lowerExt ? lower(ext) : std::string(ext));
    std::vector<char16_t> wide(name.size() + 1, 0);
    cpcvt(CP_KX_UCS2, wide.data(), CP_KX_OEM, name.c_str(), static_cast<u32>(2 * wide.size()));
    wide.back() = 0;
    return std::u16string(wide.data());
}

// Days since 1970-01-01 of a civil date.
s64 DaysFromCivil(s64 y, u32 m, u32 d) {
    // The year is taken to start in March, so a leap day is its last day and the month formula
    // needs no leap case. 1980-01-01 counts as year 1979, day 306, and comes out as 3652 days.
    y -= m <= 2;
    s64 era = (y >= 0 ? y : y - 399) / 400;
    u32 yoe = static_cast<u32>(y - era * 400);
    u32 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    u32 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<s64>(doe) - 719468;
}

}  // namespace

u64 FatTimeToNt(u16 date, u16 time, u32 hundredths) {
    u32 day = date & 0x1F, month = (date >> 5) & 0x0F;
    // A zero day or month means no date. A day past the month's end is not refused but runs on
    // into the next month.
    if (!day || !month || month > 12) return 0;
    s64 seconds = DaysFromCivil(1980 + (date >> 9), month, day) * 86400 + (time >> 11) * 3600 +
                  ((time >> 5) & 0x3F) * 60 + (time & 0x1F) * 2;
    // NT time counts 100 ns units, so a hundredth of a second is 100000 of them. Up to 199
    // hundredths are useful: FAT times step by two seconds, and this supplies the odd one.
    return ntfsPosixToNtTime(static_cast<u32>(seconds)) + u64{hundredths} * 100000;
}

// Long-name entries stand before their short entry, highest ordinal first. They are gathered in
// `lfn` and used only if the run is unbroken and its checksum fits the short entry that follows;
// otherwise the file keeps its short name alone.
int Reader::ReadDirectory(u32 node, const std::vector<u8>& bytes) {
    char16_t lfn[20 * 13 + 1] = {};
    int expect = 0;  // the next long-name entry's ordinal, 0: none gathering
    u8 checksum = 0;
    bool complete = false;
    for (std::size_t at = 0; at + FAT_DIRENTRY_SIZE <= bytes.size(); at += FAT_DIRENTRY_SIZE) {
        const FAT_DIRENTRY* e = FatEntryAt(bytes.data() + at, 0);
        if (e->IsEnd()) break;
        if (e->IsDeleted()) {
            expect = 0, complete = false;
            continue;
        }
        if (e->IsLfn()) {
            const u8* raw = bytes.data() + at;
            int ordinal = raw[0] & 0x1F;
            if (raw[0] & 0x40) {
                std::memset(lfn, 0, sizeof lfn);
                expect = ordinal, checksum = raw[13], complete = false;
            }
            // Must come before the store below: ordinals run up to 31, but `lfn` has room for 20
            // entries. A gap, a wrong order or another checksum drops the name gathered so far.
            if (!ordinal || ordinal != expect || raw[13] != checksum || ordinal > 20) {
                expect = 0, complete = false;
                continue;
            }
            static const u8 kUnits[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
            // Ordinal 1 holds the first 13 characters, ordinal 2 those at 13 to 25. The units lie
            // in three separate groups within the entry.
            for (int i = 0; i < 13; ++i) lfn[(ordinal - 1) * 13 + i] = static_cast<char16_t>(kxGetLe16(raw + kUnits[i]));
            complete = --expect == 0;
            continue;
        }
        bool named = complete && checksum == LfnChecksum(e->name);
        expect = 0, complete = false;
        // Long-name entries carry the label bit too, so they have to be dealt with above. A label
        // counts only in the root, and the first one that is not empty wins.
        if (e->attr & FAT_ATTR_LABEL) {
            if (node == 0 && tree->label.empty()) {
                // The label's eleven characters carry no dot.
                char base[12] = {};
                std::memcpy(base, e->name, 11);
                for (int i = 10; i >= 0 && base[i] == ' '; --i) base[i] = 0;
                std::vector<char16_t> wide(sizeof base + 1, 0);
                cpcvt(CP_KX_UCS2, wide.data(), CP_KX_OEM, base, static_cast<u32>(2 * wide.size()));
                wide.back() = 0;
                tree->label = wide.data();
            }
            continue;
        }
        // "." and ".." would make the directory a child of itself and of its parent.
        if (e->IsDot()) continue;
        FAT_NODE n;
        n.parent = node;
        n.attr = e->attr;
        n.dir = (e->attr & FAT_ATTR_DIR) != 0;
        n.shortName = ShortName(e, e->ntFlags & 0x08, e->ntFlags & 0x10);
        if (named) {
            lfn[20 * 13] = 0;
            std::u16string l;
            // A name that does not fill its last entry ends in 0 followed by 0xFFFF; twenty full
            // entries hold 260 characters, hence the length test.
            for (const char16_t* p = lfn; *p && *p != 0xFFFF; ++p) l += *p;
            if (l.size() > 255) return Damaged("a long name is longer than 255 characters");
            n.longName = l;
        }
        n.written = FatTimeToNt(e->GetDate(), e->GetTime(), 0);
        u32 tenths = e->createTenths;
        n.created = FatTimeToNt(kxGetLe16(e->createDate), kxGetLe16(e->createTime), tenths < 200 ? tenths : 0);
        n.accessed = FatTimeToNt(kxGetLe16(e->accessDate), 0, 0);
        // `written` is settled first because the other two times fall back on it.
        if (!n.written) n.written = ntfsGetCurrentTime();
        if (!n.created) n.created = n.written;
        if (!n.accessed) n.accessed = n.written;
        // The high word is FAT32's; FAT16 keeps an OS/2 handle there.
        u32 first = e->GetLow() | (rootClust ? u32{e->GetHigh()} << 16 : 0);
        std::vector<u32> chain;
        if (n.dir) {
            if (!first) return Damaged("a directory without clusters");
            if (int r = Chain(first, &chain)) return r;
            Mark(chain, 0, FAT_SECT_SYSTEM);
        } else {
            n.size = e->GetSize();
            // Rounds up to clusters: 5000 bytes in clusters of 2048 need 3. An empty file needs
            // none.
            u64 need = (u64{n.size} + bytesPerClust - 1) / bytesPerClust;
            if (first) {
                if (int r = Chain(first, &chain)) return r;
            } else if (n.size) {
                return Damaged("a file without clusters has a size");
            }
            if (chain.size() < need) return Damaged("a file is longer than its chain");
            // The whole chain is marked SYSTEM, then the part the size needs is marked DATA. A
            // file needing 3 of its 5 clusters leaves the last two as SYSTEM, and its extents
            // leave them out.
            Mark(chain, 0, FAT_SECT_SYSTEM);
            chain.resize(static_cast<std::size_t>(need));
            Mark(chain, 0, FAT_SECT_DATA);
            for (u32 c : chain) {
                u32 s = ClusterSector(c);
                // A cluster that starts where the last extent ends lengthens it, so a file in one
                // piece has one extent.
                if (!n.data.empty() && n.data.back().first + n.data.back().count == s) n.data.back().count += spc;
                else n.data.push_back({s, spc});
            }
        }
        u32 index = static_cast<u32>(tree->nodes.size());
        if (n.dir) n.firstCluster = first;
        tree->nodes.push_back(std::move(n));
        // The parent is reached by index, since push_back may have moved the nodes.
        tree->nodes[node].children.push_back(index);
    }
    return KX_OK;
}

int Reader::Walk() {
    if (int r = pi->fsKind == FS_FAT32 ? LoadFat32() : LoadFat16()) return r;
    if (int r = static_cast<int>(kxLogOpen(pi, &handle))) return r;
    tree->sectorsPerCluster = spc;
    tree->firstDataSect = firstDataSect;
    tree->sectors.assign(pi->sectorCount, FAT_SECT_FREE);
    std::memset(tree->sectors.data(), FAT_SECT_SYSTEM, firstDataSect);
    owned.assign(u64{lastClust} + 1, 0);
    // Clusters in use that no file owns, and bad ones.
    for (u32 c = 2; c <= lastClust; ++c) {
        // Each cluster in use starts as SYSTEM or BAD. ReadDirectory later turns file data into
        // DATA, so what no file claims keeps this mark.
        if (next[c] == 0) continue;
        std::memset(tree->sectors.data() + ClusterSector(c), next[c] == kBad ? FAT_SECT_BAD : FAT_SECT_SYSTEM, spc);
    }
    tree->nodes.assign(1, FAT_NODE{});
    tree->nodes[0].dir = true;
    if (rootClust) {
        std::vector<u32> chain;
        // Run for its ownership marks: a file or directory that shares a cluster with the root is
        // then found out. The clusters are gathered again when the root is read.
        if (int r = Chain(rootClust, &chain)) return r;
        tree->nodes[0].firstCluster = rootClust;
    }
    // A stack of its own in place of recursion, so deep nesting on the disk cannot exhaust the
    // program's stack.
    std::vector<std::pair<u32, u32>> pending{{0, 0}};  // node, depth
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        if (depth > kMaxDepth) return Damaged("directories are nested too deep");
        std::vector<u8> bytes;
        if (node == 0 && !rootClust) {
            if (int r = FixedRoot(&bytes)) return r;
        } else {
            // The directory's clusters, already owned by its chain.
            std::vector<u32> chain;
            // Chain cannot be used again here, as it would refuse clusters already owned.
            for (u32 c = tree->nodes[node].firstCluster, steps = 0; c >= 2 && c <= lastClust && steps <= lastClust;
                 ++steps) {
                chain.push_back(c);
                if (next[c] == kEnd) break;
                c = next[c];
            }
            bytes.resize(chain.size() * bytesPerClust);
            for (std::size_t i = 0; i < chain.size(); ++i)
                if (int r = Read(ClusterSector(chain[i]), bytes.data() + i * bytesPerClust, spc)) return r;
        }
        std::size_t before = tree->nodes.size();
        if (int r = ReadDirectory(node, bytes)) return r;
        // The nodes added since `before` are this directory's entries; its subdirectories go on
        // the stack one level deeper. A parent thus has a lower index than its children.
        for (std::size_t i = before; i < tree->nodes.size(); ++i)
            if (tree->nodes[i].dir) pending.push_back({static_cast<u32>(i), depth + 1});
    }
    return KX_OK;
}

int ReadFatTree(partition_info_tag* pi, FAT_TREE* tree) {
    // The members are filled by position, so the order of the first five in Reader matters.
    Reader r{pi, 0, tree, {}, {}};
    return r.Walk();
}
