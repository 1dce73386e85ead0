/*
 * Checks that saved bytes load back into the same tree, and that damaged or unusual bytes are
 * refused or read as intended. The tests start from a freshly saved hive and patch single fields
 * at offsets found by walking the saved cells. A table of patches pairs each kind of damage with
 * the status code and the piece of message it must give. Helpers append whole new bins, for list
 * forms that have to be built by hand. The last test covers failures of the file system itself.
 */
#include "hive_fixture.h"
#include "testsupport.h"

#include <functional>

using namespace hive;
using namespace hive_fixture;

namespace {

// Every key with its values, depth first, for comparing two trees.
std::string dump(const Hive& h, const std::u16string& path = u"") {
    // Values come before subkeys, each in the order the hive returns them, so a difference in
    // order also shows up as a different string. Timestamps, class names and security are not part
    // of the dump.
    std::string out;
    for (const Value& v : h.values(path).value)
        out += utf8(path) + " [" + utf8(v.name) + "] " + std::to_string(v.type) + ":" +
               std::string(v.data.begin(), v.data.end()) + "\n";
    for (const auto& sub : h.subkeys(path).value) {
        std::u16string child = path.empty() ? sub : path + u"\\" + sub;
        out += utf8(child) + "\n" + dump(h, child);
    }
    return out;
}

TEST(HiveLoad, ReadsBackWhatWasSaved) {
    Hive h = sample();
    Bytes first = h.save();
    auto loaded = Hive::load(first);
    ASSERT_TRUE(loaded.ok()) << loaded.status.message;
    EXPECT_EQ(dump(loaded.value), dump(h));
    EXPECT_EQ(loaded.value.key_info("Setup").value.last_write, fixed_time);

    // A second save of the loaded tree lays out the same bytes: only the
    // sequence numbers (and so the checksum) move on.
    loaded.value.set_time(fixed_time);
    Bytes second = loaded.value.save();
    ASSERT_EQ(second.size(), first.size());
    // The sequence number continues from the one loaded, so a loaded hive does not start counting
    // afresh.
    EXPECT_EQ(le32(second, 4), le32(first, 4) + 1);
    // The two sequence numbers and the checksum are copied back from the first save, which leaves
    // no permitted difference for the comparison of the remaining bytes.
    for (std::size_t i : {4, 8, 0x1FC}) set32(second, i, le32(first, i));
    EXPECT_TRUE(second == first);
}

struct Damage {
    const char* what;
    std::function<void(Bytes&)> patch;
    Errc code;
    const char* message;  // part of the error text
};

// GoogleTest finds this by name and prints the label instead of the raw bytes of the struct.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.what; }

class DamagedHive : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedHive, GivesAClearError) {
    Hive h = sample();
    Bytes b = h.save();
    GetParam().patch(b);
    auto r = Hive::load(b);
    EXPECT_EQ(r.status.code, GetParam().code) << r.status.message;
    // The message is checked as well as the code, because most of the damage gives the same code;
    // without it a patch could be caught by the wrong check and still pass.
    EXPECT_NE(r.status.message.find(GetParam().message), std::string::npos) << r.status.message;
}

// Each patch keeps the checksum right unless the checksum is the point.
void patch32(Bytes& b, std::size_t at_, std::uint32_t v) {
    // Needed for fields in the base block: the checksum covers the first 0x1FC bytes, and a stale
    // one would be reported before the patched field is looked at. Patches inside the bins can use
    // set32 alone.
    set32(b, at_, v);
    fix_checksum(b);
}

// Offset of the key's subkey list cell, read from its key cell. Meaningful only for a key that has
// subkeys.
std::uint32_t lf_of(const Bytes& b, const std::string& key) { return le32(b, at(nk_of(b, key)) + 0x20); }

