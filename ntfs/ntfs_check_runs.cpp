// Cluster ownership: every cluster a record's runs use is claimed once in the
// check's working bitmap; the run lists must agree with the attribute sizes.
#include "core/kxle.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs_check_state.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"

namespace {

// Cluster accounting for one file record: its attribute headers are walked, then its attribute
// list, and each attribute found is opened and its runs are claimed in a working bitmap shared
// across calls. A set bit there is a cluster still free to claim, and claiming clears it, so the
// bitmap has to start as a copy of the disk's. Sizes and extent bounds are compared after the
// claiming, and one finding comes back with the type it concerns.
constexpr int kBadLength = 1630, kClaimed = 1534, kBeyondAllocation = 1532, kGap = 1547, kOrder = 1628,
              kListName = 1652;

}  // namespace

// The runs are claimed even when the sizes are wrong: an unclaimed run would
// come out of the check as lost clusters, and freeing those frees live data.
int ntchkCheckRunMap(NTFS_ATTRIBUTE* attr, STATE_MAP* work, const STATE_MAP* disk, u32* clusters, u64* endVcn,
                     NtchkClaims* claims) {
    const u8* h = attr->Header();
    const u32 cluster = attr->frs->volume->bytesPerCluster;
    const u64 allocated = ntfsGetLe64(h + AH_ALLOCATED);
    const u64 dataSize = ntfsGetLe64(h + AH_DATA_SIZE);
    const u64 initialized = ntfsGetLe64(h + AH_INITIALIZED);
    // With 4096-byte clusters, an allocation of 8192 passes with a data size of 8192 but fails
    // with 8193. The result is held back until the runs are claimed.
    const bool sizesOk = allocated % cluster == 0 && dataSize <= allocated && initialized <= dataSize;
    bool claimedTwice = false;
    u64 vcn = 0;
    for (RUN_TAG* run = attr->runs; run; run = run->next) {
        if (ntfsRunHasClusters(run) && run->length) {
            if (work) {
                for (u32 k = 0; k < run->length; ++k) {
                    const u32 c = run->lcn + k;
                    // If two runs hold cluster 50, the first clears its bit and the second finds
                    // it clear. The disk's bitmap then tells the cases apart: set there means
                    // another run took it (shared), clear means it was never marked in use
                    // (unmarked).
                    if (work->IsSet(c)) {
                        work->Clear(c);
                        continue;
                    }
                    claimedTwice = true;
                    if (claims) {
                        if (disk && disk->IsSet(c)) claims->shared = true;
                        else claims->unmarked = true;
                    }
                }
            }
            *clusters += run->length;
        }
        // Holes advance the VCN too, though they add nothing to the cluster count.
        vcn += run->length;
    }
    *endVcn = vcn;
    if (claimedTwice) return kClaimed;
    if (!sizesOk) return kBadLength;
    // Without an attribute list the one extent must end where its header says.
    if (!(attr->frs->flags & NF_LIST_LOADED) && attr->HeaderInBase() && ntfsGetLe64(h + AH_LOWEST_VCN) == 0 &&
        vcn != ntfsGetLe64(h + AH_HIGHEST_VCN) + 1 && vcn != 0)
        return kGap;
    return KX_OK;
}

namespace {

int CheckOne(NTFS_FRS* frs, NTFS_ATTRIBUTE* a, STATE_MAP* work, const STATE_MAP* disk, u32* clusters, u32* unused,
             NtchkClaims* claims) {
    const u32 cluster = frs->volume->bytesPerCluster;
    if (!a->IsNonResident()) return KX_OK;
    const u64 allocated = ntfsGetLe64(a->Header() + AH_ALLOCATED);
    if (allocated / cluster > 0xFFFFFFFFull) return NTFS_CLUSTER_BEYOND_END;
    u64 end = 0;
    int r = ntchkCheckRunMap(a, work, disk, clusters, &end, claims);
    const u32 rest = static_cast<u32>(a->GetDataSize() % cluster);
    // Runs ending at VCN 3 exceed an allocation of 8192 with 4096-byte clusters, which covers two.
    // Runs ending short of it are not reported here.
    if (!r && end > (allocated + cluster - 1) / cluster) r = kBeyondAllocation;
    // A data size of 5000 leaves 904 bytes in the last 4096-byte cluster, so 3192 are unused.
    if (rest) *unused += cluster - rest;
    return r;
}

}  // namespace

