/*
 * Turns boot sector fields into editable text and back. A field's description gives its offset,
 * width and style, and the style selects both the display and the parsing. Parsing returns an
 * empty string on success or a message for the user, and a number is checked before it is stored,
 * so a rejected entry leaves the sector unchanged.
 */
#include "codec/boot_record.h"

#include "codec/numbers.h"

#include <cstring>
#include <optional>

namespace codec {
namespace {

std::uint64_t readLe(const std::uint8_t* p, std::uint32_t width) {
    std::uint64_t v = 0;
    // Works down from the highest byte: 55 AA reads as 0xAA55.
    for (std::uint32_t i = width; i-- > 0;) v = v << 8 | p[i];
    return v;
}

void writeLe(std::uint8_t* p, std::uint32_t width, std::uint64_t v) {
    for (std::uint32_t i = 0; i < width; ++i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

// A number wider than its field would reach the disk cut to its low bytes,
// a value nobody typed.
bool fits(std::uint64_t v, std::uint32_t width) { return width >= 8 || v >> (8 * width) == 0; }

std::string pairs(const std::uint8_t* p, std::uint32_t width) {
    std::string s;
    for (std::uint32_t i = 0; i < width; ++i) s += Format("%02X", p[i]);
    return s;
}

}  // namespace

std::string FormatBootField(const BootField& f, const std::uint8_t* sector) {
    const std::uint8_t* p = sector + f.offset;
    // Wider fields, such as text, do not fit in a number and are shown from their bytes.
    const std::uint64_t v = f.width <= 8 ? readLe(p, f.width) : 0;
    switch (f.shown) {
    case Shown::decimal: return Format("%llu", static_cast<unsigned long long>(v));
    case Shown::hex: return Format("%0*llX", f.digits, static_cast<unsigned long long>(v));
    case Shown::hexFree: return Format("%llX", static_cast<unsigned long long>(v));
    case Shown::text: return std::string(reinterpret_cast<const char*>(p), f.width);
    case Shown::bytes: case Shown::readOnly: return pairs(p, f.width);
    case Shown::serial64:
        if (v == 0) return "0";
        // Padded to 16 digits, high half first, while zero is shown as a single 0.
        return Format("%08X%08X", static_cast<unsigned>(v >> 32), static_cast<unsigned>(v));
    }
    return {};
}

std::string ParseBootField(const BootField& f, const std::string& text, std::uint8_t* sector) {
    std::uint8_t* p = sector + f.offset;
    switch (f.shown) {
    // Reports success without looking at the text, so a whole form can be parsed in one pass.
    case Shown::readOnly: return {};
    case Shown::text:
        // Short text is padded with spaces and long text is cut at the field's width.
        for (std::uint32_t i = 0; i < f.width; ++i) p[i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
        return {};
    case Shown::bytes: {
        // The first byte shown is the number's highest.
        std::optional<std::uint64_t> v = ParseHex(text);
        if (!v) return Format("%s must be a hexadecimal number.", f.label);
        if (!fits(*v, f.width)) return Format("%s is too large for its %u-byte field.", f.label, f.width);
        // Stored in the order pairs() shows: 80FF in two bytes is written as 80 FF, where the hex
        // styles would write FF 80.
        for (std::uint32_t i = 0; i < f.width; ++i) p[f.width - 1 - i] = static_cast<std::uint8_t>(*v >> (8 * i));
        return {};
    }
    case Shown::decimal: {
        std::optional<std::uint64_t> v = ParseDecimal(text);
        if (!v) return Format("%s must be a decimal number.", f.label);
        if (!fits(*v, f.width)) return Format("%s is too large for its %u-byte field.", f.label, f.width);
        writeLe(p, f.width, *v);
        return {};
    }
    case Shown::hex: case Shown::hexFree: case Shown::serial64: {
        std::optional<std::uint64_t> v = ParseHex(text);
        if (!v) return Format("%s must be a hexadecimal number.", f.label);
        if (!fits(*v, f.width)) return Format("%s is too large for its %u-byte field.", f.label, f.width);
        // Low byte first, matching readLe, so the shown value reads back unchanged.
        writeLe(p, f.width, *v);
        return {};
    }
    }
    return {};
}

// The name is padded to eight characters with four spaces, and the sector must hold at least 11
// bytes.
bool IsNtfsBootSector(const std::uint8_t* sector) { return std::memcmp(sector + 3, "NTFS    ", 8) == 0; }

}  // namespace codec
