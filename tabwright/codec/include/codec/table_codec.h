// One partition-table sector as the editor's grid of 4 x 10 texts, and back
// with the ordered range checks of a save.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace codec {

// The fields of a row, in the grid's order.
enum GridField { kBoot, kType, kBeginCyl, kBeginHead, kBeginSector, kEndCyl, kEndHead, kEndSector, kSectorsBefore,
                 kSize, kGridFields };
using GridRow = std::array<std::string, kGridFields>;
using GridTexts = std::array<GridRow, 4>;

inline constexpr std::size_t kTableOffset = 446;
inline constexpr std::size_t kEntrySize = 16;

GridTexts FormatTable(const std::uint8_t* image);

// Reads the texts into a copy of `image` and checks them field by field,
// every row of one field before the next field. Returns "" with the copy in
// `out`, or the message of the first value that fails, with `out` untouched.
std::string ParseTable(const GridTexts& texts, const std::uint8_t* image, std::uint32_t heads,
                       std::uint32_t sectorsPerTrack, std::uint8_t* out);

// "name[, Bootable][, N MB]" of a row as typed.
std::string RowDescription(const GridRow& row);

}  // namespace codec
