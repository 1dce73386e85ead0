// Shared by the hive tests: a small SYSTEM-like hive, and a walker over saved
// bytes that is independent of the module's reader (it follows only the "lf"
// lists this module writes) so tests can find cells to inspect or damage.
#pragma once

#include "hive/hive.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace hive_fixture {

using Bytes = std::vector<std::uint8_t>;

inline constexpr char session_manager[] = "ControlSet001\\Control\\Session Manager";
inline constexpr std::uint64_t fixed_time = 0x01BE000012345678ull;

inline Bytes pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
    return b;
}

// Keys and values of every type the system stores, names in a scrambled order.
inline hive::Hive sample() {
    using namespace hive;
    Hive h;
    h.set_time(fixed_time);
    for (const char* k : {session_manager, "Select", "DISK", "Setup", "Order\\zeta", "Order\\a_b", "Order\\Alpha",
                          "Order\\AB", "Names\\Größe", "Names\\Ключ"})
        EXPECT_TRUE(h.create_key(k).ok()) << k;
    EXPECT_TRUE(h.set_value(session_manager, "BootExecute", reg_multi_sz, multi_sz_bytes({u"autocheck autochk *"})).ok());
    EXPECT_TRUE(h.set_value("Select", "Current", reg_dword, dword_bytes(1)).ok());
    EXPECT_TRUE(h.set_value("DISK", "Information", reg_binary, pattern(16 * 1024, 1)).ok());
    EXPECT_TRUE(h.set_value("DISK", "VirtualInfo", reg_binary, pattern(300, 2)).ok());
    EXPECT_TRUE(h.set_value("Setup", "SystemPartition", reg_sz, sz_bytes(u"\\Device\\Harddisk0\\Partition1")).ok());
    EXPECT_TRUE(h.set_value("Setup", "", reg_expand_sz, sz_bytes(u"%SystemRoot%\\system32")).ok());
    EXPECT_TRUE(h.set_value("Setup", "Empty", reg_binary, {}).ok());
    EXPECT_TRUE(h.set_value("Setup", "Odd type", 0x12345, Bytes{1, 2, 3}).ok());
    EXPECT_TRUE(h.set_value("Names\\Ключ", "Значение", reg_sz, sz_bytes(u"текст")).ok());
    return h;
}

inline std::uint32_t le32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
inline std::uint16_t le16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }
inline void set32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void set16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// File offset of a cell's size field.
inline std::size_t at(std::uint32_t cell) { return 4096 + std::size_t{cell}; }

inline void fix_checksum(Bytes& b) {
    std::uint32_t x = 0;
    for (std::size_t i = 0; i < 0x1FC; i += 4) x ^= le32(b, i);
    set32(b, 0x1FC, x);
}

inline std::string nk_name(const Bytes& b, std::uint32_t nk) {
    return std::string(reinterpret_cast<const char*>(&b[at(nk) + 0x50]), le16(b, at(nk) + 0x4C));
}

// The nk cell of an ASCII path; 0xFFFFFFFF when missing.
inline std::uint32_t nk_of(const Bytes& b, const std::string& path) {
    std::uint32_t nk = le32(b, 0x24);
    std::size_t pos = 0;
    while (pos < path.size()) {
        std::size_t sep = path.find('\\', pos);
        if (sep == std::string::npos) sep = path.size();
        std::string part = path.substr(pos, sep - pos);
        std::uint32_t list = le32(b, at(nk) + 0x20);
        std::uint32_t count = le32(b, at(nk) + 0x18);
        std::uint32_t found = 0xFFFFFFFF;
        for (std::uint32_t i = 0; count && i < le16(b, at(list) + 6); ++i) {
            std::uint32_t sub = le32(b, at(list) + 8 + 8 * i);
            if (nk_name(b, sub) == part) found = sub;
        }
        if (found == 0xFFFFFFFF) return found;
        nk = found;
        pos = sep + 1;
    }
    return nk;
}

// The vk cell of a named value of a key.
inline std::uint32_t vk_of(const Bytes& b, std::uint32_t nk, const std::string& name) {
    std::uint32_t list = le32(b, at(nk) + 0x2C);
    for (std::uint32_t i = 0; i < le32(b, at(nk) + 0x28); ++i) {
        std::uint32_t vk = le32(b, at(list) + 4 + 4 * i);
        std::string n(reinterpret_cast<const char*>(&b[at(vk) + 0x18]), le16(b, at(vk) + 6));
        if (n == name) return vk;
    }
    return 0xFFFFFFFF;
}

}  // namespace hive_fixture
