// The layout calculation of a FAT volume.
#include "fat/fat_layout.h"

#include <algorithm>

#include "fat/fat_types.h"

namespace {

u64 CeilDiv(u64 a, u64 b) { return (a + b - 1) / b; }

// The most clusters one FAT copy of `fatBytes` bytes can describe.
u64 FatCapacity(u64 fatBytes) {
    if (fatBytes / 2 <= 4085) return std::min<u64>(fatBytes * 2 / 3 - 2, FAT12_MAX_CLUSTS);
    if (fatBytes / 2 <= 65525) return std::min<u64>(fatBytes / 2 - 2, MAX_OS2_CLUSTS);
    return std::min<u64>(fatBytes / 4 - 2, FAT_MAX_FAT32_CLUSTS);
}

struct Layout {
    u64 B, T, S, A, N;
    bool fat32;
    u64 reserved, rootSects, spf = 0, firstData = 0, clusters = 0;

    u64 SectsPerFat(u64 c) const { return CalculateSectsPerFat(static_cast<u32>(c), static_cast<u32>(B), fat32); }

    // The data area behind FATs of `spf` sectors, aligned when asked.
    void PlaceData(bool limit) {
        firstData = N * spf + reserved + rootSects;
        if (A != 0) firstData += AlignFat(static_cast<u32>(A), static_cast<u32>(firstData), static_cast<u32>(S));
        clusters = T > firstData ? (T - firstData) / S : 0;
        if (limit && !fat32) clusters = std::min<u64>(clusters, MAX_OS2_CLUSTS);
    }
};

}  // namespace

u32 CalculateSectsPerFat(u32 clusters, u32 bytesPerSect, int fat32) {
    if (bytesPerSect == 0) return 0;
    u64 c = clusters, b = bytesPerSect;
    if (fat32) return static_cast<u32>(CeilDiv((c + 2) * 4, b) + 1);
    if (FatTypeForClusters(c) == FAT_TYPE_12) return static_cast<u32>(CeilDiv(c + 3 + (c + 4) / 2, b));
    return static_cast<u32>(CeilDiv((c + 2) * 2, b));
}

u32 AlignFat(u32 alignBase, u32 dataStart, u32 sectsPerClust) {
    if (sectsPerClust == 0) return 0;
    s64 d = (static_cast<s64>(alignBase) - static_cast<s64>(dataStart)) % static_cast<s64>(sectsPerClust);
    return static_cast<u32>(d < 0 ? d + sectsPerClust : d);
}

void CalculateFAT(u32 reservedSects, u32 bytesPerSect, u32 totalSects, u32 sectsPerClust, u32 alignBase,
                  u16 numFats, u16 rootEntries, int fat32, FAT_PARMS* out) {
    *out = FAT_PARMS{};
    out->totalSects = totalSects;
    out->sectsPerClust = sectsPerClust;
    out->reservedSects = reservedSects;
    if (bytesPerSect < 32 || sectsPerClust == 0 || numFats == 0) return;

    Layout l{bytesPerSect, totalSects, sectsPerClust, alignBase, numFats, fat32 != 0, reservedSects, 0};
    u64 rootAsked = 0;
    if (l.fat32) {
        l.reserved = std::max<u64>(l.reserved, 32);
    } else {
        l.rootSects = CeilDiv(u64{rootEntries} * 32, l.B);
        l.reserved = std::max<u64>(l.reserved, 1);
        rootAsked = l.rootSects;
    }

    // A first estimate without the FATs, then four passes; the smaller FAT of
    // the last two keeps the estimate from oscillating.
    u64 head = l.reserved + l.rootSects;
    l.clusters = l.T > head ? (l.T - head) / l.S : 0;
    if (!l.fat32) l.clusters = std::min<u64>(l.clusters, MAX_OS2_CLUSTS);
    l.spf = l.SectsPerFat(l.clusters);
    u64 pass[4];
    for (u64& p : pass) {
        l.PlaceData(true);
        p = l.spf = l.SectsPerFat(l.clusters);
    }
    l.spf = std::min(pass[2], pass[3]);
    l.PlaceData(false);

    // A FAT12/FAT16 layout keeps no more clusters than its FAT describes and
    // never 4085 or 4086, which readers disagree on; the data start moves up
    // and the sectors gained are handed out below.
    if (!l.fat32) {
        u64 most = FatCapacity(l.spf * l.B);
        if (l.clusters == FAT12_MAX_CLUSTS + 1 || l.clusters == FAT12_MAX_CLUSTS + 2)
            most = std::min<u64>(most, FAT12_MAX_CLUSTS);
        if (l.clusters > most) {
            l.firstData += (l.clusters - most) * l.S;
            l.clusters = most;
        }
    }
    u64 dataSects = l.clusters * l.S;

    if (l.fat32) {
        // The FATs absorb the slack; what does not divide goes to the reserved area.
        u64 room = l.firstData - l.reserved;
        l.spf = room / l.N;
        l.reserved += room % l.N;
    } else {
        u64 slack = l.firstData - (l.N * l.spf + l.reserved + l.rootSects);
        if (l.spf < 255) {
            u64 odd = slack % l.N;
            l.rootSects += odd;
            slack -= odd;
            u64 perFat = slack / l.N;
            if (l.spf + perFat > 255) {
                u64 over = l.spf + perFat - 255;
                l.rootSects += over * l.N;
                perFat -= over;
            }
            l.spf += perFat;
        } else {
            l.rootSects = l.firstData - l.reserved - l.N * l.spf;
        }
        // A root grown large by the slack gives whole clusters back to the
        // data start (the sectors so gained stay unused at the partition's
        // end), but never below the size asked for.
        if (l.S != 128) {
            u64 floor = std::max({u64{64}, 32 + l.S, rootAsked + l.S - 1});
            if (l.rootSects > floor) {
                u64 steps = CeilDiv(l.rootSects - floor, l.S);
                l.rootSects -= steps * l.S;
                l.firstData -= steps * l.S;
            }
        }
        if (l.S == 128 && l.rootSects > 96) {
            u64 keep = (l.rootSects - 96) % 2 ? 95 : 96;
            l.spf += (l.rootSects - keep) / 2;
            l.rootSects = keep;
        }
        // What is still above the largest root (or the root asked for) stays
        // between the boot sector and the first FAT.
        u64 rootMost = std::max<u64>(96, rootAsked);
        if (l.rootSects > rootMost) {
            l.reserved += l.rootSects - rootMost;
            l.rootSects = rootMost;
        }
        out->rootEntries = static_cast<u32>(l.rootSects * l.B / 32);
    }

    out->reservedSects = static_cast<u32>(l.reserved);
    out->rootSects = static_cast<u32>(l.rootSects);
    out->sectsPerFat = static_cast<u32>(l.spf);
    out->firstDataSect = static_cast<u32>(l.reserved + l.rootSects + l.N * l.spf);
    out->clusters = static_cast<u32>(l.clusters);
    out->dataSects = static_cast<u32>(dataSects);
    out->totalSects = static_cast<u32>(l.reserved + l.rootSects + dataSects + l.N * l.spf);
}
