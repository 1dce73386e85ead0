#pragma once

#include "key.h"

#include <vector>

namespace hive::detail {

// A whole hive file for the tree: base block, then hbins holding the root key
// at the first cell (offset 0x20), every subkey list as one "lf" sorted like
// the tree, one "sk" cell per distinct descriptor.
std::vector<std::uint8_t> write_hive(const Key& root, std::uint32_t sequence, const std::uint8_t* file_name,
                                     std::uint64_t time);

}  // namespace hive::detail
