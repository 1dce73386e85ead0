/*
 * Serialises a key tree into one registry hive image. write_hive has TreeWriter lay out the cells
 * through Bins, then puts the base block in front. TreeWriter walks the tree depth first; a key's
 * cell is allocated first and filled last, because an alloc may move the buffer and end earlier
 * spans. Cells refer to each other by offsets into the bins, which stay valid when the buffer
 * grows. TreeWriter's finish must follow the whole walk, since it links and counts the security
 * cells the walk has collected.
 */
#include "writer.h"

#include "format.h"

#include <algorithm>
#include <map>

namespace hive::detail {

using namespace format;

namespace {

bool fits_latin1(std::u16string_view s) {
    return std::all_of(s.begin(), s.end(), [](char16_t c) { return c <= 0xFF; });
}

// Compressed keeps only the low byte of each unit, so the caller must have checked fits_latin1
// first. Otherwise a unit takes two bytes, low byte first.
std::vector<std::uint8_t> encode_name(std::u16string_view s, bool compressed) {
    std::vector<std::uint8_t> b;
    for (char16_t c : s) {
        b.push_back(static_cast<std::uint8_t>(c));
        if (!compressed) b.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return b;
}

std::uint32_t u32(std::size_t v) { return static_cast<std::uint32_t>(v); }

// Cells are packed into hbins in allocation order; a cell that does not fit
// the rest of the current bin starts a new bin sized for it, and the rest
// becomes a free cell.
class Bins {
public:
    explicit Bins(std::uint64_t time) : time_(time) {}

    std::uint32_t alloc(std::size_t payload_size) {
        // Adds four bytes for the size field and rounds up to a multiple of 8: a payload of 10
        // gives 14, so 16.
        std::uint32_t size = u32((payload_size + 4 + 7) & ~std::size_t{7});
        if (size > end_ - pos_) {
            close_bin();
            // The smallest multiple of bin_granularity that holds the bin header and this cell.
            std::uint32_t bin_size = (size + bin_header_size + bin_granularity - 1) / bin_granularity * bin_granularity;
            std::uint32_t start = end_;
            bytes_.resize(start + bin_size);
            std::span<std::uint8_t> head(bytes_.data() + start, bin_header_size);
            std::copy_n("hbin", 4, head.begin());
            put32(head, hb_offset, start);
            put32(head, hb_size, bin_size);
            if (start == 0) put64(head, hb_timestamp, time_);
            pos_ = start + bin_header_size;
            end_ = start + bin_size;
        }
        std::uint32_t off = pos_;
        // A cell in use stores its size negated; the positive size written by close_bin marks a
        // free one.
        put32(bytes_, off, static_cast<std::uint32_t>(-static_cast<std::int32_t>(size)));
        pos_ += size;
        return off;
    }

    // Valid until the next alloc.
    std::span<std::uint8_t> payload(std::uint32_t off) {
        // The span covers the whole cell after its size field, so it can run up to 7 bytes past
        // what was asked for; those stay zero.
        auto size = static_cast<std::uint32_t>(-static_cast<std::int32_t>(get32(bytes_, off)));
        return std::span<std::uint8_t>(bytes_).subspan(off + 4, size - 4);
    }

    std::vector<std::uint8_t> finish() {
        close_bin();
        return std::move(bytes_);
    }

private:
    void close_bin() {
        if (end_ > pos_) put32(bytes_, pos_, end_ - pos_);
        pos_ = end_;
    }

    std::vector<std::uint8_t> bytes_;
    std::uint32_t pos_ = 0, end_ = 0;
    std::uint64_t time_;
};

class TreeWriter {
public:
    explicit TreeWriter(std::uint64_t time) : bins_(time) {}

    // Writes k and everything below it and returns the offset of its cell. That cell is allocated
    // before anything else, so the root lands at the start of the first bin and children can name
    // their parent.
    std::uint32_t key(const Key& k, std::uint32_t parent, bool root) {
        bool compressed = fits_latin1(k.name);
        auto name = encode_name(k.name, compressed);
        std::uint32_t off = bins_.alloc(nk_name + name.size());

        std::uint32_t class_off = no_cell;
        auto cls = encode_name(k.class_name, false);
        if (!cls.empty()) {
            class_off = bins_.alloc(cls.size());
            std::copy(cls.begin(), cls.end(), bins_.payload(class_off).begin());
        }
        std::uint32_t sk = security(k.security);
        std::uint32_t values = value_list(k);

        std::uint32_t list = no_cell;
        std::uint32_t max_name = 0, max_class = 0;
        if (!k.subkeys.empty()) {
            // Reserved ahead of the children, whose recursive calls allocate more; its span is
            // taken only after the last of them.
            list = bins_.alloc(list_entries + 8 * k.subkeys.size());
            std::vector<std::uint32_t> children;
            for (const auto& sub : k.subkeys) {
                children.push_back(key(*sub, off, false));
                // Counted in UTF-16 bytes, even when the name is stored as Latin-1.
                max_name = std::max(max_name, u32(2 * sub->name.size()));
                max_class = std::max(max_class, u32(2 * sub->class_name.size()));
            }
            auto p = bins_.payload(list);
            std::copy_n("lf", 2, p.begin());
            put16(p, list_count, static_cast<std::uint16_t>(children.size()));
            for (std::size_t i = 0; i < children.size(); ++i) {
                std::size_t at = list_entries + 8 * i;
                put32(p, at, children[i]);
                const auto& n = k.subkeys[i]->name;
                // The hint holds the first four characters of the name; a shorter name leaves
                // zeros, and a character above 0xFF counts as 0.
                for (std::size_t c = 0; c < 4 && c < n.size(); ++c)
                    p[at + 4 + c] = n[c] <= 0xFF ? static_cast<std::uint8_t>(n[c]) : 0;
            }
        }

        std::uint32_t max_value_name = 0, max_value_data = 0;
        for (const Value& v : k.values) {
            max_value_name = std::max(max_value_name, u32(2 * v.name.size()));
            max_value_data = std::max(max_value_data, u32(v.data.size()));
        }

        // No alloc may come between here and the last write through p.
        auto p = bins_.payload(off);
        std::copy_n("nk", 2, p.begin());
        put16(p, nk_flags, root ? root_flags : (compressed ? key_comp_name : 0));
        put64(p, nk_timestamp, k.last_write);
        put32(p, nk_parent, parent);
        put32(p, nk_subkey_count, u32(k.subkeys.size()));
        put32(p, nk_subkey_list, list);
        put32(p, nk_volatile_list, no_cell);
        put32(p, nk_value_count, u32(k.values.size()));
        put32(p, nk_value_list, values);
        put32(p, nk_security, sk);
        put32(p, nk_class, class_off);
        put32(p, nk_max_subkey_name, max_name);
        put32(p, nk_max_subkey_class, max_class);
        put32(p, nk_max_value_name, max_value_name);
        put32(p, nk_max_value_data, max_value_data);
        put16(p, nk_name_length, static_cast<std::uint16_t>(name.size()));
        put16(p, nk_class_length, static_cast<std::uint16_t>(cls.size()));
        std::copy(name.begin(), name.end(), p.begin() + nk_name);
        return off;
    }

    // With three cells, the first points forward to the second and back to the third; a single
    // cell points to itself both ways.
    std::vector<std::uint8_t> finish() {
        // The sk cells form one ring.
        for (std::size_t i = 0; i < sk_order_.size(); ++i) {
            auto p = bins_.payload(sk_order_[i]);
            put32(p, sk_flink, sk_order_[(i + 1) % sk_order_.size()]);
            put32(p, sk_blink, sk_order_[(i + sk_order_.size() - 1) % sk_order_.size()]);
            put32(p, sk_refcount, refs_[sk_order_[i]]);
        }
        return bins_.finish();
    }

private:
    // Equal descriptors share one cell, found by comparing their bytes, and a null one stands for
    // the default. refs_ counts the keys that use each cell.
    std::uint32_t security(const Descriptor& d) {
        // The default's bytes outlive the returned pointer because the static in
        // default_descriptor holds them too.
        const auto& bytes = d ? *d : *default_descriptor();
        auto [it, fresh] = sk_by_content_.try_emplace(bytes, 0);
        if (fresh) {
            it->second = bins_.alloc(sk_desc + bytes.size());
            auto p = bins_.payload(it->second);
            std::copy_n("sk", 2, p.begin());
            put32(p, sk_desc_size, u32(bytes.size()));
            std::copy(bytes.begin(), bytes.end(), p.begin() + sk_desc);
            sk_order_.push_back(it->second);
        }
        ++refs_[it->second];
        return it->second;
    }

    std::uint32_t value_list(const Key& k) {
        if (k.values.empty()) return no_cell;
        std::uint32_t list = bins_.alloc(4 * k.values.size());
        std::vector<std::uint32_t> cells;
        for (const Value& v : k.values) cells.push_back(value(v));
        auto p = bins_.payload(list);
        for (std::size_t i = 0; i < cells.size(); ++i) put32(p, 4 * i, cells[i]);
        return list;
    }

    std::uint32_t value(const Value& v) {
        bool compressed = fits_latin1(v.name);
        auto name = encode_name(v.name, compressed);
        std::uint32_t off = bins_.alloc(vk_name + name.size());
        std::uint32_t length = u32(v.data.size());
        std::uint32_t data = 0;
        // Up to four bytes sit in the offset field itself, first byte lowest, with data_inline set
        // in the length: 01 02 gives 0x0201 and a length of 2 | data_inline. Empty data goes this
        // way too and gets no cell.
        if (v.data.size() <= 4) {
            length |= data_inline;
            for (std::size_t i = 0; i < v.data.size(); ++i) data |= static_cast<std::uint32_t>(v.data[i]) << (8 * i);
        } else {
            data = bins_.alloc(v.data.size());
            std::copy(v.data.begin(), v.data.end(), bins_.payload(data).begin());
        }
        auto p = bins_.payload(off);
        std::copy_n("vk", 2, p.begin());
        put16(p, vk_name_length, static_cast<std::uint16_t>(name.size()));
        put32(p, vk_data_length, length);
        put32(p, vk_data, data);
        put32(p, vk_type, v.type);
        put16(p, vk_flags, compressed ? value_comp_name : 0);
        std::copy(name.begin(), name.end(), p.begin() + vk_name);
        return off;
    }

    Bins bins_;
    std::map<std::vector<std::uint8_t>, std::uint32_t> sk_by_content_;
    std::vector<std::uint32_t> sk_order_;
    std::map<std::uint32_t, std::uint32_t> refs_;
};

}  // namespace

std::vector<std::uint8_t> write_hive(const Key& root, std::uint32_t sequence, const std::uint8_t* file_name,
                                     std::uint64_t time) {
    TreeWriter tree(time);
    std::uint32_t root_off = tree.key(root, no_cell, true);
    std::vector<std::uint8_t> bins = tree.finish();

    std::vector<std::uint8_t> file(base_block_size);
    std::span<std::uint8_t> base(file);
    std::copy_n("regf", 4, base.begin());
    put32(base, bb_primary_seq, sequence);
    put32(base, bb_secondary_seq, sequence);
    put64(base, bb_timestamp, time);
    put32(base, bb_major, 1);
    put32(base, bb_minor, nt4_minor);
    put32(base, bb_file_type, 0);
    put32(base, bb_file_format, 1);
    put32(base, bb_root_cell, root_off);
    put32(base, bb_bins_size, u32(bins.size()));
    put32(base, bb_cluster, 1);
    // file_name must point to at least 64 bytes.
    std::copy_n(file_name, 64, base.begin() + bb_file_name);
    // Comes last because the checksum is taken over the fields above.
    put32(base, bb_checksum, base_checksum(base));
    // The insert may move the buffer, so base must not be used after it.
    file.insert(file.end(), bins.begin(), bins.end());
    return file;
}

}  // namespace hive::detail
