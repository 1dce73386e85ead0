// On-disk layout of an NT 4.0 hive file. Cell offsets count from the start of
// the first hbin (file offset 4096); every number is little-endian.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace hive::format {

inline constexpr std::uint32_t base_block_size = 4096;
// Hbin sizes and offsets are multiples of this, so 5000 bytes of bin content take 8192.
inline constexpr std::uint32_t bin_granularity = 4096;
inline constexpr std::uint32_t bin_header_size = 32;
// Stands in a cell offset field when there is no such cell, as for the subkey list of a key
// without subkeys.
inline constexpr std::uint32_t no_cell = 0xFFFFFFFF;

// Base block fields.
inline constexpr std::size_t bb_primary_seq = 0x04;
// Matches the primary number once a write has finished; differing numbers mark an interrupted one.
inline constexpr std::size_t bb_secondary_seq = 0x08;
inline constexpr std::size_t bb_timestamp = 0x0C;
inline constexpr std::size_t bb_major = 0x14;
inline constexpr std::size_t bb_minor = 0x18;
inline constexpr std::size_t bb_file_type = 0x1C;
inline constexpr std::size_t bb_file_format = 0x20;
inline constexpr std::size_t bb_root_cell = 0x24;
inline constexpr std::size_t bb_bins_size = 0x28;
inline constexpr std::size_t bb_cluster = 0x2C;
inline constexpr std::size_t bb_file_name = 0x30;  // 64 bytes
inline constexpr std::size_t bb_checksum = 0x1FC;  // XOR of the 127 dwords before it
inline constexpr std::uint32_t nt4_minor = 3;

// hbin header fields.
inline constexpr std::size_t hb_offset = 0x04;
inline constexpr std::size_t hb_size = 0x08;
inline constexpr std::size_t hb_timestamp = 0x14;

// Key node ("nk") fields, counted from the cell's payload (after its size).
inline constexpr std::size_t nk_flags = 0x02;
inline constexpr std::size_t nk_timestamp = 0x04;
inline constexpr std::size_t nk_parent = 0x10;
inline constexpr std::size_t nk_subkey_count = 0x14;
// Volatile subkeys live only in the memory of a running system, so this count and its list carry
// nothing for a hive at rest.
inline constexpr std::size_t nk_volatile_count = 0x18;
inline constexpr std::size_t nk_subkey_list = 0x1C;
inline constexpr std::size_t nk_volatile_list = 0x20;
inline constexpr std::size_t nk_value_count = 0x24;
inline constexpr std::size_t nk_value_list = 0x28;
inline constexpr std::size_t nk_security = 0x2C;
inline constexpr std::size_t nk_class = 0x30;
inline constexpr std::size_t nk_max_subkey_name = 0x34;
inline constexpr std::size_t nk_max_subkey_class = 0x38;
inline constexpr std::size_t nk_max_value_name = 0x3C;
inline constexpr std::size_t nk_max_value_data = 0x40;
inline constexpr std::size_t nk_name_length = 0x48;
inline constexpr std::size_t nk_class_length = 0x4A;
inline constexpr std::size_t nk_name = 0x4C;
inline constexpr std::uint16_t key_hive_entry = 0x0004;
inline constexpr std::uint16_t key_no_delete = 0x0008;
// The name is stored one byte per character instead of as UTF-16, so only with this flag does the
// name length in bytes equal the character count.
inline constexpr std::uint16_t key_comp_name = 0x0020;
inline constexpr std::uint16_t root_flags = key_comp_name | key_no_delete | key_hive_entry;

// Value ("vk") fields.
inline constexpr std::size_t vk_name_length = 0x02;
inline constexpr std::size_t vk_data_length = 0x04;
inline constexpr std::size_t vk_data = 0x08;
inline constexpr std::size_t vk_type = 0x0C;
inline constexpr std::size_t vk_flags = 0x10;
inline constexpr std::size_t vk_name = 0x14;
inline constexpr std::uint16_t value_comp_name = 0x0001;
// Set in vk_data_length when the data, at most 4 bytes, sits in the vk_data field itself instead
// of in a cell; a 4-byte inline value has the length field 0x80000004.
inline constexpr std::uint32_t data_inline = 0x80000000;

// Security ("sk") fields.
inline constexpr std::size_t sk_flink = 0x04;
// Together with sk_flink this links the security cells into a ring, so adding or removing one
// means updating both neighbours.
inline constexpr std::size_t sk_blink = 0x08;
inline constexpr std::size_t sk_refcount = 0x0C;
inline constexpr std::size_t sk_desc_size = 0x10;
inline constexpr std::size_t sk_desc = 0x14;

// Subkey lists: "lf"/"lh" entries are offset + 4-byte hint, "li"/"ri" offsets only.
inline constexpr std::size_t list_count = 0x02;
// Entry i of an "lf" list starts at 4 + 8 * i, of an "li" list at 4 + 4 * i.
inline constexpr std::size_t list_entries = 0x04;

// The getters and setters check no bounds: the caller has to make sure that the offset plus the
// width stays within the span.
inline std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
    // Each byte is widened to unsigned before its shift; a plain int would run into its sign bit
    // when a byte of 0x80 or more moves up by 24.
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
inline std::uint64_t get64(std::span<const std::uint8_t> b, std::size_t at) {
    return get32(b, at) | static_cast<std::uint64_t>(get32(b, at + 4)) << 32;
}
inline void put16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put64(std::span<std::uint8_t> b, std::size_t at, std::uint64_t v) {
    put32(b, at, static_cast<std::uint32_t>(v));
    put32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}
// A span too short for the signature gives false, so the caller need not check the size first.
inline bool has_sig(std::span<const std::uint8_t> b, std::size_t at, const char* sig) {
    std::size_t n = std::strlen(sig);
    return b.size() >= at + n && std::memcmp(b.data() + at, sig, n) == 0;
}

// Covers the dwords at 0 to 0x1F8 and stops before the checksum field itself; the span must hold
// at least 508 bytes.
inline std::uint32_t base_checksum(std::span<const std::uint8_t> base) {
    std::uint32_t x = 0;
    for (std::size_t i = 0; i < bb_checksum; i += 4) x ^= get32(base, i);
    return x;
}

inline std::string hex(std::uint32_t v) {
    static const char digits[] = "0123456789abcdef";
    std::string s = "0x";
    bool started = false;
    for (int shift = 28; shift >= 0; shift -= 4) {
        unsigned d = (v >> shift) & 0xF;
        // Leading zeros are skipped, but the last digit is always written: 0x000001a0 gives 0x1a0
        // and 0 gives 0x0.
        if (d != 0 || started || shift == 0) {
            s += digits[d];
            started = true;
        }
    }
    return s;
}

}  // namespace hive::format
