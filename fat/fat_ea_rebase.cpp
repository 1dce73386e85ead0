// Re-basing the EA file for a new cluster size, and giving back the clusters
// its sets do not need once the new size is in force. Handle entries are
// 16 bits; the work is done in 32 bits and refused with 2006 when a result
// would not fit, before anything is written.
#include <algorithm>
#include <cstdint>

#include "core/kxdebug.h"
#include "core/kxle.h"
#include "fat/fat_blocks.h"
#include "fat/fat_types.h"
#include "fat/fat_vars.h"
#include "fat_ea_image.h"

namespace {

constexpr u32 UNUSED_BASE = EA_FREE_HANDLE;  // a group base no set counts from
constexpr u32 LAST_REAL = 0xFFFE;
constexpr u32 OVERFLOWED = 0x10000;  // saturated; never taken for a free or unused value

// Adds d to the bases of the groups after g and to the allocated entries
// after h in h's own group.
void Shift(EA_INDEX_IMAGE& img, u32 h, std::int64_t d) {
    const u32 g = h / EA_FILE_PER_GROUP;
    for (u32 k = g + 1; k < EA_FILE_GROUPS; ++k)
        if (img.bases[k] != UNUSED_BASE) img.bases[k] = static_cast<u32>(img.bases[k] + d);
    for (u32 k = h + 1; k < (g + 1) * EA_FILE_PER_GROUP && k < img.table.size(); ++k)
        if (img.table[k] != EA_FREE_HANDLE) img.table[k] = static_cast<u32>(img.table[k] + d);
}

bool Fits(const EA_INDEX_IMAGE& img) {
    for (u32 b : img.bases)
        if (b != UNUSED_BASE && b > LAST_REAL) return false;
    for (u32 v : img.table)
        if (v != EA_FREE_HANDLE && v > LAST_REAL) return false;
    return true;
}

int TooLarge() {
    dprintf("EA index does not fit the new cluster size\r\n");
    return FAT_ERR_TOO_MANY_CLUSTERS;
}

struct Insert {
    u32 after;  // chain position of the cluster the new ones follow
    u32 count;
    bool fill;  // index clusters: every handle free
};

}  // namespace

namespace {

struct Set {
    u32 h;
    u32 at;     // cluster index as the file stands
    u32 alloc;  // clusters allocated to it
};

// Every allocated handle with its place, read before anything shifts; each
// set must lie inside the chain after the index.
int ReadSets(const EA_INDEX_IMAGE& img, std::vector<Set>* out) {
    for (u32 h = 0; h < img.table.size(); ++h) {
        if (img.Index(h) == EA_INDEX_IMAGE::EA_NO_INDEX) continue;
        Set s{h, img.Index(h), 0};
        if (int r = img.Allocated(h, &s.alloc)) return r;
        if (s.at < img.bases[0]) {
            dprintf("Invalid EA page (set inside the index)\r\n");
            return FAT_ERR_EA_CORRUPT;
        }
        if (u64{s.at} + s.alloc > img.chain.size()) return FAT_ERR_BAD_CLUSTER;
        out->push_back(s);
    }
    return KX_OK;
}

}  // namespace

