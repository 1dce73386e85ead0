/*
 * Checks the text formatter against a table of formats, argument lists and expected strings, then
 * against the program's own error texts. The table fixes the answers for input that a plain printf
 * leaves undefined: too few arguments, a number where a text is asked for, conversions the
 * formatter does not take. The second test looks texts up by error code and formats them as the
 * program would, so a changed text or a changed formatter both show here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/errortable.h"
#include "model/textformat.h"

namespace {

TEST(TextFormat, ConversionsReadOnlyWhatTheyAreGiven) {
    struct Case {
        const char* what;
        const char* format;
        // The formatter narrows a value to the size the conversion names: %hu turns 70000 into
        // 70000 - 65536 = 4464, %hhu turns 300 into 300 - 256 = 44. A conversion printed as
        // written still uses up its argument, so in "a%nb%u" with {1, 2} the %u shows 2.
        std::vector<TextArg> args;
        std::string expect;
    } cases[] = {
        {"no conversion", "Partitions overlap\n", {}, "Partitions overlap\n"},
        {"one 32-bit value", "Error %lu in BTTYMAIN.", {u32{983}}, "Error 983 in BTTYMAIN."},
        {"two values", "Lost cluster(s), Clusters %lu - %lu", {u32{3}, u32{9}}, "Lost cluster(s), Clusters 3 - 9"},
        {"a missing value shows 0", "Clusters %lu - %lu", {u32{3}}, "Clusters 3 - 0"},
        {"a number for %s prints the number", "Test error String = %s", {u32{5}}, "Test error String = 5"},
        {"no argument for %s", "-->%s", {}, "-->"},
        {"a text for %s", "%c:%s", {'C', "DATA"}, "C:DATA"},
        {"percent sign", "%u%c %s", {u32{40}, '%', "x"}, "40% x"},
        {"doubled percent", "100%% done", {}, "100% done"},
        {"a signed value", "Error: %d\n", {-3}, "Error: -3\n"},
        {"%lu of a negative value is its 32-bit pattern", "%lu", {-1}, "4294967295"},
        {"%ld of a 32-bit pattern is signed", "%ld", {u32{0xFFFFFFFE}}, "-2"},
        {"%i", "Drive:%i", {2}, "Drive:2"},
        {"hexadecimal", "%x %X %#x %08lX", {255, 255, 255, u32{0xBEEF}}, "ff FF 0xff 0000BEEF"},
        {"width and left alignment", "[%5u][%-5u][%05d]", {7, 7, -7}, "[    7][7    ][-0007]"},
        {"precision on a text", "%.3s|%6s", {"abcdef", "ab"}, "abc|    ab"},
        {"a huge width is capped", "%99999u", {1}, std::string(TEXT_FIELD_MAX - 1, ' ') + "1"},
        {"%n writes nothing and prints as written", "a%nb%u", {1, 2}, "a%nb2"},
        {"floating point prints as written", "%.1f MB %u", {1, 2}, "%.1f MB 2"},
        {"star width is not taken", "%*d", {5, 6}, "%*d"},
        {"a lone percent at the end", "50%", {}, "50%"},
        {"short sizes", "%hu %hhu", {70000, 300}, "4464 44"},
        {"64 bits only when asked", "%llu %lu", {u64{1} << 40, u64{1} << 40}, "1099511627776 0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kxFormatText(c.format, c.args.data(), c.args.size()), c.expect) << c.what;
    // A null format gives an empty string, even with an argument waiting.
    EXPECT_EQ(kxFormatText(nullptr, {1}), "");
}

TEST(TextFormat, ErrorTextsWithTheirArguments) {
    EXPECT_EQ(kxFormatText(GetErrorString(2), {}), "This operation is illegal");
    EXPECT_EQ(kxFormatText(GetErrorString(990), {u32{501}}), "Unable to fix error #501. ");
    EXPECT_EQ(kxFormatText(GetErrorString(1609), {u32{100}, u32{200}}), "Lost cluster(s), Clusters 100 - 200");
    EXPECT_EQ(kxFormatText(GetErrorString(900), {u32{0x12345678}}), "Test error String = 305419896");
    // A zero that was given is printed, unlike the %s row above with no argument, which ends after
    // the arrow.
    EXPECT_EQ(kxFormatText(GetErrorString(1829), {u32{0}}), "Error: Unknown Command -->0");
    // Every text formats with two arbitrary values without reading past them.
    for (u32 n = 0; n < ErrorTextCount(); ++n) kxFormatText(ErrorText(n), {u32{0xDEADBEEF}, u32{1}});
}

}  // namespace
