#pragma once

#include "key.h"

#include <map>
#include <span>
#include <unordered_set>
#include <vector>

namespace hive::detail {

class Reader {
public:
    // Checks the base block and the chain of hbins.
    Status open(std::span<const std::uint8_t> file);
    Status read_tree(std::unique_ptr<Key>& root);

    std::uint32_t sequence() const { return sequence_; }
    const std::uint8_t* file_name() const { return file_name_; }

private:
    // The payload of the in-use cell at `off`, which must lie inside one hbin.
    Status cell(std::uint32_t off, const char* what, std::span<const std::uint8_t>& payload) const;
    Status read_key(std::uint32_t off, Key& key, unsigned depth);
    // Collects at most `limit` key offsets; an "ri" may only hold leaf lists.
    Status read_list(std::uint32_t off, std::uint32_t limit, bool allow_root, std::vector<std::uint32_t>& out);
    Status read_values(std::uint32_t key_off, std::uint32_t count, std::uint32_t list_off, Key& key);
    Status read_value(std::uint32_t off, Value& v);
    Status read_security(std::uint32_t off, Descriptor& out);

    std::span<const std::uint8_t> bins_;
    std::vector<std::uint32_t> bin_ends_;  // ascending
    std::uint32_t root_offset_ = 0;
    std::uint32_t minor_ = 0;
    std::uint32_t sequence_ = 0;
    std::uint8_t file_name_[64] = {};
    std::unordered_set<std::uint32_t> visited_;
    std::map<std::uint32_t, Descriptor> descriptors_;
};

}  // namespace hive::detail
