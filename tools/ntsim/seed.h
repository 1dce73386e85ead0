// Repeatable "random" numbers: disk signatures, serial numbers and UUIDs derive from
// names, so the same layout always gives the same machine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ntsim {

std::uint32_t seed32(std::string_view text);  // never 0
std::string seed_uuid(std::string_view text);

}  // namespace ntsim
