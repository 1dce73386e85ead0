/*
 * Exercises creating, opening, changing, listing and deleting keys and values through Hive's
 * path-based calls. Each test builds its own Hive, by hand or from sample(), so no test depends on
 * what another one did. Failures are told apart by status code rather than by message text. One
 * test also goes through save and load, to show that value sizes and types survive the byte form.
 */
#include "hive_fixture.h"

using namespace hive;
using namespace hive_fixture;

namespace {

TEST(HiveKeys, PathsMatchWithoutCaseAndKeepTheStoredCase) {
    Hive h;
    auto made = h.create_key("ControlSet001\\Control\\Session Manager");
    ASSERT_TRUE(made.ok());
    // The value tells whether this call made the key: true here, false for the second spelling
    // below, which finds the existing key.
    EXPECT_TRUE(made.value);
    auto again = h.create_key("controlset001\\CONTROL\\session manager\\");
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(again.value);
    EXPECT_EQ(h.open_key("\\CONTROLSET001\\control").value, u"ControlSet001\\Control");
    EXPECT_EQ(h.subkeys("").value, std::vector<std::u16string>{u"ControlSet001"});
    EXPECT_EQ(h.open_key("").value, u"");

    // Latin-1 letters fold too.
    ASSERT_TRUE(h.create_key("Größe").ok());
    // ö (0xF6) folds to Ö (0xD6), while ß (0xDF) lies below the folded range and has to match
    // itself.
    EXPECT_EQ(h.open_key("GRÖßE").value, u"Größe");
}

TEST(HiveKeys, RefusesBadPathsAndNames) {
    Hive h;
    struct Case {
        const char* path;
        Errc code;
    };
    const Case cases[] = {
        {"A\\\\B", Errc::invalid},
        {"Missing", Errc::not_found},
        {"Missing\\Deeper", Errc::not_found},
    };
    // Reading and writing must resolve a path alike; set_value in particular reports a missing key
    // instead of creating it.
    for (const auto& c : cases) {
        EXPECT_EQ(h.open_key(c.path).status.code, c.code) << c.path;
        EXPECT_EQ(h.values(c.path).status.code, c.code) << c.path;
        EXPECT_EQ(h.set_value(c.path, "v", reg_dword, dword_bytes(1)).code, c.code) << c.path;
    }
    EXPECT_EQ(h.create_key("A\\\\B").status.code, Errc::invalid);
    // The limit is 255 characters for one path component, so 256 is the first length refused.
    EXPECT_EQ(h.create_key(std::string(256, 'k')).status.code, Errc::invalid);
    EXPECT_TRUE(h.create_key(std::string(255, 'k')).ok());
    // A lone backslash trims to the empty path, which names the root, and the root stays even when
    // recursion is allowed.
    EXPECT_EQ(h.delete_key("\\", true).code, Errc::invalid);
    EXPECT_EQ(h.delete_key("Missing", true).code, Errc::not_found);
}

TEST(HiveKeys, DeleteNeedsRecursionOnlyForSubkeys) {
    Hive h = sample();
    EXPECT_EQ(h.delete_key("ControlSet001", false).code, Errc::not_empty);
    // Values do not keep a key from being deleted.
    EXPECT_TRUE(h.delete_key("setup", false).ok());
    EXPECT_TRUE(h.delete_key("ControlSet001", true).ok());
    EXPECT_EQ(h.open_key(session_manager).status.code, Errc::not_found);
    EXPECT_EQ(h.subkeys("").value, (std::vector<std::u16string>{u"DISK", u"Names", u"Order", u"Select"}));
}

TEST(HiveKeys, ValuesKeepTheirOrderAndNames) {
    Hive h;
    ASSERT_TRUE(h.create_key("K").ok());
    // This order is neither sorted nor reverse sorted, so any reordering of the values would show
    // up below.
    for (const char* n : {"Zulu", "alpha", "Mike"}) ASSERT_TRUE(h.set_value("K", n, reg_sz, sz_bytes(u"x")).ok());
    // Replacing under another case keeps the place and the stored name.
    ASSERT_TRUE(h.set_value("k", "ALPHA", reg_binary, Bytes(40, 9)).ok());
    auto vs = h.values("K").value;
    ASSERT_EQ(vs.size(), 3u);
    EXPECT_EQ(vs[0].name, u"Zulu");
    EXPECT_EQ(vs[1].name, u"alpha");
    EXPECT_EQ(vs[1].type, reg_binary);
    EXPECT_EQ(vs[1].data, Bytes(40, 9));
    EXPECT_EQ(vs[2].name, u"Mike");

    EXPECT_TRUE(h.delete_value("K", "zulu").ok());
    EXPECT_EQ(h.query_value("K", "Zulu").status.code, Errc::not_found);
    EXPECT_EQ(h.delete_value("K", "Zulu").code, Errc::not_found);
    EXPECT_EQ(h.values("K").value.size(), 2u);
}

// 4 and 5 bytes lie on either side of the inline limit. 4064 bytes plus the 4-byte size field
// round up to a 4072-byte cell, more than the 4064 bytes a 4096-byte bin has left after its
// 32-byte header. Type 0x7777 shows that unknown types pass through unchanged.
TEST(HiveKeys, ValueSizesSurviveSaveUpToTheLimit) {
    struct Case {
        std::size_t size;
        std::uint32_t type;
    };
    // Inline (up to 4 bytes), one cell in a normal bin, cells larger than a bin.
    const Case cases[] = {{0, reg_none}, {3, reg_binary}, {4, reg_dword}, {5, reg_binary},
                          {4064, reg_binary}, {16 * 1024, reg_binary}, {max_value_size, 0x7777}};
    Hive h;
    ASSERT_TRUE(h.create_key("Sizes").ok());
    for (const auto& c : cases)
        ASSERT_TRUE(h.set_value("Sizes", std::to_string(c.size), c.type, pattern(c.size, 5)).ok()) << c.size;
    EXPECT_EQ(h.set_value("Sizes", "over", reg_binary, Bytes(max_value_size + 1)).code, Errc::too_large);

    auto loaded = Hive::load(h.save());
    ASSERT_TRUE(loaded.ok()) << loaded.status.message;
    for (const auto& c : cases) {
        auto v = loaded.value.query_value("Sizes", std::to_string(c.size));
        ASSERT_TRUE(v.ok()) << c.size;
        EXPECT_EQ(v.value.type, c.type);
        EXPECT_TRUE(v.value.data == pattern(c.size, 5)) << c.size;
    }
}

TEST(HiveKeys, InfoCountsAndStampsWithTheGivenClock) {
    Hive h;
    h.set_time(1000);
    ASSERT_TRUE(h.create_key("K\\Longer name").ok());
    ASSERT_TRUE(h.create_key("K\\S").ok());
    h.set_time(2000);
    ASSERT_TRUE(h.set_value("K", "Value", reg_binary, Bytes(77)).ok());
    auto i = h.key_info("K");
    ASSERT_TRUE(i.ok());
    EXPECT_EQ(i.value.subkey_count, 2u);
    EXPECT_EQ(i.value.value_count, 1u);
    // "Longer name" has 11 characters; the maximum is taken over the subkeys' names, not over the
    // whole path.
    EXPECT_EQ(i.value.max_subkey_name, 11u);
    EXPECT_EQ(i.value.max_value_name, 5u);
    EXPECT_EQ(i.value.max_value_data, 77u);
    EXPECT_EQ(i.value.last_write, 2000u);
    // Setting a value stamps the key that holds it, here K, and leaves its subkeys at their
    // earlier time.
    EXPECT_EQ(h.key_info("K\\S").value.last_write, 1000u);
}

}  // namespace
