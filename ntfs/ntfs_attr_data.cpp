// Reading and writing an attribute's value: resident in the record image,
// non-resident cluster by cluster through the volume's cache.
#include <algorithm>
#include <cstring>

#include "core/kxhandle.h"
#include "core/kxle.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"

namespace {

// Whole clusters read in one request past the cache (the cache writes
// through, so the disk holds what it holds).
constexpr u32 kDirectReadClusters = 64;

}  // namespace

// Works piece by piece: each pass looks up the run holding the current VCN, then zero-fills, reads
// straight into the caller's buffer or copies from a cached cluster. The limit is the allocated
// size, not the initialised one. On failure the buffer may already be partly filled.
int NTFS_ATTRIBUTE::ReadData(u64 offset, void* buffer, u32 length) {
    if (!(flags & NA_OPEN)) return NTFS_NOT_INIT;
    u8* out = static_cast<u8*>(buffer);
    if (!IsNonResident()) {
        u32 valueLength = kxGetLe32(header + AH_VALUE_LENGTH);
        // Testing the offset first keeps the subtraction from wrapping. With a value of 100 bytes,
        // offset 90 and length 20 leave 10 bytes, so the read is refused whole rather than
        // shortened.
        if (offset > valueLength || valueLength - offset < length) return NTFS_AT_EOF;
        std::memcpy(out, header + kxGetLe16(header + AH_VALUE_OFFSET) + offset, length);
        return KX_OK;
    }
    // Pending run changes are encoded before the header is relied on; if that fails, so does the
    // read.
    if (flags & NA_RUNS_CHANGED)
        if (int r = CommitRunList()) return r;
    NTFS_VOLUME* vol = Vol();
    u64 allocated = ntfsGetLe64(header + AH_ALLOCATED);
    if (offset > allocated || allocated - offset < length) return NTFS_AT_EOF;
    u64 initialized = ntfsGetLe64(header + AH_INITIALIZED);
    u32 cluster = vol->bytesPerCluster;
    while (length) {
        u64 vcn = offset / cluster;
        u32 into = static_cast<u32>(offset % cluster);
        u32 lcn = 0, left = 0;
        // GetRun takes a 32-bit VCN, and a larger one would be cut by the cast to a wrong cluster.
        if (vcn > 0xFFFFFFFFull) return NTFS_CLUSTER_TOO_LARGE;
        if (int r = GetRun(static_cast<u32>(vcn), &lcn, &left, nullptr, nullptr, nullptr)) return r;
        u32 piece;
        if (lcn >= NTFS_SLCN_SPARSE) {
            // The hole is zeroed up to the end of its run in one step. With 4096-byte clusters, 3
            // left and 512 bytes into the first, the span is 11776 bytes.
            u64 span = u64{left} * cluster - into;
            piece = static_cast<u32>(std::min<u64>(length, span));
            std::memset(out, 0, piece);
        } else if (into == 0 && length >= cluster) {
            // The smallest of run, request and cap wins: 100 clusters left and 300000 bytes wanted
            // at 4096 per cluster give 73 whole clusters, capped to 64.
            u32 n = std::min({left, length / cluster, kDirectReadClusters});
            piece = n * cluster;
            if (int r = static_cast<int>(kxLogRead(vol->GetHandle(), lcn * vol->sectorsPerCluster, out,
                                                   n * vol->sectorsPerCluster)))
                return r;
        } else {
            u8* buf = nullptr;
            if (int r = vol->LoadCluster(lcn, &buf, 1, nullptr)) return r;
            piece = std::min(length, cluster - into);
            std::memcpy(out, buf + into, piece);
        }
        // Bytes past the initialised size read as zeros, whatever the clusters hold.
        if (offset + piece > initialized) {
            // With offset 4096, a piece of 4096 and 5000 bytes initialised, the first 904 bytes
            // stay and the other 3192 are zeroed. If the offset is already past the initialised
            // size, the whole piece is.
            u64 from = initialized > offset ? initialized - offset : 0;
            std::memset(out + from, 0, piece - from);
        }
        out += piece;
        offset += piece;
        length -= piece;
    }
    return KX_OK;
}

// Overwrites existing storage only: a resident value must be replaced whole, at its exact length,
// and a non-resident one must fit the allocated size. The sizes in the header are not raised here,
// so bytes written past the initialised size still read back as zeros until the caller raises it.
// A failure midway leaves the earlier pieces written.
int NTFS_ATTRIBUTE::WriteData(u64 offset, const void* data, u32 length) {
    if (!(flags & NA_OPEN)) return NTFS_NOT_INIT;
    const u8* in = static_cast<const u8*>(data);
    if (!IsNonResident()) {
        u32 valueLength = kxGetLe32(header + AH_VALUE_LENGTH);
        if (offset != 0 || length != valueLength) return KX_ERR_BAD_ARGUMENT;
        std::memcpy(header + kxGetLe16(header + AH_VALUE_OFFSET), in, length);
        SetAttrHdrDirty();
        return KX_OK;
    }
    NTFS_VOLUME* vol = Vol();
    u64 allocated = ntfsGetLe64(header + AH_ALLOCATED);
    if (offset > allocated || allocated - offset < length) return NTFS_AT_EOF;
    u32 cluster = vol->bytesPerCluster;
    while (length) {
        u64 vcn = offset / cluster;
        u32 into = static_cast<u32>(offset % cluster);
        u32 lcn = 0, left = 0;
        if (vcn > 0xFFFFFFFFull) return NTFS_CLUSTER_TOO_LARGE;
        if (int r = GetRun(static_cast<u32>(vcn), &lcn, &left, nullptr, nullptr, nullptr)) return r;
        // A hole has no cluster to write to, and none is allocated here.
        if (lcn >= NTFS_SLCN_SPARSE) return NTFS_NO_CLUSTERS;
        // Whole clusters of one run reach the disk in one write, past the cache.
        if (into == 0 && length >= 2 * cluster && left >= 2) {
            // For 10000 bytes at 4096 per cluster with 5 clusters left in the run, 2 clusters go
            // out here and the last 1808 bytes take the cached path below.
            u32 whole = std::min(left, length / cluster);
            // Cached copies must go, or a later LoadCluster could return the bytes from before
            // this write.
            vol->InvalidateClusters(lcn, whole);
            u32 spc = vol->sectorsPerCluster;
            if (int r = static_cast<int>(kxLogWrite(vol->GetHandle(), lcn * spc, in, whole * spc))) return r;
            in += u64{whole} * cluster;
            offset += u64{whole} * cluster;
            length -= whole * cluster;
            continue;
        }
        u32 piece = std::min(length, cluster - into);
        u8* buf = nullptr;
        u32 slot = 0;
        // The old content is read only for a partial cluster, whose remaining bytes must survive;
        // a full one is overwritten entirely.
        if (int r = vol->LoadCluster(lcn, &buf, piece != cluster, &slot)) return r;
        std::memcpy(buf + into, in, piece);
        if (int r = vol->StoreCluster(slot)) return r;
        in += piece;
        offset += piece;
        length -= piece;
    }
    return KX_OK;
}
