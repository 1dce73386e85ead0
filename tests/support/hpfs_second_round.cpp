/*
 * Formats a FAT16 volume, fills it in a set order, has the given program convert it to HPFS and
 * reads the result back to check its layout. The order decides where free room ends up: the tree
 * goes in first, then spacers alternating with kept files, then one large file. The spacers are
 * deleted last, so only short holes are left among the files. A step that fails ends the work with
 * its message; "" comes back only after both layout checks.
 */
#include "hpfs_second_round.h"

#include <algorithm>
#include <vector>

#include "diskfixture.h"
#include "testsupport.h"

namespace testsupport {
namespace {

// Little-endian, from at to at + 3, which must lie inside b. The top byte is widened before its
// shift, as in a plain int it could reach the sign bit.
std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24;
}

constexpr int kHoles = 5;
constexpr std::uint32_t kHoleSectors = 400;

// In sectors. The three ranges meet without a jump: 20480 / 2048 * 20 = 200 and 1638400 / 2048 *
// 20 = 16000. In between, 100000 sectors give 48 * 20 = 960.
std::uint32_t BandSize(std::uint32_t n) { return n <= 20479 ? 200 : n < 1638401 ? (n / 2048) * 20 : 16000; }

}  // namespace

std::string make_hpfs_for_a_second_round(const std::filesystem::path& image, std::uint32_t start,
                                         std::uint32_t count, std::uint32_t newCount,
                                         const std::filesystem::path& tree, const std::string& maker) {
    const std::uint64_t base = std::uint64_t{start} * 512;
    const std::string at = image.string() + "@@" + std::to_string(base);
    // The units differ: mkfs.fat takes its offset in sectors but the size in blocks of 1024 bytes,
    // hence count / 2, while the mtools "@@" offset in `at` is in bytes.
    RunResult r = run({sbin("mkfs.fat"), "-F", "16", "-R", "1000", "-n", "OS2DATA", "-h", std::to_string(start),
                       "--offset=" + std::to_string(start), image.string(), std::to_string(count / 2)});
    if (r.status != 0) return "mkfs.fat: " + r.out;
    std::vector<std::string> copy = {"mcopy", "-s", "-Q", "-i", at};
    for (const auto& e : std::filesystem::directory_iterator(tree)) copy.push_back(e.path().string());
    copy.push_back("::/");
    if ((r = run(copy)).status != 0) return "mcopy: " + r.out;
    // Holes shorter than the band between kept files: free room that holds
    // no band, so that the partition's smallest size stays below the new one.
    const std::filesystem::path spacer = tree.parent_path() / "spacer.bin";
    write_file(spacer, std::vector<std::uint8_t>(kHoleSectors * 512, 0));
    // Each spacer goes in just before its kept file, so that the file closes the hole the spacer
    // leaves. Kept files are written into the tree as well; the spacer lies beside it and stays
    // out.
    for (int i = 0; i < kHoles; ++i) {
        const std::string kept = "Kept " + std::to_string(i) + ".bin";
        write_file(tree / kept, std::vector<std::uint8_t>(6000 + 100 * i, static_cast<std::uint8_t>('0' + i)));
        if ((r = run({"mcopy", "-i", at, spacer.string(), "::/SPACER" + std::to_string(i) + ".BIN"})).status ||
            (r = run({"mcopy", "-i", at, (tree / kept).string(), "::/" + kept})).status)
            return "mcopy: " + r.out;
    }

    // The clusters taken so far; the large file takes the rest up to the
    // band's place just below the new end (the band follows the files). The
    // reserved area is as long as the hot-fix sectors spread over plus less
    // than the band.
    const std::vector<std::uint8_t> boot = read_bytes(image, base, 512);
    const std::uint32_t reserved = boot[14] | boot[15] << 8, perFat = boot[22] | boot[23] << 8, spc = boot[13];
    const std::uint32_t roots = boot[17] | boot[18] << 8;
    // Sectors from the partition's start to cluster 2: the reserved area, the FATs, then the root
    // folder's 32-byte entries rounded up to whole sectors, so 512 entries take 32.
    const std::uint32_t firstData = reserved + boot[16] * perFat + (roots * 32 + 511) / 512;
    const std::vector<std::uint8_t> fat = read_bytes(image, base + std::uint64_t{reserved} * 512, perFat * 512);
    std::uint32_t used = 0;
    // FAT16 entries are two bytes and the first two stand for no cluster. The spacers are still
    // there and count as used.
    for (std::size_t c = 2; 2 * c + 1 < fat.size(); ++c) used += (fat[2 * c] | fat[2 * c + 1] << 8) != 0;
    const std::uint32_t dataEnd = (newCount & ~3u) - 400;
    // Keeps the unsigned subtraction below from wrapping and leaves at least one cluster to fill.
    if (dataEnd < firstData + used * spc + spc) return "the tree is too large for the volume";
    const std::uint32_t fill = (dataEnd - firstData - used * spc) / spc * spc;
    std::vector<std::uint8_t> bytes(std::size_t{fill} * 512);
    // The k / 509 term shifts the pattern so that neighbouring sectors differ: sector 0 begins
    // with 'a', sector 1 (k = 512) with 'x'.
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>('a' + (k * 7 + k / 509) % 26);
    write_file(tree / "Up to the new end.bin", bytes);
    if ((r = run({"mcopy", "-i", at, (tree / "Up to the new end.bin").string(), "::/Up to the new end.bin"})).status)
        return "mcopy: " + r.out;
    // Only now, with the large file in place; deleted earlier, the holes would be free for its
    // clusters.
    for (int i = 0; i < kHoles; ++i)
        if ((r = run({"mdel", "-i", at, "::/SPACER" + std::to_string(i) + ".BIN"})).status) return "mdel: " + r.out;
    std::filesystem::remove(spacer);
    if ((r = run({maker, "convert", image.string(), std::to_string(start), "16", "255", "63", "OS2DATA"})).status)
        return "convert: " + r.out;

    // The band must move, and no free run below the new end holds it.
    const std::vector<std::uint8_t> super = read_bytes(image, base + 16 * 512, 512);
    const std::uint32_t n = newCount & ~3u, band = Le32(super, 52), size = BandSize(n);
    // The band must straddle the new end. With n = 100000 and size 960, a start of 99500 passes,
    // while 99040 ends exactly at n and is refused.
    if (band >= n || band + size <= n)
        return "the directory band at " + std::to_string(band) + " does not reach past " + std::to_string(n);
    const std::vector<std::uint8_t> list = read_bytes(image, base + std::uint64_t{Le32(super, 24)} * 512, 2048);
    std::uint32_t length = 0, longest = 0;
    std::vector<std::uint8_t> bits;
    // Each bitmap of 2048 bytes covers 16384 sectors, a set bit meaning free. Sector 40000 is in
    // bitmap 2, bit 7232, which is byte 904, bit 0. The run length carries over from one bitmap to
    // the next. The 2048 bytes of the list hold 512 entries, enough for n up to 8388608.
    for (std::uint32_t s = 0; s < n; ++s) {
        if (s % 16384 == 0) bits = read_bytes(image, base + std::uint64_t{Le32(list, s / 16384 * 4)} * 512, 2048);
        const std::uint32_t i = s % 16384;
        length = (bits[i / 8] >> (i % 8) & 1) ? length + 1 : 0;
        longest = std::max(longest, length);
    }
    if (longest >= size) return "a free run of " + std::to_string(longest) + " sectors below the new end holds the band";
    return "";
}

}  // namespace testsupport
