// Names on the HPFS side of a conversion: their order and the renames of
// names that meet.
#include <gtest/gtest.h>

#include <string>

#include "hpfs/hpfs_errors.h"
#include "hpfs_dirtree.h"

namespace {

TEST(HpfsNames, CollisionsGetNumberedNames) {
    struct Case {
        std::string name, next;
        KXRESULT result;
    } cases[] = {
        {"a.txt", "a!1.txt", KX_OK},       {"a!1.txt", "a!2.txt", KX_OK},   {"a!9.txt", "a!10.txt", KX_OK},
        {"a!99.txt", "", HPFS_ERR_NAME_SUFFIX}, {"noext", "noext!1", KX_OK}, {"x!123", "x!123!1", KX_OK},
        {".profile", ".profile!1", KX_OK}, {"many.dots.tar.gz", "many.dots.tar!1.gz", KX_OK},
        {std::string(255, 'n'), std::string(253, 'n') + "!1", KX_OK},
        {std::string(250, 'n') + ".text", std::string(248, 'n') + "!1.text", KX_OK},
    };
    for (const Case& c : cases) {
        std::string n = c.name;
        EXPECT_EQ(HpfsNextName(&n), c.result) << c.name;
        if (c.result == KX_OK) {
            EXPECT_EQ(n, c.next) << c.name;
            EXPECT_LE(n.size(), HPFS_NAME_MAX);
        }
    }
}

// As the drivers order them: without regard to case (code page 850's
// capitals above 127), a shorter name before a longer one it begins.
TEST(HpfsNames, OrderIgnoresCaseAndPutsPrefixesFirst) {
    auto cmp = [](const std::string& a, const std::string& b) {
        return HpfsCompareNames(reinterpret_cast<const u8*>(a.data()), static_cast<u32>(a.size()),
                                reinterpret_cast<const u8*>(b.data()), static_cast<u32>(b.size()));
    };
    EXPECT_EQ(cmp("readme", "README"), 0);
    EXPECT_LT(cmp("abc", "abcd"), 0);
    EXPECT_GT(cmp("abd", "ABCD"), 0);
    EXPECT_LT(cmp("a_b", "a~"), 0);
    // é (0x82) and É (0x90) are one letter; ü (0x81) sorts after it as Ü (0x9A).
    EXPECT_EQ(cmp("caf\x82", "CAF\x90"), 0);
    EXPECT_LT(cmp("\x82", "\x81"), 0);
    EXPECT_LT(cmp("z", "\x82"), 0);
}

}  // namespace
