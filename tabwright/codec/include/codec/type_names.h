// Names of partition type bytes: the description of the selected row and the
// picker's list of common types. The two lists are separate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace codec {

// The name of a type byte, or "" for a byte without one.
const char* PartitionTypeName(std::uint8_t type);

// The picker's items: two upper-case hexadecimal digits, two blanks, a name.
const std::vector<std::string>& PartitionTypeItems();
// The item preselected for a type byte: the one naming it, else the first.
std::size_t PartitionTypeSelection(std::uint8_t type);
// The type byte an item names.
std::optional<std::uint8_t> PartitionTypeOfItem(const std::string& item);

}  // namespace codec
