// Loading: every offset, size, count and length read from the bytes is
// checked before it is followed, and each key cell may be reached only once,
// so a damaged hive ends in Errc::corrupt, never in a wild read or a loop.
#include "reader.h"

#include "format.h"

#include <algorithm>

namespace hive::detail {

using namespace format;

namespace {

// The visited set stops loops, but not a long chain of distinct keys; this limit keeps the
// recursion in read_key from exhausting the stack.
constexpr unsigned max_depth = 512;
// Dividing the bins size by this gives the greatest number of subkeys the file could hold, a cheap
// test of a count before anything is read for it.
constexpr std::uint32_t min_nk_cell = 4 + nk_name;  // the smallest cell a subkey can take
constexpr std::uint32_t min_vk_cell = 4 + vk_name;
constexpr std::uint32_t big_data_threshold = 16344;  // larger data went to "db" cells after NT 4.0

Status corrupt(std::string what) { return Status::error(Errc::corrupt, std::move(what)); }

// Compressed names hold one Latin-1 byte per character, which equals its UTF-16 unit. Other names
// are little-endian UTF-16, and an odd last byte is dropped.
std::u16string decode_name(std::span<const std::uint8_t> b, bool compressed) {
    std::u16string s;
    if (compressed) {
        for (auto c : b) s += static_cast<char16_t>(c);
    } else {
        for (std::size_t i = 0; i + 1 < b.size(); i += 2) s += static_cast<char16_t>(b[i] | b[i + 1] << 8);
    }
    return s;
}

}  // namespace

// Checks the base block, then walks the bins to record where each one ends. It must succeed before
// read_tree, because cell() relies on bins_ and bin_ends_ to check offsets.
Status Reader::open(std::span<const std::uint8_t> file) {
    if (file.size() < base_block_size) return corrupt("file shorter than the 4096-byte base block");
    auto base = file.first(base_block_size);
    if (!has_sig(base, 0, "regf")) return corrupt("no \"regf\" signature");
    std::uint32_t sum = get32(base, bb_checksum);
    std::uint32_t want = base_checksum(base);
    // Later systems store 1 for a zero sum and -2 for an all-ones sum.
    bool sum_ok = sum == want || (want == 0 && sum == 1) || (want == 0xFFFFFFFF && sum == 0xFFFFFFFE);
    if (!sum_ok) return corrupt("base block checksum " + hex(sum) + " should be " + hex(want));
    if (get32(base, bb_major) != 1) return Status::error(Errc::unsupported, "hive major version " + hex(get32(base, bb_major)));
    minor_ = get32(base, bb_minor);
    // Unequal numbers are accepted, and the higher one is kept.
    sequence_ = std::max(get32(base, bb_primary_seq), get32(base, bb_secondary_seq));
    std::copy_n(base.begin() + bb_file_name, 64, file_name_);

    std::uint32_t bins_size = get32(base, bb_bins_size);
    if (bins_size == 0 || bins_size % bin_granularity != 0)
        return corrupt("hive bins size " + hex(bins_size) + " is not a multiple of 4096");
    // The subtraction cannot wrap, since the file was found to hold at least the base block. Bytes
    // after the bins are ignored.
    if (bins_size > file.size() - base_block_size)
        return corrupt("hive bins size " + hex(bins_size) + " runs past the end of the file");
    bins_ = file.subspan(base_block_size, bins_size);

    // Both the total and each bin's size are multiples of 4096, so at least 4096 bytes remain at
    // the start of each round and the header reads stay in bounds.
    for (std::uint32_t at = 0; at < bins_size;) {
        auto head = bins_.subspan(at);
        if (!has_sig(head, 0, "hbin")) return corrupt("no \"hbin\" signature at bin offset " + hex(at));
        std::uint32_t off = get32(head, hb_offset), size = get32(head, hb_size);
        if (off != at) return corrupt("hbin at " + hex(at) + " says it is at " + hex(off));
        if (size == 0 || size % bin_granularity != 0 || size > bins_size - at)
            return corrupt("hbin at " + hex(at) + " has size " + hex(size) + " past the hive bins");
        // Ends are added in rising order, which the binary search in cell() needs. Bins of 4096
        // and 20480 bytes give 4096 and 24576.
        bin_ends_.push_back(at + size);
        at += size;
    }
    // Stored unchecked; read_tree passes it through cell() like any other offset.
    root_offset_ = get32(base, bb_root_cell);
    return {};
}

// Turns a cell offset into a view of its payload, without the size field. The view points into the
// loaded bytes and copies nothing. The message argument names the kind of cell, so that an error
// tells which reference was bad.
Status Reader::cell(std::uint32_t off, const char* what, std::span<const std::uint8_t>& payload) const {
    auto where = [&] { return std::string(what) + " cell at " + hex(off); };
    if (off >= bins_.size()) return corrupt(where() + " lies outside the hive bins");
    // Finds the first bin end greater than off. There is one, because off is below the bins size,
    // which is the last end. With ends 4096 and 24576, offset 5000 belongs to the bin from 4096 to
    // 24576.
    auto bin = std::upper_bound(bin_ends_.begin(), bin_ends_.end(), off);
    std::uint32_t bin_end = *bin;
    std::uint32_t bin_start = bin == bin_ends_.begin() ? 0 : *(bin - 1);
    // Also makes sure that the 4-byte size field can be read.
    if (off < bin_start + bin_header_size || bin_end - off < 4) return corrupt(where() + " overlaps an hbin header or end");
    auto raw = static_cast<std::int32_t>(get32(bins_, off));
    if (raw >= 0) return corrupt(where() + " is not in use");
    // This value has no positive counterpart in 32 bits, so negating it below would overflow.
    if (raw == INT32_MIN) return corrupt(where() + " has an impossible size");
    auto size = static_cast<std::uint32_t>(-raw);
    // The size counts its own 4-byte field, and a cell may not cross into the next bin.
    if (size < 8 || size > bin_end - off) return corrupt(where() + " has size " + hex(size) + " past its hbin");
    payload = bins_.subspan(off + 4, size - 4);
    return {};
}

// On failure root holds whatever was read so far, so the status has to be looked at first. The
// visited offsets stay in the Reader, so it can read the tree only once.
Status Reader::read_tree(std::unique_ptr<Key>& root) {
    root = std::make_unique<Key>();
    return read_key(root_offset_, *root, 0);
}

// Fills key from its cell, then its values, and last its subkeys by recursion. The first error
// ends the whole load.
Status Reader::read_key(std::uint32_t off, Key& key, unsigned depth) {
    if (depth > max_depth) return corrupt("keys nested deeper than " + std::to_string(max_depth));
    // The offset is recorded before the children are read, so a list that leads back to this key
    // or an ancestor is caught. The same test refuses one key listed under two parents.
    if (!visited_.insert(off).second) return corrupt("key cell at " + hex(off) + " is reached twice (a loop)");
    std::span<const std::uint8_t> nk;
    if (Status st = cell(off, "key", nk); !st.ok()) return st;
    if (nk.size() < nk_name || !has_sig(nk, 0, "nk")) return corrupt("key cell at " + hex(off) + " is not an \"nk\" cell");
    std::uint16_t name_len = get16(nk, nk_name_length);
    // The length is in bytes. The check above guarantees that the cell reaches the start of the
    // name, so the subtraction cannot wrap.
    if (name_len > nk.size() - nk_name) return corrupt("key name at " + hex(off) + " runs past its cell");
    key.name = decode_name(nk.subspan(nk_name, name_len), get16(nk, nk_flags) & key_comp_name);
    key.last_write = get64(nk, nk_timestamp);

    // A class name sits in a cell of its own and is read as UTF-16, whatever the flag for the key
    // name says. With length 0 the offset is not looked at.
    if (std::uint16_t class_len = get16(nk, nk_class_length); class_len > 0) {
        std::span<const std::uint8_t> cls;
        if (Status st = cell(get32(nk, nk_class), "class name", cls); !st.ok()) return st;
        if (class_len > cls.size()) return corrupt("class name of key at " + hex(off) + " runs past its cell");
        key.class_name = decode_name(cls.first(class_len), false);
    }
    if (Status st = read_security(get32(nk, nk_security), key.security); !st.ok()) return st;
    if (Status st = read_values(off, get32(nk, nk_value_count), get32(nk, nk_value_list), key); !st.ok()) return st;

    std::uint32_t count = get32(nk, nk_subkey_count);
    // The list offset of a key without subkeys is not read, so it may hold anything.
    if (count == 0) return {};
    if (count > bins_.size() / min_nk_cell) return corrupt("key at " + hex(off) + " claims " + std::to_string(count) + " subkeys");
    // A count this high could be real, so it is reported as unsupported rather than as damage.
    if (count > 0xFFFF) return Status::error(Errc::unsupported, "key at " + hex(off) + " has more than 65535 subkeys");
    std::vector<std::uint32_t> children;
    if (Status st = read_list(get32(nk, nk_subkey_list), count, true, children); !st.ok()) return st;
    // read_list has already refused surplus entries, so a mismatch here means too few: a count of
    // 5 with 4 listed.
    if (children.size() != count)
        return corrupt("key at " + hex(off) + " counts " + std::to_string(count) + " subkeys but lists " +
                       std::to_string(children.size()));
    for (std::uint32_t child : children) {
        auto sub = std::make_unique<Key>();
        if (Status st = read_key(child, *sub, depth + 1); !st.ok()) return st;
        key.subkeys.push_back(std::move(sub));
    }
    // The order in the file is not relied on: the entries of "li" lists, for instance, may come in
    // any order, while Key keeps its subkeys in name_less order.
    std::stable_sort(key.subkeys.begin(), key.subkeys.end(),
                     [](const auto& a, const auto& b) { return name_less(a->name, b->name); });
    // After sorting, equal names are neighbours, so comparing adjacent pairs finds every
    // duplicate.
    for (std::size_t i = 1; i < key.subkeys.size(); ++i)
        if (name_equal(key.subkeys[i - 1]->name, key.subkeys[i]->name))
            return corrupt("key at " + hex(off) + " has two subkeys named \"" + utf8(key.subkeys[i]->name) + "\"");
    return {};
}

// Appends the key offsets of one list to out, following an index root down to its leaves. The
// leaves share out, so limit applies to their total. The recursion goes one level deep, because
// leaves are read with allow_root false.
Status Reader::read_list(std::uint32_t off, std::uint32_t limit, bool allow_root, std::vector<std::uint32_t>& out) {
    std::span<const std::uint8_t> list;
    if (Status st = cell(off, "subkey list", list); !st.ok()) return st;
    if (list.size() < list_entries) return corrupt("subkey list at " + hex(off) + " is too small");
    std::size_t entry;
    bool index_root = false;
    // These entries carry a hint or hash after the offset. Only the offset is used, so a wrong
    // hint does no harm to the load.
    if (has_sig(list, 0, "lf") || has_sig(list, 0, "lh")) entry = 8;
    else if (has_sig(list, 0, "li")) entry = 4;
    else if (allow_root && has_sig(list, 0, "ri")) { entry = 4; index_root = true; }
    else return corrupt("subkey list at " + hex(off) + " is not an \"lf\", \"lh\", \"li\" or \"ri\" list");
    std::uint16_t n = get16(list, list_count);
    // Dividing the space avoids overflow: 32 bytes after the header hold four 8-byte entries, and
    // a count of 5 is refused.
    if (n > (list.size() - list_entries) / entry) return corrupt("subkey list at " + hex(off) + " counts more entries than fit its cell");
    for (std::uint16_t i = 0; i < n; ++i) {
        std::uint32_t target = get32(list, list_entries + i * entry);
        if (index_root) {
            if (Status st = read_list(target, limit, false, out); !st.ok()) return st;
        } else {
            // Stops an index root that names the same leaf many times from growing out beyond the
            // key's own count.
            if (out.size() >= limit) return corrupt("subkey lists hold more entries than their key counts");
            out.push_back(target);
        }
    }
    return {};
}

Status Reader::read_values(std::uint32_t key_off, std::uint32_t count, std::uint32_t list_off, Key& key) {
    if (count == 0) return {};
    if (count > bins_.size() / min_vk_cell) return corrupt("key at " + hex(key_off) + " claims " + std::to_string(count) + " values");
    std::span<const std::uint8_t> list;
    if (Status st = cell(list_off, "value list", list); !st.ok()) return st;
    // With this check, i * 4 below can neither overflow nor leave the list.
    if (count > list.size() / 4) return corrupt("value list at " + hex(list_off) + " is smaller than its count");
    for (std::uint32_t i = 0; i < count; ++i) {
        Value v;
        if (Status st = read_value(get32(list, i * 4), v); !st.ok()) return st;
        // Values keep their order from the file and are not sorted, so each new name is compared
        // with all the earlier ones.
        for (const Value& other : key.values)
            if (name_equal(other.name, v.name))
                return corrupt("key at " + hex(key_off) + " has two values named \"" + utf8(v.name) + "\"");
        key.values.push_back(std::move(v));
    }
    return {};
}

Status Reader::read_value(std::uint32_t off, Value& v) {
    std::span<const std::uint8_t> vk;
    if (Status st = cell(off, "value", vk); !st.ok()) return st;
    if (vk.size() < vk_name || !has_sig(vk, 0, "vk")) return corrupt("value cell at " + hex(off) + " is not a \"vk\" cell");
    std::uint16_t name_len = get16(vk, vk_name_length);
    if (name_len > vk.size() - vk_name) return corrupt("value name at " + hex(off) + " runs past its cell");
    v.name = decode_name(vk.subspan(vk_name, name_len), get16(vk, vk_flags) & value_comp_name);
    v.type = get32(vk, vk_type);
    std::uint32_t len = get32(vk, vk_data_length);
    // The top bit means that the data sits in the offset field itself. 0x80000004 is four inline
    // bytes; 0x80000008 leaves 8 once the bit is cleared and is refused.
    if (len & data_inline) {
        len &= ~data_inline;
        if (len > 4) return corrupt("inline data of value at " + hex(off) + " is longer than 4 bytes");
        auto bytes = vk.subspan(vk_data, len);
        v.data.assign(bytes.begin(), bytes.end());
        return {};
    }
    // Empty data has no cell, so the offset is not followed.
    if (len == 0) return {};
    std::span<const std::uint8_t> data;
    if (Status st = cell(get32(vk, vk_data), "value data", data); !st.ok()) return st;
    if (len > data.size()) {
        // Split data is recognised only when the length does not fit the cell, the version is
        // later than NT 4.0 and the signature is there. Without all of these, the length is simply
        // wrong.
        if (minor_ > nt4_minor && len > big_data_threshold && has_sig(data, 0, "db"))
            return Status::error(Errc::unsupported, "value at " + hex(off) + " keeps its data in \"db\" cells");
        return corrupt("data of value at " + hex(off) + " runs past its cell");
    }
    // The cell may be longer than the data because of rounding; the surplus is dropped.
    v.data.assign(data.begin(), data.begin() + len);
    return {};
}

// Keys that refer to the same cell get the same Descriptor, so sharing in the file becomes sharing
// in memory. The links to other security cells and the reference count are not read.
Status Reader::read_security(std::uint32_t off, Descriptor& out) {
    if (auto it = descriptors_.find(off); it != descriptors_.end()) {
        out = it->second;
        return {};
    }
    std::span<const std::uint8_t> sk;
    if (Status st = cell(off, "security", sk); !st.ok()) return st;
    if (sk.size() < sk_desc || !has_sig(sk, 0, "sk")) return corrupt("security cell at " + hex(off) + " is not an \"sk\" cell");
    std::uint32_t size = get32(sk, sk_desc_size);
    if (size > sk.size() - sk_desc) return corrupt("security descriptor at " + hex(off) + " runs past its cell");
    auto bytes = sk.subspan(sk_desc, size);
    out = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    // Remembered only after the checks have passed, so a cached entry needs no second look.
    descriptors_.emplace(off, out);
    return {};
}

}  // namespace hive::detail
