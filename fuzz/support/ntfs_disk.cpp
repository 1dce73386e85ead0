/*
 * Builds one NTFS volume on an in-memory disk and hands it out afresh for each use. The first
 * start_ntfs call runs MakeBase, which formats the partition, fills it through one mounted volume,
 * measures it through a second and keeps the image as the state that reset returns to. NtfsBase
 * carries what was measured, and put_record needs its sector lists to find a record. Sector
 * numbers in NtfsBase count from the partition start, so kNtfsStart is added before the image is
 * touched. A step that fails while the base is built aborts the process.
 */
#include "ntfs_disk.h"

#include "sectors.h"

#include "core/kxle.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_codes.h"
#include "ntfs/ntfs_format.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs/ntfs_volume.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace fuzz {
namespace {

[[noreturn]] void die(const char* what, int r) {
    std::fprintf(stderr, "fuzz harness: the NTFS base: %s (%d)\n", what, r);
    std::abort();
}

// A fixed clock: the base's times are the same in every process.
u32 FixedClock() { return 1798000000u; }

// The bytes depend on n and seed alone: a linear congruential generator modulo 2^32 gives one byte
// per step, taken from bits 16 to 23 because its low bits repeat after short periods.
std::vector<u8> Content(std::size_t n, std::uint32_t seed) {
    std::vector<u8> b(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (u8& c : b) {
        x = x * 1103515245u + 12345u;
        c = static_cast<u8>(x >> 16);
    }
    return b;
}

struct Write {
    std::string name;
    std::vector<std::size_t> pieces;  // appended one after the other
};

std::vector<Write> BaseFiles() {
    // The order matters: frag-a.bin comes a second time only after frag-b.bin has taken clusters
    // behind its first 3000 bytes.
    std::vector<Write> w{
        {"resident.txt", {100}},
        {"grows.bin", {300, 3000, 9000}},  // resident, then moved into clusters
        {"tail.bin", {5000, 7}},
        {"empty.dat", {}},
        {"frag-a.bin", {3000}},
        {"frag-b.bin", {3000}},
        {"frag-a.bin", {6000}},  // grows behind frag-b: two runs
    };
    return w;
}

void WriteFiles(NTFS_VOLUME& v, NtfsBase& base) {
    std::uint32_t seed = 0;
    for (const Write& w : BaseFiles()) {
        u32 record = 0, parent = 0;
        // A name that is already there is opened again instead of created, so frag-a.bin enters
        // base.names once although it is listed twice.
        if (v.FindFile(w.name.c_str(), &record, &parent) != KX_OK) {
            if (int r = v.NtfsCreateFile(w.name.c_str(), 0x20, &record, &parent)) die("a file was not created", r);
            base.names.push_back(w.name);
        }
        NTFS_FILE_TAG* f = nullptr;
        if (int r = v.OpenFile(w.name.c_str(), &f)) die("a file was not opened", r);
        // Writing starts at the present end: the second frag-a.bin entry continues at byte 3000
        // and brings the file to 9000.
        if (int r = v.Seek(f, v.GetFileSize(f))) die("a file's end was not reached", r);
        for (std::size_t n : w.pieces) {
            std::vector<u8> piece = Content(n, ++seed);
            if (int r = v.Write(f, piece.data(), static_cast<u32>(n))) die("a file was not written", r);
        }
        if (int r = v.CloseFile(f)) die("a file was not closed", r);
    }
    // Names until the root's entries fill its one index buffer, which the
    // engine never splits.
    for (int i = 0; i < 200; ++i) {
        const std::string name = "A file with a longer name " + std::to_string(i) + ".txt";
        u32 record = 0, parent = 0;
        int r = v.NtfsCreateFile(name.c_str(), 0x20, &record, &parent);
        // This result is the expected end of the loop, the index being full; other errors abort.
        // The 200 is only an upper bound.
        if (r == NTFS_CREATE_FAILED) break;
        if (r) die("a named file was not created", r);
        base.names.push_back(name);
    }
}

// The sectors of a record's unnamed $DATA, when it lies in clusters.
void AddBulk(NTFS_VOLUME& v, u32 number, NtfsBase& base) {
    NTFS_FRS* frs = nullptr;
    NTFS_ATTRIBUTE* a = nullptr;
    // A record whose unnamed $DATA does not open adds nothing, and neither does resident data,
    // which lies inside the MFT record itself.
    if (v.OpenFrsAndAttribute(number, AT_DATA, 0, nullptr, &frs, &a) != KX_OK) return;
    if (a->IsNonResident())
        for (RUN_TAG* run = a->runs; run; run = run->next)
            if (ntfsRunHasClusters(run))
                base.bulk.emplace_back(static_cast<u32>(ntfsSlcnToLcn(run->lcn) * v.sectorsPerCluster),
                                       run->length * v.sectorsPerCluster);
    v.CloseFrsAndAttribute(&frs, &a);
}

void Measure(NTFS_VOLUME& v, NtfsBase& base) {
    base.frsSize = v.frsSize;
    const u32 records = v.GetMftRecords();
    const u32 bpc = v.bytesPerCluster;
    for (u32 n = 0; n < records; ++n) {
        std::vector<std::uint32_t> sectors;
        for (u32 k = 0; k < v.sectorsPerFrs; ++k) {
            // Each sector is looked up by itself, since a record may cross clusters or runs. With
            // 1024-byte records, 512-byte sectors and 2048-byte clusters, record 3's second sector
            // is at byte 3584: cluster 1 of the MFT data, sector 3 within it.
            const u64 byte = u64{n} * v.frsSize + u64{k} * SECTOR_SIZE;
            NTFS_RUN_INFO info{};
            if (int r = v.mftData->FindRun(byte / bpc, &info)) die("an MFT record has no cluster", r);
            sectors.push_back(static_cast<std::uint32_t>(info.lcnAtVcn * v.sectorsPerCluster + byte % bpc / SECTOR_SIZE));
        }
        // Records are appended in number order, so the index here is the record number that
        // put_record looks up.
        base.recordSectors.push_back(sectors);
    }
    u32 parent = 0;
    if (int r = v.FindFile("frag-a.bin", &base.fragmentedRecord, &parent)) die("the fragmented file is missing", r);
    AddBulk(v, FRS_LOGFILE, base);
    AddBulk(v, FRS_UPCASE, base);
    for (const std::string& name : base.names) {
        u32 record = 0;
        if (v.FindFile(name.c_str(), &record, &parent) == KX_OK) AddBulk(v, record, base);
    }
}

NtfsBase* MakeBase(EngineDisk& e) {
    auto* base = new NtfsBase;
    ntfsSetClock(FixedClock);
    e.reset();
    // The partition table has to be in the image before read_disk, because partition_at looks for
    // a partition starting at kNtfsStart.
    write_mbr(e.image(), 0x07, kNtfsStart, kNtfsSectors);
    partition_info_tag* pi = EngineDisk::partition_at(e.read_disk(0), kNtfsStart);
    if (!pi) die("no partition record", 0);
    if (int r = ntfsFormat(pi, u"FUZZ", 0, 0)) die("the format failed", r);
    {
        NTFS_VOLUME v(pi);
        if (int r = v.Init(0, 0, 0)) die("the new volume does not open", r);
        WriteFiles(v, *base);
    }
    {
        // A second volume object, opened after the first has gone out of scope, so the
        // measurements come from a new Init and not from state left by the writing.
        NTFS_VOLUME v(pi);
        if (int r = v.Init(0, 0, 0)) die("the volume with its files does not open", r);
        Measure(v, *base);
    }
    // Must follow the last write to the volume: what the image holds now is what every later reset
    // brings back.
    e.image().keep_as_base();
    e.reset();
    return base;
}

}  // namespace

EngineDisk& start_ntfs(const NtfsBase** base) {
    EngineDisk& e = EngineDisk::start(kNtfsCylinders);
    // The static's initializer runs on the first call only. Later calls return the same NtfsBase,
    // which is not deleted, so callers may keep the pointer.
    static NtfsBase* made = MakeBase(e);
    if (base) *base = made;
    return e;
}

partition_info_tag* read_ntfs_disk(EngineDisk& e) {
    e.reset();
    return EngineDisk::partition_at(e.read_disk(0), kNtfsStart);
}

partition_info_tag* lay_ntfs_disk(EngineDisk& e, std::span<const std::uint8_t> sectors) {
    // Without the reset, sectors changed by the previous input would show through wherever this
    // one lays nothing.
    e.reset();
    lay_sectors(e.image(), sectors, kNtfsStart, kNtfsSectors);
    return EngineDisk::partition_at(e.read_disk(0), kNtfsStart);
}

void put_record(EngineDisk& e, const NtfsBase& base, std::uint32_t number, std::span<const std::uint8_t> image) {
    // at() throws for a number beyond the measured records.
    const std::vector<std::uint32_t>& at = base.recordSectors.at(number);
    // An image shorter than a record leaves zeros behind it, and a longer one is cut at frsSize.
    std::vector<u8> rec(base.frsSize, 0);
    std::copy_n(image.begin(), std::min<std::size_t>(image.size(), rec.size()), rec.begin());
    const u32 sectors = base.frsSize / SECTOR_SIZE;
    // The array holds the sequence number and one saved word per sector, so a record of two
    // sectors needs a count of 3. With another place or count the image is written as it came.
    if (kxGetLe16(rec.data() + FRS_USA_OFFSET) == FRS_USA && kxGetLe16(rec.data() + FRS_USA_COUNT) == sectors + 1)
        ntfsAddSeq(rec.data(), FRS_USA, sectors);
    for (u32 k = 0; k < sectors; ++k) e.image().put(kNtfsStart + at[k], {rec.data() + k * SECTOR_SIZE, SECTOR_SIZE});
}

}  // namespace fuzz
