// One FAT directory entry becomes an HPFS entry with its FNODE: a directory
// gets its DIRBLK, a file keeps its clusters as the runs of its allocation
// tree (cut to its size; what lies past the size is given back).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/kxdebug.h"
#include "fat/fat_dirent.h"
#include "hpfs/hpfs_assign.h"
#include "hpfs/hpfs_convert.h"
#include "hpfs/hpfs_errors.h"
#include "hpfs/hpfs_smallcache.h"
#include "hpfs/hpfs_time.h"
#include "hpfs/hpfs_vars.h"
#include "hpfs_alloctree.h"
#include "hpfs_build.h"
#include "hpfs_convert_internal.h"
#include "hpfs_dirtree.h"

namespace {

constexpr u16 FAT16_BAD = 0xFFF7;
constexpr u32 NAME_MAX = 255;
constexpr u8 kEaFileName[FAT_NAME_LEN + 1] = "EA DATA  SF";

std::string Upper(const std::string& s) {
    std::string u = s;
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// The directory's FNODE by the FAT path of the directory.
KXRESULT ChDir(const std::string& dir) {
    u32 fnode = gConv.rootFnode;
    if (dir != "\\") {
        auto it = gConv.dirs.find(Upper(dir));
        if (it == gConv.dirs.end()) return HPFS_ERR_NO_DIR;
        fnode = it->second;
    }
    if (gCurDir.known && gCurDir.fnode == fnode) return KX_OK;
    return HpfsChDirFnode(fnode);
}

// The runs of the chain from `cluster`, each counted and released from the
// FAT as it is read, cut to the file's sectors.
KXRESULT ChainRuns(sFATVARS* v, u16 cluster, u32 size, std::vector<HPFS_LEAF>* out) {
    const u32 spc = 1u << v->clustShift;
    const u32 want = static_cast<u32>((u64{size} + SECTOR_SIZE - 1) / SECTOR_SIZE);
    u32 logical = 0;
    u32 c = cluster;
    for (u32 steps = 0; c >= 2 && c <= v->lastClust && logical < want; ++steps) {
        if (steps > v->lastClust) return HPFS_ERR_FILE_SECTORS;
        u32 runStart = c, runLen = 0;
        // A run: clusters that follow each other in the chain and on disk.
        for (;;) {
            const u16 next = v->fat16[c];
            v->fat16[c] = 1;
            ++runLen;
            if (u64{logical} + u64{runLen} * spc >= want || next != c + 1 || next > v->lastClust) {
                c = next;
                break;
            }
            c = next;
        }
        const u32 first = ClusterFirstSector(v, runStart);
        const u32 sectors = runLen * spc;
        const u32 keep = std::min(sectors, want - logical);
        out->push_back({logical, keep, first});
        // The tail of the last cluster past the size is free space now.
        if (keep < sectors) FreeBits(first + keep, sectors - keep);
        logical += keep;
        if (c == FAT16_BAD) return HPFS_ERR_FILE_SECTORS;
    }
    return logical == want ? KX_OK : HPFS_ERR_FILE_SECTORS;
}

KXRESULT AllocAlsec(void*, u32* sector) { return HpfsAssignSect(sector, 1, HA_ONE_DOWN); }
KXRESULT WriteAlsec(void*, u32 sector, const ALSEC& a) { return SmallCacheWrite(sector, a.bytes, 1); }

u8 EntryLength(u32 nameLen) { return static_cast<u8>(EntryLenFor(nameLen, false)); }

// A name the walk built from the 8.3 fields takes the lower case that NT's
// flags in the entry ask for (base 0x08, extension 0x10), as NT shows it.
void ApplyNtCase(const FAT_DIRENTRY* fat, std::string* name) {
    constexpr u8 LOWER_BASE = 0x08, LOWER_EXT = 0x10;
    std::string shortName;
    for (u32 i = 0; i < 8 && fat->name[i] != ' '; ++i) shortName += static_cast<char>(fat->name[i]);
    std::string ext;
    for (u32 i = 8; i < 11 && fat->name[i] != ' '; ++i) ext += static_cast<char>(fat->name[i]);
    if (!ext.empty()) shortName += "." + ext;
    if (*name != shortName || !(fat->ntFlags & (LOWER_BASE | LOWER_EXT))) return;
    const std::size_t dot = ext.empty() ? name->size() : name->size() - ext.size() - 1;
    for (std::size_t i = 0; i < name->size(); ++i) {
        const bool lower = i < dot ? (fat->ntFlags & LOWER_BASE) : (fat->ntFlags & LOWER_EXT);
        if (lower) (*name)[i] = static_cast<char>(std::tolower(static_cast<unsigned char>((*name)[i])));
    }
}

// A long name left empty by the cut (only dots and blanks, which FAT long
// names allow) takes the 8.3 name.
void TrimForLookup(const FAT_DIRENTRY* fat, std::string* name) {
    std::size_t end = name->find_last_not_of(". ");
    if (end != std::string::npos) {
        name->resize(end + 1);
        return;
    }
    name->clear();
    for (u32 i = 0; i < 8 && fat->name[i] != ' '; ++i) *name += static_cast<char>(fat->name[i]);
    if (fat->name[8] != ' ') *name += '.';
    for (u32 i = 8; i < 11 && fat->name[i] != ' '; ++i) *name += static_cast<char>(fat->name[i]);
}

}  // namespace

void GetfeConverterAndFlags(FAT_EA** converter, u32* flags) {
    if (converter) *converter = gConv.feConverter;
    if (flags) *flags = gConv.lfnFlag;
}

u8 CheckNewname(const char* name) {
    static const char kAllowed[] = "!#$%&'()-@^_`{}~";
    const u32 len = static_cast<u32>(std::strlen(name));
    const char* dot = std::strchr(name, '.');
    if (dot && std::strchr(dot + 1, '.')) return DEA_NOT_83;
    const u32 base = dot ? static_cast<u32>(dot - name) : len;
    const u32 ext = dot ? len - base - 1 : 0;
    if (base < 1 || base > 8 || ext > 3) return DEA_NOT_83;
    for (const char* p = name; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '.') continue;
        if (!(std::isupper(c) || std::isdigit(c) || c >= 128 || std::strchr(kAllowed, c))) return DEA_NOT_83;
    }
    return 0;
}