// Order has four subkeys, which its count patches play against: 5 is found after the list is read,
// 3 while it is being read, and 0xFFFFFFF0 before the list is touched, since that many key cells
// could not fit in the bins. Setting the bins size to the whole file size asks for exactly 4096
// bytes too many, and keeps the multiple of 4096 so that the earlier check passes.
const Damage damages[] = {
    {"truncated", [](Bytes& b) { b.resize(100); }, Errc::corrupt, "shorter"},
    {"signature", [](Bytes& b) { b[3] = 'x'; }, Errc::corrupt, "regf"},
    {"checksum", [](Bytes& b) { b[0x80] ^= 1; }, Errc::corrupt, "checksum"},
    {"bins_past_file", [](Bytes& b) { patch32(b, 0x28, static_cast<std::uint32_t>(b.size())); }, Errc::corrupt,
     "past the end of the file"},
    {"hbin_size_past_end", [](Bytes& b) { set32(b, 4096 + 8, le32(b, 0x28) + 4096); }, Errc::corrupt,
     "past the hive bins"},
    {"hbin_signature", [](Bytes& b) { b[4096] = 'H'; }, Errc::corrupt, "hbin"},
    {"root_out_of_range", [](Bytes& b) { patch32(b, 0x24, 0x7FFFFFF8); }, Errc::corrupt, "outside the hive bins"},
    {"root_in_bin_header", [](Bytes& b) { patch32(b, 0x24, 0x8); }, Errc::corrupt, "hbin header"},
    {"cell_size_past_bin", [](Bytes& b) { set32(b, at(0x20), static_cast<std::uint32_t>(-0x100000)); }, Errc::corrupt,
     "past its hbin"},
    {"free_cell", [](Bytes& b) { set32(b, at(0x20), 0x60); }, Errc::corrupt, "not in use"},
    {"key_name_past_cell", [](Bytes& b) { set16(b, at(nk_of(b, "Select")) + 0x4C, 0x7FFF); }, Errc::corrupt,
     "key name"},
    {"value_name_past_cell",
     [](Bytes& b) { set16(b, at(vk_of(b, nk_of(b, "Select"), "Current")) + 6, 0x200); }, Errc::corrupt,
     "value name"},
    {"list_points_at_ancestor",
     [](Bytes& b) { set32(b, at(lf_of(b, "ControlSet001\\Control")) + 8, le32(b, 0x24)); }, Errc::corrupt,
     "reached twice"},
    {"list_points_at_itself",
     [](Bytes& b) { set32(b, at(lf_of(b, "Order")) + 8, nk_of(b, "Order")); }, Errc::corrupt, "reached twice"},
    {"subkey_count_above_list", [](Bytes& b) { set32(b, at(nk_of(b, "Order")) + 0x18, 5); }, Errc::corrupt,
     "counts 5 subkeys but lists 4"},
    {"subkey_count_below_list", [](Bytes& b) { set32(b, at(nk_of(b, "Order")) + 0x18, 3); }, Errc::corrupt,
     "more entries than their key counts"},
    {"subkey_count_huge", [](Bytes& b) { set32(b, at(nk_of(b, "Order")) + 0x18, 0xFFFFFFF0); }, Errc::corrupt,
     "claims"},
    {"list_count_past_cell", [](Bytes& b) { set16(b, at(lf_of(b, "Order")) + 6, 0x4000); }, Errc::corrupt,
     "more entries than fit"},
    {"list_kind", [](Bytes& b) { b[at(lf_of(b, "Order")) + 4] = 'x'; }, Errc::corrupt, "is not an \"lf\""},
    {"value_count_past_list", [](Bytes& b) { set32(b, at(nk_of(b, "DISK")) + 0x28, 1000); }, Errc::corrupt,
     "smaller than its count"},
    {"value_data_past_cell",
     [](Bytes& b) { set32(b, at(vk_of(b, nk_of(b, "DISK"), "VirtualInfo")) + 8, 0x10000); }, Errc::corrupt,
     "runs past its cell"},
    {"inline_data_too_long",
     [](Bytes& b) { set32(b, at(vk_of(b, nk_of(b, "Select"), "Current")) + 8, 0x80000008); }, Errc::corrupt,
     "inline data"},
    {"not_a_key", [](Bytes& b) { b[at(nk_of(b, "Setup")) + 5] = 'x'; }, Errc::corrupt, "not an \"nk\""},
    {"security_not_sk", [](Bytes& b) { set32(b, at(nk_of(b, "Setup")) + 0x30, nk_of(b, "Select")); }, Errc::corrupt,
     "not an \"sk\""},
    {"big_data_of_later_systems",
     [](Bytes& b) {
         std::uint32_t vk = vk_of(b, nk_of(b, "DISK"), "Information");
         // The length must exceed both the reader's threshold of 16344 and the bytes in the data
         // cell; a value that fits its cell is taken as plain data whatever it starts with.
         set32(b, at(vk) + 8, 20000);
         std::uint32_t data = le32(b, at(vk) + 12);
         // The first 4 bytes of a cell are its size, so the signature goes at 4 and 5.
         b[at(data) + 4] = 'd';
         b[at(data) + 5] = 'b';
         // The reader considers "db" cells only above the NT 4.0 minor version. The field is in
         // the base block, hence patch32.
         patch32(b, 0x18, 5);
     },
     Errc::unsupported, "\"db\""},
};

// The labels become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, DamagedHive, ::testing::ValuesIn(damages),
                         [](const auto& p) { return std::string(p.param.what); });

