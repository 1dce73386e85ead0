// The "bootman" layout of `ntsim create`, which the rows of the boot
// manager's menu share: C: with a free cylinder behind it, the boot manager
// at cylinder 5 whose menu lists C:, F: (not listed) and the extended
// partition with D: and E:.
#pragma once

#include <cstdint>
#include <vector>

#include "harness.h"

namespace crash {

constexpr std::uint32_t BM_C_COUNT = 4 * CYL - 63, BM_C_MOVED = CYL + 63;
constexpr std::uint32_t BM_START = 5 * CYL, BM_DOS_START = 6 * CYL, BM_DOS_COUNT = 2 * CYL, BM_EXT_START = 8 * CYL;
constexpr std::uint32_t BM_DATA_START = 8 * CYL + 63, BM_DATA_COUNT = 3 * CYL - 63;
constexpr std::uint32_t BM_UTIL_START = 11 * CYL + 63, BM_UTIL_COUNT = 2 * CYL - 63;
constexpr std::uint32_t BM_MENU = BM_START + 3, BM_MENU_BYTES = 3 * 512;

// The menu table of disk 0's slot with C: at `cStart` and F:'s entry as
// given (16 bytes).
std::vector<std::uint8_t> BootManMenu(std::uint32_t cStart, const std::vector<std::uint8_t>& dos);
// F:'s entry as the layout has it: in the table, not in the menu.
std::vector<std::uint8_t> BootManDosEntry();

}  // namespace crash
