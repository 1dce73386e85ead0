/*
 * Turns strings, string lists and 32-bit numbers into the little-endian bytes of registry values
 * and back. The writers add the terminators, while the readers also accept strings without them
 * and ignore an odd last byte. Only the number reader can refuse its input.
 */
#include "hive/hive.h"

namespace hive {
namespace {

void append_utf16le(std::vector<std::uint8_t>& out, std::u16string_view s) {
    for (char16_t c : s) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
}

}  // namespace

std::vector<std::uint8_t> sz_bytes(std::u16string_view s) {
    std::vector<std::uint8_t> out;
    out.reserve(2 * s.size() + 2);
    append_utf16le(out, s);
    return out;
}

std::vector<std::uint8_t> multi_sz_bytes(const std::vector<std::u16string>& list) {
    std::vector<std::uint8_t> out;
    for (const auto& s : list) append_utf16le(out, s);
    // The empty string adds the NUL that ends the list; an empty list is just this one NUL, two
    // bytes long.
    append_utf16le(out, {});
    return out;
}

std::vector<std::uint8_t> dword_bytes(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

std::u16string sz_from_bytes(std::span<const std::uint8_t> data) {
    std::u16string s;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        auto c = static_cast<char16_t>(data[i] | data[i + 1] << 8);
        if (c == 0) break;
        s += c;
    }
    return s;
}

std::vector<std::u16string> multi_sz_from_bytes(std::span<const std::uint8_t> data) {
    std::vector<std::u16string> list;
    std::u16string cur;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        auto c = static_cast<char16_t>(data[i] | data[i + 1] << 8);
        if (c != 0) {
            cur += c;
            continue;
        }
        // An empty string ends the list, so a, NUL, NUL, b, NUL gives only a.
        if (cur.empty()) return list;
        list.push_back(std::move(cur));
        // A moved-from string has no certain content, so it is cleared before it is used again.
        cur.clear();
    }
    // A last string without its NUL still counts.
    if (!cur.empty()) list.push_back(std::move(cur));
    return list;
}

std::optional<std::uint32_t> dword_from_bytes(std::span<const std::uint8_t> data) {
    if (data.size() != 4) return std::nullopt;
    // Each byte is widened first, because 0x80 or more shifted by 24 would not fit a signed int.
    return static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
           static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
}

}  // namespace hive