// Appends one hbin holding `cells` (each given without its size field) and
// returns their offsets.
std::vector<std::uint32_t> append_bin(Bytes& b, const std::vector<Bytes>& cells) {
    // Offsets count from the first hbin, so the old bins size is where the new bin begins. This
    // relies on the file ending exactly where its bins end.
    std::uint32_t start = le32(b, 0x28);
    // One bin is all there is: with their size fields and rounding, the cells must leave at least
    // 8 of the 4064 bytes after the header for the free cell that closes the bin.
    Bytes bin(4096);
    std::copy_n("hbin", 4, bin.begin());
    set32(bin, 4, start);
    set32(bin, 8, 4096);
    std::vector<std::uint32_t> offsets;
    std::size_t pos = 32;
    for (const Bytes& c : cells) {
        // Adds the size field and rounds up to a multiple of 8: a list of two offsets has 12
        // bytes, and 12 + 4 gives a cell of 16.
        std::size_t size = (c.size() + 4 + 7) & ~std::size_t{7};
        // Stored negative to mark the cell as in use.
        set32(bin, pos, static_cast<std::uint32_t>(-static_cast<std::int32_t>(size)));
        std::copy(c.begin(), c.end(), bin.begin() + static_cast<std::ptrdiff_t>(pos + 4));
        offsets.push_back(start + static_cast<std::uint32_t>(pos));
        pos += size;
    }
    // The rest of the bin becomes one free cell, marked by its positive size, so that the cells
    // fill the bin.
    set32(bin, pos, static_cast<std::uint32_t>(4096 - pos));
    b.insert(b.end(), bin.begin(), bin.end());
    // The bins size grows only after the bytes are in place, and the checksum is renewed with it.
    patch32(b, 0x28, start + 4096);
    return offsets;
}

// Builds a list payload of signature, 16-bit count and bare 4-byte offsets. That suits "li" and
// "ri"; "lf" and "lh" entries are 8 bytes wide.
Bytes list_cell(const char* sig, const std::vector<std::uint32_t>& offsets) {
    Bytes c{static_cast<std::uint8_t>(sig[0]), static_cast<std::uint8_t>(sig[1]), 0, 0};
    set16(c, 2, static_cast<std::uint16_t>(offsets.size()));
    for (auto o : offsets) {
        c.resize(c.size() + 4);
        set32(c, c.size() - 4, o);
    }
    return c;
}

TEST(HiveLoad, ReadsIndexRootsOfLeafLists) {
    Hive h = sample();
    Bytes b = h.save();
    // Order's four subkeys, split over two "li" lists under one "ri", listed out of order.
    std::uint32_t order = nk_of(b, "Order");
    std::uint32_t lf = lf_of(b, "Order");
    std::vector<std::uint32_t> subs;
    // The offsets are taken from the saved "lf" list, so subs is in sorted order: AB, Alpha, a_b,
    // zeta.
    for (int i = 0; i < 4; ++i) subs.push_back(le32(b, at(lf) + 8 + 8 * i));
    auto leaves = append_bin(b, {list_cell("li", {subs[3], subs[1]}), list_cell("li", {subs[2], subs[0]})});
    // The leaves go in first because the index root has to hold their offsets.
    auto root = append_bin(b, {list_cell("ri", leaves)});
    set32(b, at(order) + 0x20, root[0]);

    auto loaded = Hive::load(b);
    ASSERT_TRUE(loaded.ok()) << loaded.status.message;
    // Sorted by upper-cased units: B (0x42), L (0x4C), _ (0x5F). Lower-casing would have put a_b
    // first.
    EXPECT_EQ(loaded.value.subkeys("Order").value, (std::vector<std::u16string>{u"AB", u"Alpha", u"a_b", u"zeta"}));

    // An index root inside an index root is refused.
    auto nested = append_bin(b, {list_cell("ri", root)});
    // The list now leads from "ri" to "ri" to the leaves, one level more than the reader follows.
    set32(b, at(order) + 0x20, nested[0]);
    EXPECT_EQ(Hive::load(b).status.code, Errc::corrupt);
}

TEST(HiveLoad, RefusesTwoSubkeysOfOneName) {
    // Lookups by name would be ambiguous.
    Hive h;
    ASSERT_TRUE(h.create_key("Dup\\abc").ok());
    ASSERT_TRUE(h.create_key("Dup\\xyz").ok());
    Bytes b = h.save();
    // The name starts 0x50 bytes into the key cell. "ABC" is as long as "xyz", so the length field
    // stays right and only the clash with "abc" is left to find.
    std::copy_n("ABC", 3, b.begin() + static_cast<std::ptrdiff_t>(at(nk_of(b, "Dup\\xyz")) + 0x50));
    auto r = Hive::load(b);
    EXPECT_EQ(r.status.code, Errc::corrupt);
    // The message names the later of the two: abc is listed first, and a stable sort keeps it
    // ahead of its equal.
    EXPECT_NE(r.status.message.find("two subkeys named \"ABC\""), std::string::npos) << r.status.message;
}

TEST(HiveLoad, FileErrorsAreIoErrors) {
    testsupport::TempDir dir;
    auto r = Hive::load_file(dir.path() / "missing");
    EXPECT_EQ(r.status.code, Errc::io);
    Hive h = sample();
    // Saving does not create the missing folder.
    EXPECT_EQ(h.save_file(dir.path() / "no-such-folder" / "system").code, Errc::io);
}

}  // namespace