int HpfsCreateDirentryFromFat(u32, sFATVARS* v, char* path, FAT_DIRENTRY* fat, u32*) {
    const std::string full(path);
    const std::size_t cut = full.rfind('\\');
    if (full.empty() || full[0] != '\\' || cut == std::string::npos) return static_cast<int>(HPFS_ERR_PATH);
    const std::string dir = cut == 0 ? "\\" : full.substr(0, cut);
    std::string name = full.substr(cut + 1);
    if (dir == "\\" && std::memcmp(fat->name, kEaFileName, FAT_NAME_LEN) == 0) return KX_OK;
    if (name.empty() || name.size() > NAME_MAX) return static_cast<int>(HPFS_ERR_PATH);
    ApplyNtCase(fat, &name);
    // OS/2 and Linux drop a name's trailing dots and blanks before they
    // look it up: a name kept with them could be listed but never opened.
    TrimForLookup(fat, &name);
    ++gConv.walked;
    u32 fnodeSector = 0;
    if (KXRESULT r = HpfsAssignFnode(&fnodeSector)) return static_cast<int>(r);
    if (KXRESULT r = ChDir(dir)) return static_cast<int>(r);
    DIRBLK d;
    u32 at = 0;
    bool found = false;
    for (;;) {
        if (KXRESULT r = HpfsFindFile(reinterpret_cast<const u8*>(name.data()), static_cast<u32>(name.size()), &d, &at, &found))
            return static_cast<int>(r);
        if (!found) break;
        if (KXRESULT r = HpfsNextName(&name)) return static_cast<int>(r);
    }
    const bool isDir = fat->attr & FAT_ATTR_DIR;
    const u32 time = DateToSecs(fat->GetDate(), fat->GetTime());
    u8 entry[DE_MAX_LEN + 4] = {};
    const u32 len = EntryLength(static_cast<u32>(name.size()));
    Put16(entry, DE_LEN, static_cast<u16>(len));
    entry[DE_ATTR] = static_cast<u8>((fat->attr & ~FAT_ATTR_LABEL) | CheckNewname(name.c_str()));
    Put32(entry, DE_FNODE, fnodeSector);
    Put32(entry, DE_MTIME, time);
    Put32(entry, DE_ATIME, time);
    Put32(entry, DE_CTIME, time);
    Put32(entry, DE_SIZE, isDir ? 0 : fat->GetSize());
    entry[DE_NAME_LEN] = static_cast<u8>(name.size());
    std::memcpy(entry + DE_NAME, name.data(), name.size());

    FNODE f{};
    if (fat->GetHigh() && gConv.feConverter) {
        if (int r = gConv.feConverter->LoadEa(fat->GetHigh())) return r;
        if (int r = gConv.feConverter->CreateHpfsEa(&f, fnodeSector, reinterpret_cast<HPFS_DIRENTRY*>(entry), gConv.h))
            return r;
    }
    Put32(f.b, FN_SIG, FNODE_SIGNATURE);
    Put32(f.b, FN_SIZE, isDir ? 0 : fat->GetSize());
    f.b[FN_NAME_LEN] = static_cast<u8>(name.size());
    std::memcpy(f.b + FN_NAME, name.data(), std::min<std::size_t>(name.size(), FN_NAME_CHARS));
    Put32(f.b, FN_PARENT, gCurDir.fnode);
    f.b[FN_DIR_FLAG] = isDir ? 1 : 0;
    Put16(f.b, FN_INSIDE_OFFSET, FN_INSIDE);
    if (isDir) {
        u32 dirblk = 0;
        if (KXRESULT r = HpfsAssignDirblk(&dirblk)) return static_cast<int>(r);
        DIRBLK own;
        HpfsBuildDirblk(fnodeSector, &own, dirblk, time, false);
        if (KXRESULT r = SmallCacheWrite(dirblk, own.b, DIRBLK_SECTORS)) return static_cast<int>(r);
        ALBLK_VIEW hdr = FnodeAlblk(&f);
        hdr.Set(0, FNODE_LEAVES - 1, 1);
        SetLeaf(hdr.Entry(0), 0, 0, dirblk);
        Put32(hdr.Entry(1), 0, HPFS_NONE);
        gConv.dirs[Upper(full)] = fnodeSector;
    } else {
        std::vector<HPFS_LEAF> runs;
        if (fat->GetLow() != 0 || fat->GetSize() != 0)
            if (KXRESULT r = ChainRuns(v, fat->GetLow(), fat->GetSize(), &runs)) return static_cast<int>(r);
        if (KXRESULT r = BuildAllocTree(runs, &f, fnodeSector, ALLOC_TREE_IO{AllocAlsec, WriteAlsec, nullptr}))
            return static_cast<int>(r);
    }
    if (KXRESULT r = SmallCacheWrite(fnodeSector, f.b, 1)) return static_cast<int>(r);
    return static_cast<int>(HpfsInsertDirentry(entry, &d, at));
}