int ntchkCheckRuns(NTFS_FRS* frs, STATE_MAP* work, const STATE_MAP* disk, u32* clusters, u32* unused, u32* lastType,
                   NtchkClaims* claims) {
    *clusters = 0;
    *unused = 0;
    NtchkClaims own;
    // The final verdict reads these flags, so they are needed even when the caller passes none.
    if (!claims) claims = &own;
    *claims = NtchkClaims{};
    u8* h = nullptr;
    int first = KX_OK;
    u32 failedType = 0, claimType = 0;
    // The finding names the attribute that failed, which its repair opens.
    auto keep = [&](int r) {
        // Only the first failure is kept, with its type saved now because the walk goes on
        // changing lastType.
        if (!first && r) first = r, failedType = *lastType;
    };
    int w = frs->GetFirstAttr(&h);
    for (u32 guard = 0; w == KX_OK && kxGetLe32(h) != ATTR_END && guard < 1024; ++guard) {
        const u32 type = kxGetLe32(h);
        *lastType = type;
        const bool nonResident = h[AH_NONRESIDENT] != 0;
        if (nonResident && (type == AT_FILE_NAME || type == AT_STANDARD_INFORMATION || type == AT_INDEX_ROOT)) {
            keep(NTFS_MUST_BE_RESIDENT);
        } else if (nonResident && ntfsGetLe64(h + AH_LOWEST_VCN) == 0) {
            NTFS_ATTRIBUTE* a = nullptr;
            int r = frs->OpenAttributeByHeader(h, &a);
            // The flags accumulate over the record, so only the attribute that first raises one
            // gives its type to the finding.
            const bool claimedBefore = claims->shared || claims->unmarked;
            if (!r) r = CheckOne(frs, a, work, disk, clusters, unused, claims);
            if (!claimedBefore && (claims->shared || claims->unmarked)) claimType = type;
            int c = frs->CloseAttribute(&a);
            keep(r ? r : c);
        }
        if (type == AT_ATTRIBUTE_LIST && (frs->flags & NF_LIST_LOADED)) {
            u8* e = nullptr;
            u32 previous = 0;
            for (int l = frs->GetFirstAttrListEntry(&e); l == KX_OK; l = frs->GetNextAttrListEntry(&e)) {
                const u32 et = kxGetLe32(e + AL_TYPE);
                const u32 nameLength = e[AL_NAME_LENGTH];
                if (et < previous) keep(kOrder);
                previous = et;
                // With NTFS's name offset of 26, a 4-character name ends at 34, so the entry must
                // be 40 bytes long.
                if (nameLength && (e[AL_NAME_OFFSET] != AL_NAME ||
                                   kxGetLe16(e + AL_LENGTH) != ntfsRound8(AL_NAME + 2 * nameLength)))
                    keep(kListName);
                const u32 segment = static_cast<u32>(ntfsGetLe64(e + AL_SEGMENT));
                // The outer walk has already claimed extents in this record; opening them again
                // would report their own clusters as claimed twice.
                if (segment == frs->number || ntfsGetLe64(e + AL_LOWEST_VCN) != 0) continue;
                *lastType = et;
                NTFS_ATTRIBUTE* a = nullptr;
                int r = frs->OpenAttribute(FORM_EITHER, et, static_cast<int>(nameLength), e + e[AL_NAME_OFFSET],
                                           kxGetLe16(e + AL_INSTANCE), 0, &a);
                const bool claimedBefore = claims->shared || claims->unmarked;
                if (!r) r = CheckOne(frs, a, work, disk, clusters, unused, claims);
                if (!claimedBefore && (claims->shared || claims->unmarked)) claimType = et;
                int c = frs->CloseAttribute(&a);
                keep(r ? r : c);
            }
        }
        w = frs->GetNextAttr(&h);
    }
    // Running out of attributes is a normal end; other walk errors count as findings.
    if (w != KX_OK && w != NTFS_ATTR_MISSING) keep(w);
    // Ownership first: a record with wrong sizes whose clusters are also
    // claimed twice is reported for the clusters.
    if (claims->shared || claims->unmarked) {
        *lastType = claimType;
        return kClaimed;
    }
    if (first) *lastType = failedType;
    return first;
}
