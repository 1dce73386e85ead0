// The in-memory tree a hive is loaded into and saved from.
#pragma once

#include "hive/hive.h"

#include <memory>
#include <string>
#include <vector>

namespace hive::detail {

using Descriptor = std::shared_ptr<const std::vector<std::uint8_t>>;

struct Key {
    std::u16string name;
    std::u16string class_name;
    std::uint64_t last_write = 0;
    Descriptor security;                      // self-relative security descriptor
    std::vector<std::unique_ptr<Key>> subkeys;  // kept in name_less order
    std::vector<Value> values;                  // in the order they were added
};

// NT's order of subkey lists: code units compared after upper-casing.
char16_t upcase(char16_t c);
bool name_less(std::u16string_view a, std::u16string_view b);
bool name_equal(std::u16string_view a, std::u16string_view b);

// Splits a backslash-separated path; leading and trailing backslashes are
// ignored, an empty component in between is refused.
bool split_path(const std::u16string& path, std::vector<std::u16string>& parts);

// A new key's descriptor when it has no parent to share one with.
Descriptor default_descriptor();

}  // namespace hive::detail
