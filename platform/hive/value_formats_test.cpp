/*
 * Checks the value encoders and decoders and the UTF-8 and UTF-16 conversions against spelled-out
 * data. le16 builds the expected UTF-16LE bytes, so the tests do not lean on the encoder they
 * check. One table runs each input through both string readers to show where each of them stops.
 */
#include "hive/hive.h"

#include <gtest/gtest.h>

using namespace hive;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes le16(std::initializer_list<char16_t> units) {
    Bytes b;
    for (char16_t c : units) {
        b.push_back(static_cast<std::uint8_t>(c));
        b.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return b;
}

TEST(ValueFormats, StringsCarryTheirTerminators) {
    EXPECT_EQ(sz_bytes(u"ab"), le16({u'a', u'b', 0}));
    // The last 0 ends the list, the one before it ends "bc".
    EXPECT_EQ(multi_sz_bytes({u"a", u"bc"}), le16({u'a', 0, u'b', u'c', 0, 0}));
    EXPECT_EQ(multi_sz_bytes({}), le16({0}));
}

TEST(ValueFormats, ReadsStringsAsStored) {
    struct Case {
        const char* what;
        Bytes data;
        std::u16string sz;
        std::vector<std::u16string> multi;
    };
    // In the first row sz stops at the first NUL, while multi goes on and also finds c.
    const Case cases[] = {
        {"terminated", le16({u'a', u'b', 0, u'c', 0, 0}), u"ab", {u"ab", u"c"}},
        {"no terminator", le16({u'a', u'b'}), u"ab", {u"ab"}},
        {"odd last byte", {'a', 0, 'b'}, u"a", {u"a"}},
        {"empty list of two NULs", le16({0, 0}), u"", {}},
        {"strings after the empty one", le16({u'a', 0, 0, u'b', 0}), u"a", {u"a"}},
        {"no data", {}, u"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sz_from_bytes(c.data), c.sz) << c.what;
        EXPECT_EQ(multi_sz_from_bytes(c.data), c.multi) << c.what;
    }
}

TEST(ValueFormats, DwordNeedsFourBytes) {
    EXPECT_EQ(dword_from_bytes(dword_bytes(0x12345678)), 0x12345678u);
    EXPECT_EQ(dword_from_bytes(Bytes{1, 2, 3}), std::nullopt);
}

TEST(ValueFormats, Utf8AndUtf16) {
    EXPECT_EQ(utf16("Größe \xF0\x9F\x98\x80"), u"Größe \U0001F600");
    EXPECT_EQ(utf8(u"Größe \U0001F600"), "Größe \xF0\x9F\x98\x80");
    // Broken sequences and lone surrogates become U+FFFD.
    EXPECT_EQ(utf16("a\xC3"), u"a\uFFFD");
    // An overlong slash: C0 is refused, then AF alone cannot start a character, which makes two
    // marks.
    EXPECT_EQ(utf16("\xC0\xAF"), u"\uFFFD\uFFFD");
    EXPECT_EQ(utf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

}  // namespace
