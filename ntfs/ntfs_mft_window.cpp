// File records read ahead: a walk over the MFT (the check's passes, a
// resize's vacate) would otherwise cost a disk read per record, and the
// check's index pass reads them again in name order. Blocks of records are
// kept as the disk has them (the reader applies the fix-ups), up to a
// budget, the oldest dropped first; every write through the volume that
// reaches their clusters is copied in, and anything else that touches them
// drops the block.
#include <algorithm>
#include <cstring>
#include <new>

#include "core/kxhandle.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_runlist.h"
#include "ntfs/ntfs_volume.h"

namespace {

constexpr u64 kBlockBytes = 64u << 10;
constexpr u64 kBudgetBytes = 32u << 20;

}  // namespace

void NTFS_VOLUME::DropMftWindow() {
    window.blocks.clear();
    window.age.clear();
    window.bytes = 0;
}

// The block of records holding `number`, within the initialised part of
// $MFT's data and its runs with clusters; as far as its clusters could be
// read. Null when not even that record could: the caller reads it alone
// and meets its own error.
const NTFS_VOLUME::MftBlock* NTFS_VOLUME::LoadMftBlock(u32 number) {
    if (!mftData || !mftData->IsNonResident() || !frsSize || !bytesPerCluster || frsSize > kBudgetBytes) return nullptr;
    const u64 perBlock = std::max<u64>(1, kBlockBytes / frsSize);
    const u64 first = number / perBlock * perBlock;
    const u64 end = std::min<u64>({mftData->GetInitializedSize(), mftData->GetAllocatedLength(),
                                   u64{GetMftRecords()} * frsSize, (first + perBlock) * frsSize});
    const u64 from = first * frsSize;
    if (end < (u64{number} + 1) * frsSize) return nullptr;
    const u64 firstVcn = from / bytesPerCluster, endVcn = (end + bytesPerCluster - 1) / bytesPerCluster;
    if (endVcn > 0xFFFFFFFFull) return nullptr;
    MftBlock b;
    try {
        b.data.resize(static_cast<std::size_t>((endVcn - firstVcn) * bytesPerCluster));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    u64 vcn = firstVcn;
    while (vcn < endVcn) {
        u32 lcn = 0, left = 0;
        if (mftData->GetRun(static_cast<u32>(vcn), &lcn, &left, nullptr, nullptr, nullptr) || !left) break;
        if (lcn >= NTFS_SLCN_SPARSE) break;
        const u32 n = static_cast<u32>(std::min<u64>(left, endVcn - vcn));
        if (u64{lcn} + n > std::max<u64>(totalClusters, clusterLimit)) break;
        u8* into = b.data.data() + (vcn - firstVcn) * bytesPerCluster;
        if (kxLogRead(handle, lcn * sectorsPerCluster, into, n * sectorsPerCluster)) break;
        b.extents.push_back({lcn, n});
        vcn += n;
    }
    const u64 read = std::min(end, vcn * bytesPerCluster);
    if (read < (u64{number} + 1) * frsSize) return nullptr;
    b.first = static_cast<u32>(first);
    b.skew = static_cast<u32>(from - firstVcn * bytesPerCluster);
    b.records = static_cast<u32>((read - from) / frsSize);
    if (auto stale = window.blocks.find(b.first); stale != window.blocks.end()) {
        window.bytes -= stale->second.data.size();
        window.blocks.erase(stale);
    }
    // The oldest blocks make room; their keys may have been dropped already.
    while (!window.age.empty() && window.bytes + b.data.size() > kBudgetBytes) {
        auto old = window.blocks.find(window.age.front());
        window.age.pop_front();
        if (old == window.blocks.end()) continue;
        window.bytes -= old->second.data.size();
        window.blocks.erase(old);
    }
    window.bytes += b.data.size();
    window.age.push_back(b.first);
    return &(window.blocks[b.first] = std::move(b));
}

bool NTFS_VOLUME::ReadMftWindow(u32 number, u8* buffer) {
    if (!frsSize) return false;
    const u32 perBlock = static_cast<u32>(std::max<u64>(1, kBlockBytes / frsSize));
    auto it = window.blocks.find(number / perBlock * perBlock);
    const MftBlock* b = it != window.blocks.end() && number - it->second.first < it->second.records ? &it->second : nullptr;
    if (!b && !(b = LoadMftBlock(number))) return false;
    std::memcpy(buffer, b->data.data() + b->skew + u64{number - b->first} * frsSize, frsSize);
    return true;
}

void NTFS_VOLUME::NoteClustersWritten(u64 lcn, u64 count, const u8* data) {
    for (auto it = window.blocks.begin(); it != window.blocks.end();) {
        MftBlock& b = it->second;
        u64 at = 0;  // the extent's first byte in the block
        bool drop = false;
        for (const RUN_LIST_TAG& e : b.extents) {
            const u64 s = std::max<u64>(lcn, e.start), t = std::min<u64>(lcn + count, u64{e.start} + e.length);
            if (s < t && !data) drop = true;
            if (s < t && data)
                std::memcpy(b.data.data() + at + (s - e.start) * bytesPerCluster, data + (s - lcn) * bytesPerCluster,
                            static_cast<std::size_t>((t - s) * bytesPerCluster));
            at += u64{e.length} * bytesPerCluster;
        }
        if (!drop) {
            ++it;
            continue;
        }
        window.bytes -= b.data.size();
        it = window.blocks.erase(it);
    }
}
