/*
 * Takes drive letters for fixed disks from the machine's own registry. apply_registry_letters
 * loads the system hive, reads the binary DISK\Information value and hands it to registry_letters,
 * which ties the disks described there to the machine's disks by signature. The resulting letters,
 * keyed by disk and start sector, are set on the machine.
 */
#include "machine/registry_letters.h"

#include "machine/registry_files.h"

namespace machine {
namespace {

// The disk registry's layout: a 44-byte header giving the disk part's offset
// and size; in it a disk count, then per disk a partition count and the
// signature, then 52 bytes per partition (start offset at 8, the letter at
// 40, whether to assign it at 41).
constexpr std::size_t kHeaderSize = 44;
constexpr std::size_t kDiskHeader = 8;
constexpr std::size_t kPartitionSize = 52;

// These readers do no bounds check; the caller must know that the bytes from at onward exist.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::uint64_t le64(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint64_t{le32(b, at)} | std::uint64_t{le32(b, at + 4)} << 32;
}

std::vector<DiskSignature> signatures(const Machine& m) {
    std::vector<DiskSignature> out;
    for (const auto& d : m.disks()) {
        std::uint8_t sector[kSectorSize];
        if (!d->present() || d->media() != Media::fixed || !d->read_raw(0, 1, sector)) continue;
        std::span<const std::uint8_t> s(sector);
        if (le16(s, 510) != 0xAA55) continue;
        // The MBR disk signature; a disk with zero here is left out, as it could not be told from
        // others.
        std::uint32_t sig = le32(s, 440);
        if (sig != 0) out.push_back({d->number(), sig});
    }
    return out;
}

}  // namespace

FixedLetters registry_letters(std::span<const std::uint8_t> blob, const std::vector<DiskSignature>& disks) {
    FixedLetters out;
    if (blob.size() < kHeaderSize) return {};
    std::uint64_t offset = le32(blob, 12);
    std::uint64_t size = le32(blob, 16);
    // The sum is taken in 64 bits, so two large 32-bit fields cannot wrap past the check. Four
    // bytes are the least that holds the disk count.
    if (offset + size > blob.size() || size < 4) return {};
    std::span<const std::uint8_t> part = blob.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
    std::size_t at = 4;
    std::uint16_t disk_count = le16(part, 0);
    for (std::uint16_t d = 0; d < disk_count; ++d) {
        if (at + kDiskHeader > part.size()) return {};
        std::uint16_t count = le16(part, at);
        std::uint32_t sig = le32(part, at + 4);
        at += kDiskHeader;
        // The check above keeps at within part, so the subtraction cannot wrap. A truncated blob
        // yields no letters at all, not those gathered so far.
        if (std::uint64_t{count} * kPartitionSize > part.size() - at) return {};
        const DiskSignature* disk = nullptr;
        for (const DiskSignature& s : disks)
            if (s.signature == sig) disk = &s;
        for (std::uint16_t p = 0; p < count; ++p, at += kPartitionSize) {
            // The entries of an unknown disk are still stepped over, which keeps at on the next
            // disk's header.
            if (!disk) continue;
            std::uint64_t start = le64(part, at + 8);
            std::uint8_t letter = part[at + 40];
            bool assign = part[at + 41] != 0;
            if (start % kSectorSize) continue;
            // The registry holds byte offsets: with 512-byte sectors, 32256 becomes start sector
            // 63.
            PartitionRef ref{disk->disk, start / kSectorSize};
            // Zero records that the partition is to have no letter; a letter outside C to Z leaves
            // no record.
            if (!assign)
                out[ref] = 0;
            else if (letter >= 'C' && letter <= 'Z')
                out[ref] = static_cast<char>(letter);
        }
    }
    return out;
}

void apply_registry_letters(Machine& m) {
    hive::Hive system;
    // A hive or value that cannot be used leaves the machine's letters as they are.
    if (!load_hive(m, HiveId::system, system).ok()) return;
    hive::Result<hive::Value> v = system.query_value("DISK", "Information");
    if (!v.ok() || v.value.type != hive::reg_binary) return;
    FixedLetters fixed = registry_letters(v.value.data, signatures(m));
    if (!fixed.empty()) m.set_fixed_letters(fixed);
}

}  // namespace machine
