/*
 * Reads and writes the packed form of a disk, in which each record is a sector number and its
 * data. Both readers go through for_each_record, whose callback returns false to stop early;
 * lay_sectors visits every record, so a later duplicate overwrites an earlier one, while
 * find_sector stops at the first.
 */
#include "sectors.h"

namespace fuzz {
namespace {

std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

template <class F>
void for_each_record(std::span<const std::uint8_t> input, F f) {
    // A tail of four bytes or fewer has no data and is ignored; five bytes give a record with n =
    // 1.
    for (std::size_t at = 0; at + 4 < input.size(); at += kSectorRecord) {
        std::size_t n = std::min<std::size_t>(512, input.size() - at - 4);
        if (!f(le32(input.data() + at), input.data() + at + 4, n)) return;
    }
}

}  // namespace

void lay_sectors(machine::MemoryImage& image, std::span<const std::uint8_t> input, std::uint64_t base,
                 std::uint64_t limit) {
    for_each_record(input, [&](std::uint32_t sector, const std::uint8_t* data, std::size_t n) {
        if (sector < limit) image.put(base + sector, {data, n});
        return true;
    });
}

void append_sector(std::vector<std::uint8_t>& out, std::uint32_t sector, const std::uint8_t* bytes) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(sector >> (8 * i)));
    out.insert(out.end(), bytes, bytes + 512);
}

// *length is set only when the sector is found.
const std::uint8_t* find_sector(std::span<const std::uint8_t> input, std::uint32_t sector, std::size_t* length) {
    const std::uint8_t* found = nullptr;
    for_each_record(input, [&](std::uint32_t s, const std::uint8_t* data, std::size_t n) {
        if (s != sector) return true;
        found = data;
        *length = n;
        return false;
    });
    return found;
}

}  // namespace fuzz
