/*
 * Makes a multi-sector change to an NTFS volume survive a cut by way of a redo log inside
 * $LogFile. A write builds one image of header, run list and sector data, puts it in the log's
 * slots, writes the sectors in place and then erases the header, with a flush between the steps.
 * Replay reads the same layout back, checks its counts and sum, and repeats the in-place half.
 * Both work out the slots anew from the boot sector and $LogFile's record, so no state is kept
 * between calls.
 */
#include "ntfslog/ntfslog.h"

#include <algorithm>
#include <cstring>

namespace ntfslog {
namespace {

constexpr char kMagic[8] = {'N', 'T', 'S', 'I', 'M', 'L', 'O', 'G'};
constexpr std::uint32_t kHeader = 24;  // magic, runs, data sectors, sum
constexpr std::uint32_t kRestartArea = 8192;
// Largest file record accepted, in bytes; it sizes the stack buffer in log_runs.
constexpr std::uint32_t kMaxRecord = 4096;
constexpr std::uint32_t kChunk = 128;  // sectors a transfer

// Copied byte for byte into and out of the log, so these two fields and their order are part of
// the on-disk format.
struct Run {
    std::uint32_t target;
    std::uint32_t count;
};

// Little-endian, hence the walk down from the highest byte: 34 12 gives 0x1234. The result has
// room for 8 bytes at most.
std::uint64_t le(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// 64-bit FNV-1a. Writer and replay must both run it over the image while the sum's own field is
// zero.
std::uint64_t fnv(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ull;
    return h;
}

bool read(const Volume& p, std::uint64_t rel, std::uint32_t count, std::uint8_t* out) {
    // Subtracting after the first test keeps the check from wrapping, as rel + count could for a
    // huge rel.
    if (rel > p.sectors || count > p.sectors - rel) return false;
    return p.read(rel, count, out) == 0;
}

std::uint32_t write(const Volume& p, std::uint64_t rel, std::uint32_t count, const std::uint8_t* in) {
    if (rel > p.sectors || count > p.sectors - rel) return p.outOfRange;
    return p.write(rel, count, in);
}

// The record's update sequence put back; false when a sector was torn or
// the array does not fit.
bool fix_up(std::uint8_t* rec, std::uint32_t bytes) {
    // NTFS puts a check value in the last two bytes of every sector and keeps the real bytes in an
    // array. A 1024-byte record has 3 entries: the check value, then one for each sector.
    std::uint32_t at = static_cast<std::uint32_t>(le(rec + 4, 2)), count = static_cast<std::uint32_t>(le(rec + 6, 2));
    if (count != bytes / kSectorSize + 1 || at + 2 * count > bytes) return false;
    for (std::uint32_t i = 1; i < count; ++i) {
        std::uint8_t* end = rec + i * kSectorSize - 2;
        if (end[0] != rec[at] || end[1] != rec[at + 1]) return false;
        end[0] = rec[at + 2 * i];
        end[1] = rec[at + 2 * i + 1];
    }
    return true;
}

// $LogFile's unnamed data as clusters, from its record (2), which no
// file write changes; every length and offset bounded by the record.
bool log_runs(const Volume& p, std::uint32_t* cluster_sectors, std::vector<std::pair<std::uint64_t, std::uint64_t>>* runs,
              std::uint64_t* size) {
    std::uint8_t boot[kSectorSize];
    if (!read(p, 0, 1, boot) || std::memcmp(boot + 3, "NTFS    ", 8) != 0 || le(boot + 11, 2) != kSectorSize) return false;
    const std::uint32_t spc = boot[13];
    if (spc == 0 || (spc & (spc - 1)) != 0) return false;
    // Signed: a positive value counts clusters, a negative one is a power of two in bytes, so 0xF6
    // is -10 and gives 1024.
    const auto per_record = static_cast<std::int8_t>(boot[0x40]);
    std::uint64_t record_bytes = per_record > 0 ? std::uint64_t{static_cast<std::uint32_t>(per_record)} * spc * kSectorSize
                                 : per_record > -32 ? std::uint64_t{1} << -per_record : 0;
    if (record_bytes < kSectorSize || record_bytes > kMaxRecord || record_bytes % kSectorSize) return false;
    const std::uint64_t mft = le(boot + 0x30, 8);
    if (mft > p.sectors / spc) return false;
    std::uint8_t rec[kMaxRecord];
    const auto bytes = static_cast<std::uint32_t>(record_bytes);
    // Record 2 lies two records in: with 1024-byte records, 4 sectors past the start of the table.
    if (!read(p, mft * spc + 2 * bytes / kSectorSize, bytes / kSectorSize, rec)) return false;
    if (std::memcmp(rec, "FILE", 4) != 0 || !fix_up(rec, bytes)) return false;
    for (std::uint64_t at = le(rec + 0x14, 2); at + 16 <= bytes;) {
        const std::uint64_t type = le(rec + at, 4), length = le(rec + at + 4, 4);
        // A length of 0 would keep the walk on the same attribute for ever, so anything shorter
        // than a header ends it.
        if (type == 0xFFFFFFFFu || length < 16 || at + length > bytes) return false;
        const std::uint8_t* a = rec + at;
        if (type == 0x80 && a[8] == 1 && a[9] == 0 && length >= 0x40) {
            *size = le(a + 0x30, 8);
            std::uint64_t vcn = 0;
            std::int64_t lcn = 0;
            for (std::uint64_t m = le(a + 0x20, 2); m < length && a[m];) {
                // The low half gives the bytes of the count, the high half those of the offset:
                // 0x21 is one byte of count, then two of offset. A run without offset bytes is a
                // hole and is refused, as the log needs real sectors.
                const int lsize = a[m] & 15, osize = a[m] >> 4;
                if (lsize == 0 || lsize > 8 || osize == 0 || osize > 8 || m + 1 + lsize + osize > length) return false;
                const std::uint64_t count = le(a + m + 1, lsize);
                std::uint64_t delta = le(a + m + 1 + lsize, osize);
                // Offsets are signed and relative to the previous run: a single byte 0xF0 must
                // become -16, not 240.
                if (osize < 8 && (delta >> (8 * osize - 1)) & 1) delta |= ~std::uint64_t{0} << (8 * osize);
                lcn += static_cast<std::int64_t>(delta);
                if (lcn < 0 || count > p.sectors || static_cast<std::uint64_t>(lcn) + count > p.sectors / spc) return false;
                runs->emplace_back(static_cast<std::uint64_t>(lcn), count);
                vcn += count;
                m += 1 + lsize + osize;
            }
            *cluster_sectors = spc;
            // The runs must cover the file's whole size, or offsets in the log would have no
            // sector behind them.
            return !runs->empty() && *size <= vcn * spc * kSectorSize;
        }
        at += length;
    }
    return false;
}

// The map yields sectors in ascending order, so neighbours merge: 5, 6, 7, 9 become {5, 3} and {9,
// 1}. The data is packed in that same order.
std::vector<Run> runs_of(const std::map<std::uint32_t, SectorBytes>& sectors) {
    std::vector<Run> runs;
    for (const auto& [s, data] : sectors) {
        if (!runs.empty() && runs.back().target + runs.back().count == s) ++runs.back().count;
        else runs.push_back({s, 1});
    }
    return runs;
}

// Rounded up to whole sectors: 61 runs fill one exactly (24 + 61 * 8 = 512), 62 need two.
std::uint32_t index_sectors(std::uint64_t runs) {
    return static_cast<std::uint32_t>((kHeader + runs * sizeof(Run) + kSectorSize - 1) / kSectorSize);
}

// `image` into the log's first slots, contiguous slots a transfer each.
std::uint32_t write_slots(const Volume& p, const std::vector<std::uint32_t>& slots, const std::vector<std::uint8_t>& image) {
    const std::size_t total = image.size() / kSectorSize;
    for (std::size_t j = 0; j < total;) {
        std::size_t n = 1;
        while (j + n < total && n < kChunk && slots[j + n] == slots[j] + n) ++n;
        if (std::uint32_t r = write(p, slots[j], static_cast<std::uint32_t>(n), image.data() + j * kSectorSize)) return r;
        j += n;
    }
    return 0;
}

// The data has no gaps between runs, so its pointer moves on by what was written while the target
// jumps from run to run.
std::uint32_t in_place(const Volume& p, const std::vector<Run>& runs, const std::uint8_t* data) {
    for (const Run& run : runs) {
        for (std::uint32_t k = 0; k < run.count;) {
            const std::uint32_t n = std::min(kChunk, run.count - k);
            if (std::uint32_t r = write(p, run.target + k, n, data)) return r;
            k += n;
            data += std::size_t{n} * kSectorSize;
        }
    }
    return 0;
}

// Without the magic the log no longer counts as one. The flush keeps an old log from coming back
// at a later mount and overwriting newer data.
std::uint32_t clear_header(const Volume& p, std::uint32_t slot) {
    // The log's empty state: all ones, as the formatter leaves it.
    SectorBytes empty;
    empty.fill(0xFF);
    if (std::uint32_t r = write(p, slot, 1, empty.data())) return r;
    return p.flush();
}

}  // namespace

std::vector<std::uint32_t> log_slots(const Volume& p) {
    std::uint32_t spc = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
    std::uint64_t size = 0;
    std::vector<std::uint32_t> slots;
    if (!p.read || !log_runs(p, &spc, &runs, &size)) return slots;
    // Position within $LogFile, while s is the sector on the volume. 8192 is itself a power of
    // two, so the first slot is at offset 8704.
    std::uint64_t offset = 0;
    for (const auto& [lcn, count] : runs)
        for (std::uint64_t s = lcn * spc; s < (lcn + count) * spc && offset < size; ++s, offset += kSectorSize)
            // A checker takes the log for empty from the first bytes of the
            // pages at powers of two: those stay as they are.
            if (offset >= kRestartArea && (offset & (offset - 1)) != 0 && s < p.sectors)
                slots.push_back(static_cast<std::uint32_t>(s));
    return slots;
}

namespace {

// The log's slots, none when a sector of the change is one of them: the
// log's own sectors are never among what it names.
std::vector<std::uint32_t> usable_slots(const Volume& p, const std::map<std::uint32_t, SectorBytes>& sectors) {
    std::vector<std::uint32_t> slots = log_slots(p);
    // Sorted as a copy: the slots themselves must stay in log order, which need not be ascending
    // when $LogFile is fragmented.
    std::vector<std::uint32_t> sorted = slots;
    std::sort(sorted.begin(), sorted.end());
    for (const auto& [s, bytes] : sectors)
        if (std::binary_search(sorted.begin(), sorted.end(), s)) return {};
    return slots;
}

}  // namespace

// A cut during replay costs nothing: the header goes last, so the next mount finds the same log
// and writes the same data again.
bool replay_log(const Volume& p) {
    const std::vector<std::uint32_t> slots = log_slots(p);
    if (slots.empty()) return false;
    std::vector<std::uint8_t> image(kSectorSize);
    if (!read(p, slots[0], 1, image.data()) || std::memcmp(image.data(), kMagic, sizeof kMagic) != 0) return false;
    const std::uint64_t runs = le(image.data() + 8, 4), data = le(image.data() + 12, 4), sum = le(image.data() + 16, 8);
    // The header's counts are read off the disk: within the log's room.
    if (runs > slots.size() * kSectorSize / sizeof(Run) || index_sectors(runs) + data > slots.size()) return false;
    const std::uint64_t total = index_sectors(runs) + data;
    image.resize(total * kSectorSize);
    for (std::size_t j = 1; j < total; ++j)
        if (!read(p, slots[j], 1, image.data() + j * kSectorSize)) return false;
    // The sum was taken with its own field zero, so the field is zeroed again before comparing.
    std::memset(image.data() + 16, 0, 8);
    if (fnv(image) != sum) return false;
    std::vector<Run> list(runs);
    std::memcpy(list.data(), image.data() + kHeader, list.size() * sizeof(Run));
    // The list must name exactly as many sectors as there is data, or in_place would read past the
    // end of the image.
    std::uint64_t covered = 0;
    for (const Run& r : list) {
        if (std::uint64_t{r.target} + r.count > p.sectors) return false;
        covered += r.count;
    }
    if (covered != data) return false;
    if (in_place(p, list, image.data() + std::size_t{index_sectors(runs)} * kSectorSize) || p.flush()) return false;
    return clear_header(p, slots[0]) == 0;
}

bool log_fits(const Volume& p, const std::map<std::uint32_t, SectorBytes>& sectors) {
    return usable_slots(p, sectors).size() >= index_sectors(runs_of(sectors).size()) + sectors.size();
}

std::uint32_t write_through_log(const Volume& p, const std::map<std::uint32_t, SectorBytes>& sectors) {
    if (sectors.empty()) return 0;
    const std::vector<Run> runs = runs_of(sectors);
    const std::uint32_t index = index_sectors(runs.size());
    // Zero-filled, so that the sum field and the padding after the run list go into the sum as
    // zeros.
    std::vector<std::uint8_t> image((std::size_t{index} + sectors.size()) * kSectorSize, 0);
    std::uint8_t* data = image.data() + std::size_t{index} * kSectorSize;
    for (const auto& [s, bytes] : sectors) {
        std::memcpy(data, bytes.data(), kSectorSize);
        data += kSectorSize;
    }
    const std::uint8_t* in = image.data() + std::size_t{index} * kSectorSize;
    const std::vector<std::uint32_t> slots = usable_slots(p, sectors);
    if (slots.size() < image.size() / kSectorSize) return in_place(p, runs, in);

    std::memcpy(image.data(), kMagic, sizeof kMagic);
    const std::uint32_t counts[2] = {static_cast<std::uint32_t>(runs.size()), static_cast<std::uint32_t>(sectors.size())};
    std::memcpy(image.data() + 8, counts, sizeof counts);
    std::memcpy(image.data() + kHeader, runs.data(), runs.size() * sizeof(Run));
    const std::uint64_t sum = fnv(image);
    std::memcpy(image.data() + 16, &sum, sizeof sum);
    // A failure up to the flush leaves the sectors to be changed untouched. A failure after it
    // returns with the header still in the log, so the next mount can finish the change.
    if (std::uint32_t r = write_slots(p, slots, image)) return r;
    if (std::uint32_t r = p.flush()) return r;
    if (std::uint32_t r = in_place(p, runs, in)) return r;
    // The data must have reached the device before the header goes; otherwise a cut could lose
    // both the log and the change.
    if (std::uint32_t r = p.flush()) return r;
    return clear_header(p, slots[0]);
}

}  // namespace ntfslog
