/*
 * Maps small handle numbers to partition records and moves sectors between a partition and its
 * disk. The public read and write calls, by sector or by unit, meet in Transfer, which checks the
 * handle, bounds the request and turns a partition-relative sector into a disk sector. A capture,
 * tied to one handle or to a whole partition, diverts writes into memory and lays them over later
 * reads. The table, the partition capture and the write counter are shared by the functions here,
 * and a partition handle must be opened before it can transfer or flush.
 */
#include "core/kxhandle.h"

#include <cstdint>
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxle.h"
#include "core/kxmem.h"

namespace {

// An entry is free when flags is 0. The record and the capture are borrowed: closing drops the
// pointers without freeing, so both must outlive their use through the handle.
struct HandleEntry {
    u32 flags;
    partition_info_tag* pi;
    SECTOR_CAPTURE* capture;
};

HandleEntry ht[KX_MAX_HANDLES];
const partition_info_tag* gCapturedPi = nullptr;
SECTOR_CAPTURE* gPartCapture = nullptr;

u64 gWrites = 0;

constexpr u32 kPartitionEntry = HT_IN_USE | HT_PARTITION;
constexpr u32 kWholeDiskEntry = HT_IN_USE | HT_WHOLE_DISK;

// Null when the number is past the table, the entry is free or it is not a partition entry. The
// range test comes first so that ht is not indexed beyond its end.
partition_info_tag* ValidPi(u32 handle) {
    if (handle >= KX_MAX_HANDLES || (ht[handle].flags & kPartitionEntry) != kPartitionEntry) return nullptr;
    return ht[handle].pi;
}

// Absolute first sector of a transfer of count sectors at `sector` of the
// partition, or false when any of it lies outside the partition or beyond
// what a 32-bit sector number can address.
bool InPartition(const partition_info_tag* pi, u64 sector, u64 count, u32* absolute) {
    if (sector + count > pi->sectorCount) return false;
    u64 abs = u64{pi->startSector} + sector;
    // The end may equal 2^32: a start of 0xFFFFFFFF with count 1 passes, since that sector still
    // fits in 32 bits, while count 2 is refused.
    if (abs + count > 0x100000000ull) return false;
    *absolute = static_cast<u32>(abs);
    return true;
}

KXRESULT Transfer(u32 handle, u64 sector, void* rbuf, const void* wbuf, u64 count) {
    // Counted before the checks, so refused and captured writes count too, once per call whatever
    // the number of sectors.
    if (wbuf) ++gWrites;
    partition_info_tag* pi = ValidPi(handle);
    if (!pi) return KX_ERR_BAD_HANDLE;
    u32 abs = 0;
    if (!InPartition(pi, sector, count, &abs)) return KX_ERR_OUTSIDE_PARTITION;
    SECTOR_CAPTURE* cap = ht[handle].capture;
    // A capture set on the handle itself wins over the one set for the partition.
    if (!cap && gPartCapture && pi == gCapturedPi) cap = gPartCapture;
    if (cap) {
        if (wbuf) {
            const u8* p = static_cast<const u8*>(wbuf);
            // Splits the write into kept sectors and runs for the disk. With sector 9, count 3 and
            // direct true from 10 on, sector 9 is copied into the map, then n grows to 2 and
            // sectors 10 and 11 go out in one phyWrite, noted as run {10, 2}. Without a direct
            // function the whole write is kept.
            for (u64 i = 0; i < count;) {
                const u32 s = static_cast<u32>(sector + i);
                u64 n = 0;
                while (i + n < count && cap->direct && cap->direct(s + static_cast<u32>(n))) ++n;
                if (n == 0) {
                    cap->sectors[s].assign(p, p + SECTOR_SIZE);
                    ++i;
                    p += SECTOR_SIZE;
                    continue;
                }
                if (KXRESULT r = phyWrite(pi->disk, abs + static_cast<u32>(i), p, static_cast<u32>(n))) return r;
                cap->directRuns.emplace_back(s, static_cast<u32>(n));
                i += n;
                p += n * SECTOR_SIZE;
            }
            return KX_OK;
        }
        // The disk fills the whole range first and kept sectors are copied over it; the other
        // order would hide the captured data. Map keys are partition-relative, so in a read from
        // sector 5, key 7 lands at offset 2 * SECTOR_SIZE.
        if (KXRESULT r = phyRead(pi->disk, abs, rbuf, static_cast<u32>(count))) return r;
        u8* p = static_cast<u8*>(rbuf);
        for (auto it = cap->sectors.lower_bound(static_cast<u32>(sector)); it != cap->sectors.end() && it->first < sector + count;
             ++it)
            std::memcpy(p + u64{it->first - static_cast<u32>(sector)} * SECTOR_SIZE, it->second.data(), SECTOR_SIZE);
        return KX_OK;
    }
    return rbuf ? phyRead(pi->disk, abs, rbuf, static_cast<u32>(count))
                : phyWrite(pi->disk, abs, wbuf, static_cast<u32>(count));
}

KXRESULT FatTransfer(u32 handle, u32 unit, void* rbuf, const void* wbuf, u32 n) {
    partition_info_tag* pi = ValidPi(handle);
    if (!pi) return KX_ERR_BAD_HANDLE;
    u64 m = pi->sectorMultiplier;
    // Unit 10, count 3 and multiplier 2 mean sectors 20 to 25. A multiplier of 0 passes this test
    // and then gets the result 1.
    if ((u64{unit} + n) * m > pi->sectorCount) return KX_ERR_OUTSIDE_PARTITION;
    if (m == 0) return 1;
    return Transfer(handle, u64{unit} * m, rbuf, wbuf, u64{n} * m);
}

}  // namespace

