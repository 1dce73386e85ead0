// The layout written, checked byte by byte: the boot-time program patches
// value names in these files directly and relies on the root key being the
// first cell and on "lf" lists whose hints are the names' first characters.
#include "hive_fixture.h"

#include <map>

using namespace hive;
using namespace hive_fixture;

namespace {

std::string sig(const Bytes& b, std::size_t at_) { return std::string(reinterpret_cast<const char*>(&b[at_]), 2); }

TEST(HiveLayout, BaseBlockAndBinsAreConsistent) {
    Hive h = sample();
    Bytes b = h.save();
    ASSERT_GE(b.size(), 8192u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "regf");
    // Equal sequence numbers mark a save that was completed.
    EXPECT_EQ(le32(b, 4), le32(b, 8));
    EXPECT_EQ(le32(b, 0x14), 1u);
    EXPECT_EQ(le32(b, 0x18), 3u);
    // The root cell starts right after the 32-byte header of the first hbin.
    EXPECT_EQ(le32(b, 0x24), 0x20u);
    EXPECT_EQ(std::size_t{le32(b, 0x28)} + 4096, b.size());
    std::uint32_t x = 0;
    // The checksum is the XOR of the 127 little-endian words in front of it (0x1FC / 4 = 127).
    for (std::size_t i = 0; i < 0x1FC; i += 4) x ^= le32(b, i);
    EXPECT_EQ(le32(b, 0x1FC), x);

    // hbins follow each other, and the cells of each fill it exactly.
    std::uint32_t bins = le32(b, 0x28), pos = 0;
    int big_bins = 0;
    while (pos < bins) {
        ASSERT_EQ(std::string(&b[at(pos)], &b[at(pos)] + 4), "hbin") << pos;
        ASSERT_EQ(le32(b, at(pos) + 4), pos);
        std::uint32_t size = le32(b, at(pos) + 8);
        ASSERT_TRUE(size >= 4096 && size % 4096 == 0) << size;
        big_bins += size > 4096;
        std::uint32_t cell = pos + 32;
        while (cell < pos + size) {
            auto raw = static_cast<std::int32_t>(le32(b, at(cell)));
            // The sign only tells a used cell (negative) from a free one (positive); the magnitude
            // is the length either way. The check below also keeps the walk moving, since a length
            // of 0 would loop forever.
            std::uint32_t len = static_cast<std::uint32_t>(raw < 0 ? -raw : raw);
            ASSERT_TRUE(len >= 8 && len % 8 == 0) << "cell " << cell;
            cell += len;
        }
        ASSERT_EQ(cell, pos + size) << "bin " << pos;
        pos += size;
    }
    EXPECT_EQ(big_bins, 1) << "the 16 KiB value needs one bin of its own";

    Bytes again = h.save();
    // Each save advances the sequence number by one, even when nothing in the tree changed.
    EXPECT_EQ(le32(again, 4), le32(b, 4) + 1);
    EXPECT_EQ(le32(again, 8), le32(again, 4));
}

TEST(HiveLayout, KeysUseLfListsAndOneSharedDescriptor) {
    Hive h = sample();
    Bytes b = h.save();
    std::uint32_t root = le32(b, 0x24);
    ASSERT_EQ(sig(b, at(root) + 4), "nk");
    EXPECT_EQ(le16(b, at(root) + 6), 0x2C);

    // Maps the offset of a security cell to the number of keys that refer to it.
    std::map<std::uint32_t, std::uint32_t> sk_refs;
    // The walk uses an explicit stack of key offsets, starting from the root, so the order of
    // visits does not matter to the counts.
    std::vector<std::uint32_t> todo{root};
    int keys = 0;
    while (!todo.empty()) {
        std::uint32_t nk = todo.back();
        todo.pop_back();
        ++keys;
        ++sk_refs[le32(b, at(nk) + 0x30)];
        std::uint32_t count = le32(b, at(nk) + 0x18);
        if (count == 0) continue;
        std::uint32_t lf = le32(b, at(nk) + 0x20);
        ASSERT_EQ(sig(b, at(lf) + 4), "lf") << nk_name(b, nk);
        // The 16-bit count in the list must agree with the 32-bit count in the key cell.
        ASSERT_EQ(le16(b, at(lf) + 6), count);
        for (std::uint32_t i = 0; i < count; ++i) {
            // An entry is 8 bytes, a cell offset and then the hint. The first one starts 8 bytes
            // into the cell, after the size field, the signature and the count.
            std::uint32_t sub = le32(b, at(lf) + 8 + 8 * i);
            std::string name = nk_name(b, sub);
            std::string hint(reinterpret_cast<const char*>(&b[at(lf) + 12 + 8 * i]), 4);
            if (le16(b, at(sub) + 6) & 0x20) {  // an 8-bit name
                // Names shorter than four characters are padded with zero bytes, so "AB" gives the
                // hint "AB\0\0".
                EXPECT_EQ(hint, (name + std::string(4, '\0')).substr(0, 4)) << name;
            }
            todo.push_back(sub);
        }
    }
    EXPECT_EQ(keys, 15);
    ASSERT_EQ(sk_refs.size(), 1u);
    std::uint32_t sk = sk_refs.begin()->first;
    EXPECT_EQ(sig(b, at(sk) + 4), "sk");
    EXPECT_EQ(le32(b, at(sk) + 8), sk);   // the ring of one
    EXPECT_EQ(le32(b, at(sk) + 12), sk);
    // The stored count must equal the 15 keys the walk found, the root included.
    EXPECT_EQ(le32(b, at(sk) + 16), 15u);  // reference count
}

TEST(HiveLayout, NamesOutsideLatin1AreStoredAsUtf16) {
    Hive h = sample();
    Bytes b = h.save();
    std::uint32_t names = nk_of(b, "Names");
    std::uint32_t lf = le32(b, at(names) + 0x20);
    // The list is sorted, so "Größe" is entry 0 and "Ключ" entry 1: G (0x47) comes before К
    // (0x41A).
    std::uint32_t latin = le32(b, at(lf) + 8), cyrillic = le32(b, at(lf) + 16);
    EXPECT_EQ(le16(b, at(latin) + 6) & 0x20, 0x20);
    EXPECT_EQ(le16(b, at(latin) + 0x4C), 5);  // "Größe" in 5 bytes
    EXPECT_EQ(le16(b, at(cyrillic) + 6) & 0x20, 0);
    // The name length field counts bytes, not characters, which is why 4 units give 8.
    EXPECT_EQ(le16(b, at(cyrillic) + 0x4C), 8);  // "Ключ" in 4 UTF-16 units
}

}  // namespace