int FAT_VOLUME::ChangeEAClustBasis(const char* name, u32 newSpc) {
    if (!vars || !vars->fat || !name || !newSpc || !sectsPerClust) return KX_ERR_BAD_ARGUMENT;
    const u32 oldSpc = sectsPerClust;
    if (newSpc == oldSpc) return KX_OK;
    if (newSpc % oldSpc && oldSpc % newSpc) return KX_ERR_BAD_ARGUMENT;
    EA_INDEX_IMAGE img(this);
    if (int r = img.Load(name)) return r;
    std::vector<Set> sets;
    if (int r = ReadSets(img, &sets)) return r;
    std::vector<Insert> inserts;
    u32 added = 0;

    if (newSpc > oldSpc) {
        const u32 f = newSpc / oldSpc;
        if (u32 pad = (f - img.bases[0] % f) % f) {
            inserts.push_back({img.bases[0] - 1, pad, true});
            for (u32& b : img.bases)
                if (b != UNUSED_BASE) b += pad;
        }
        for (const Set& s : sets) {
            if (s.alloc % f == 0) continue;
            const u32 pad = f - s.alloc % f;
            inserts.push_back({s.at + s.alloc - 1, pad, false});
            Shift(img, s.h, pad);
        }
        // Every set now starts on a multiple of f; its index is divided as a
        // whole so that a base off the grid cannot skew it.
        u32 newBases[EA_FILE_GROUPS];
        for (u32 g = 0; g < EA_FILE_GROUPS; ++g)
            newBases[g] = img.bases[g] == UNUSED_BASE ? UNUSED_BASE : img.bases[g] / f;
        for (const Set& s : sets) {
            const u32 g = s.h / EA_FILE_PER_GROUP;
            img.table[s.h] = img.Index(s.h) / f - newBases[g];
        }
        std::copy(std::begin(newBases), std::end(newBases), std::begin(img.bases));
    } else {
        const u32 m = oldSpc / newSpc;
        for (u32& b : img.bases)
            if (b != UNUSED_BASE) b = b * m > LAST_REAL ? OVERFLOWED : b * m;
        for (const Set& s : sets) img.table[s.h] = img.table[s.h] * m > LAST_REAL ? OVERFLOWED : img.table[s.h] * m;
    }
    if (!Fits(img)) return TooLarge();

    // Last position first, so the positions still to come stay where they were.
    std::stable_sort(inserts.begin(), inserts.end(), [](const Insert& a, const Insert& b) { return a.after > b.after; });
    std::vector<u8> ones(bytesPerClust, 0xFF);
    for (const Insert& in : inserts) {
        u32 c = img.chain[in.after];
        for (u32 k = 0; k < in.count; ++k) {
            u32 fresh = 0;
            if (int r = LinkNewClust(c, &fresh)) return r;
            if (in.fill) {
                if (int r = WriteSects(vars->ClustToSect(fresh), sectsPerClust, ones.data())) return r;
            }
            c = fresh;
            ++added;
        }
    }
    if (int r = img.Store()) return r;
    if (int r = img.UpdateSize(static_cast<u32>(img.chain.size()) + added)) return r;
    return WriteFat(0);
}

int FAT_VOLUME::ReclaimUnusedEAClusts(const char* name) {
    if (!vars || !vars->fat || !name) return KX_ERR_BAD_ARGUMENT;
    EA_INDEX_IMAGE img(this);
    if (int r = img.Load(name)) return r;
    std::vector<Set> sets;
    if (int r = ReadSets(img, &sets)) return r;
    std::vector<u8> sector(BytesPerSector());
    struct Cut {
        u32 keep;  // chain position of the last cluster kept
        u32 next;  // chain position of the next set's first cluster
    };
    std::vector<Cut> cuts;
    u32 freed = 0;
    for (const Set& s : sets) {
        if (s.at >= 0xFFF7 || s.alloc == 0) continue;
        if (int r = ReadSects(img.ClustSector(s.at), 1, sector.data())) return r;
        // What is not a set tells nothing of what it needs: keep it.
        if (sector[0] != 'E' || sector[1] != 'A') continue;
        const u64 needed =
            (u64{kxGetLe32(sector.data() + EA_SET_LENGTH_OFFSET)} + EA_SET_LENGTH_OFFSET + bytesPerClust - 1) /
            bytesPerClust;
        if (needed >= s.alloc) continue;
        cuts.push_back({s.at + static_cast<u32>(needed) - 1, s.at + s.alloc});
        const u32 cut = s.alloc - static_cast<u32>(needed);
        Shift(img, s.h, -static_cast<std::int64_t>(cut));
        freed += cut;
    }
    if (freed == 0) return KX_OK;
    if (!Fits(img)) {
        dprintf("Invalid EA header (values decreased)\r\n");
        return FAT_ERR_EA_CORRUPT;
    }
    for (const Cut& c : cuts) {
        for (u32 p = c.keep + 1; p < c.next; ++p) vars->fat->SetNextCluster(img.chain[p], FAT_FREE, 0);
        vars->fat->SetNextCluster(img.chain[c.keep], c.next < img.chain.size() ? img.chain[c.next] : FAT_EOC, 0);
    }
    if (int r = img.Store()) return r;
    if (int r = WriteFat(0)) return r;
    return img.UpdateSize(static_cast<u32>(img.chain.size()) - freed);
}