// Takes the lowest free entry and sets *handle only on success. One record may be open through
// several handles.
KXRESULT kxLogOpen(partition_info_tag* pi, u32* handle) {
    if (!pi || !(pi->flags & PI_VALID)) return KX_ERR_BAD_ARGUMENT;
    for (u32 i = 0; i < KX_MAX_HANDLES; ++i) {
        if (ht[i].flags == 0) {
            ht[i] = {kPartitionEntry, pi, nullptr};
            *handle = i;
            return KX_OK;
        }
    }
    return KX_ERR_BAD_HANDLE;
}

KXRESULT kxLogClose(u32 handle) {
    if (!ValidPi(handle)) return KX_ERR_BAD_ARGUMENT;
    ht[handle] = {0, nullptr, nullptr};
    return KX_OK;
}

KXRESULT kxPhyClose(u32 handle) {
    if (handle >= KX_MAX_HANDLES || (ht[handle].flags & kWholeDiskEntry) != kWholeDiskEntry)
        return KX_ERR_BAD_ARGUMENT;
    ht[handle] = {0, nullptr, nullptr};
    return KX_OK;
}

void kxCloseAllHandles() {
    for (u32 i = 0; i < KX_MAX_HANDLES; ++i) {
        if (!(ht[i].flags & HT_IN_USE)) continue;
        if (ht[i].flags & HT_WHOLE_DISK)
            kxPhyClose(i);
        else
            kxLogClose(i);
    }
}

KXRESULT kxQueryLogPi(u32 handle, partition_info_tag** pi) {
    partition_info_tag* p = ValidPi(handle);
    if (!p) return KX_ERR_BAD_HANDLE;
    *pi = p;
    return KX_OK;
}

u64 kxLogWriteCount() { return gWrites; }

KXRESULT kxLogRead(u32 handle, u32 sector, void* buffer, u32 count) {
    return Transfer(handle, sector, buffer, nullptr, count);
}

KXRESULT kxLogWrite(u32 handle, u32 sector, const void* buffer, u32 count) {
    return Transfer(handle, sector, nullptr, buffer, count);
}

KXRESULT kxFatRead(u32 handle, u32 unit, void* buffer, u32 count) {
    return FatTransfer(handle, unit, buffer, nullptr, count);
}

KXRESULT kxFatWrite(u32 handle, u32 unit, const void* buffer, u32 count) {
    return FatTransfer(handle, unit, nullptr, buffer, count);
}

KXRESULT kxLogCapture(u32 handle, SECTOR_CAPTURE* capture) {
    if (!ValidPi(handle)) return KX_ERR_BAD_HANDLE;
    ht[handle].capture = capture;
    return KX_OK;
}

// Holds one partition at a time: a new call replaces the former pair, and a null capture ends it
// whatever pi is. Kept sectors are not written to the disk by this.
void kxPartCapture(const partition_info_tag* pi, SECTOR_CAPTURE* capture) {
    gCapturedPi = capture ? pi : nullptr;
    gPartCapture = capture;
}

bool kxPartCaptured(const partition_info_tag* pi) { return gPartCapture && gCapturedPi == pi; }

KXRESULT kxLogFlush(u32 handle) {
    partition_info_tag* pi = ValidPi(handle);
    if (!pi) return KX_ERR_BAD_HANDLE;
    return phyFlush(pi->disk);
}

// Reads sectors and writes them back unchanged, stopping at the first error: sector 0 of the disk,
// the table sector of a logical partition, then the partition's first sector.
KXRESULT kxReWriteBootSector(u32 handle) {
    partition_info_tag* pi = ValidPi(handle);
    if (!pi) return KX_ERR_BAD_HANDLE;
    void* block = nullptr;
    if (kxGetMemory(SECTOR_SIZE, &block) != KX_OK) return KX_ERR_NO_MEMORY;
    disk_info_tag* di = pi->disk;
    KXRESULT r = phyRead(di, 0, block, 1);
    if (r == KX_OK) r = phyWrite(di, 0, block, 1);
    // Only a logical record's table sector is an extended boot record.
    if (r == KX_OK && kxIsLogical(pi) && pi->tableSector != 0 && pi->tableSector != PI_NO_TABLE_SECTOR) {
        r = phyRead(di, pi->tableSector, block, 1);
        if (r == KX_OK) r = phyWrite(di, pi->tableSector, block, 1);
    }
    // Goes through the handle, so bounds and a capture apply here, unlike the direct disk calls
    // above.
    if (r == KX_OK) r = kxLogRead(handle, 0, block, 1);
    if (r == KX_OK) r = kxLogWrite(handle, 0, block, 1);
    kxFreeMemory(&block);
    return r;
}

KXRESULT kxStillUnformatted(partition_info_tag* pi) {
    u8* buf = TempSectorBuf();
    if (!buf) return KX_ERR_NO_SECTOR_BUFFER;
    KXRESULT r = phyRead(pi->disk, pi->startSector, buf, 1);
    // Bytes 0x55 and 0xAA at offsets 510 and 511 read as 0xAA55 in little-endian order, the usual
    // boot sector signature.
    if (r == KX_OK && kxGetLe16(buf + 510) == 0xAA55) r = KX_ERR_FORMATTED_SINCE_START;
    ReleaseSectorBuf(&buf);
    return r;
}
