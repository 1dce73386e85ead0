/*
 * Checks the code-to-text lookup and the in-memory listing against the real tables. One test pins
 * chosen codes to exact texts, one walks the whole index in both directions, one measures the
 * longest text again, and one parses the listing line by line. The totals in them are tied to the
 * table contents, so adding or removing a message means updating them too.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "model/errortable.h"

namespace {

// Texts are compared by content, including line breaks and unfilled placeholders such as %lu.
// Codes 354 and 355 share one text. The empty results cover gaps in the index as well as codes
// outside it on both sides.
TEST(ErrorTable, CodesGiveTheirTexts) {
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {0, ""},
        {2, "This operation is illegal"},
        {3, "Not enough memory\n"},
        {9, "Not enough memory to complete the operation. No changes were made."},
        {89, "EZ-Drive has been detected on drive %lu, but EZ-Drive is not running.\r\nIf you are booting from a "
             "floppy, remove the floppy disk and reboot.\r\nPress and hold the <CTRL> key as your computer "
             "restarts.\r\nWhen prompted select <A>, then insert your boot floppy."},
        {354, "Ardboot cannot run if Diskeeper scheduled"},
        {355, "Ardboot cannot run if Diskeeper scheduled"},
        {900, "Test error String = %s"},
        {986, "Unable to get information for the specified partition.\n\nThis program is unable to initialize in "
              "Windows.  Restart your computer\nwith the 'Rescue Diskette' in your floppy drive.  If errors\npersist "
              "contact technical support."},
        {1204, "Root direcotry had dtime set"},
        {1609, "Lost cluster(s), Clusters %lu - %lu"},
        {1849, "The file \"Resource.dat\" was not found."},
        {2104, "Unknown wizard command"},
        // A network letter conflict at load would otherwise show a bare number.
        {127, "A partition's drive letter is the letter of a network drive."},
        // Codes without a message, the last code of the index and codes past it.
        {1, ""},
        {708, ""},
        {718, ""},
        {727, ""},
        {2199, ""},
        {2200, ""},
        {100000, ""},
        {-1, ""},
    };
    for (const Case& c : cases) EXPECT_STREQ(GetErrorString(c.code), c.text) << "code " << c.code;
}

// Goes through the index code by code and collects the text numbers in use, so it notices both a
// code that leads to an empty text and a text that no code reaches.
TEST(ErrorTable, EveryIndexEntryNamesAText) {
    int withText = 0;
    std::set<u32> used;
    for (int code = 0; code < ERROR_CODE_COUNT; ++code) {
        u32 n = ErrorTextIndex(code);
        // ErrorTextIndex has already turned an entry past the last text into 0, so such an entry
        // shows up below as a lower total of codes with a text.
        ASSERT_LT(n, ErrorTextCount()) << "code " << code;
        if (n != 0) {
            ++withText;
            used.insert(n);
            EXPECT_STRNE(ErrorText(n), "") << "code " << code;
        }
    }
    // There are 571 codes for 565 distinct texts, because six texts serve two codes each: 118,
    // 130, 259, 304, 425 and 501. A new code that reuses a text raises only this total; one with a
    // new text raises both.
    EXPECT_EQ(withText, 571);
    // Every text but the empty one belongs to some code.
    EXPECT_EQ(used.size(), ErrorTextCount() - 1);
    // The count is one past the last valid number, so this is the first value for which ErrorText
    // must fall back to the empty string.
    EXPECT_STREQ(ErrorText(ErrorTextCount()), "");
    EXPECT_EQ(ErrorTextIndex(2200), 0u);
    EXPECT_EQ(ErrorTextIndex(-5), 0u);
}

// Repeats the measurement through the public functions, without relying on the value cached by
// LongestErrorTextLength. Code 1818 has one of the long multi-line texts and serves as a lower
// bound.
TEST(ErrorTable, LongestTextIsMeasured) {
    u32 longest = 0;
    for (u32 n = 0; n < ErrorTextCount(); ++n) longest = std::max<u32>(longest, std::string(ErrorText(n)).size());
    EXPECT_EQ(LongestErrorTextLength(), longest);
    EXPECT_GE(longest, std::string(GetErrorString(1818)).size());
}

// The search strings begin with a line feed so that a code matches only at the start of a line;
// otherwise "27 = " would also be found inside "2027 = ".
TEST(ErrorTable, DumpListsCodesWithATextBelowThePlannersCodes) {
    std::string dump = ErrorStringsDump();
    EXPECT_EQ(dump.rfind("2 = This operation is illegal\n3 = Not enough memory\n\n4 = Bad argument/parameter\n", 0),
              0u);
    EXPECT_NE(dump.find("\n2027 = There are more root entries"), std::string::npos);
    // Codes 0, 1 and 708 are absent because they have no text. Codes 2100 and 2104 do have one,
    // but lie at or above ERROR_DUMP_END.
    for (const char* absent : {"\n0 = ", "\n1 = ", "\n708 = ", "\n2100 = ", "\n2104 = "})
        EXPECT_EQ(dump.find(absent), std::string::npos) << absent;
    // One line per code, ascending; texts with line feeds add their own lines.
    int lines = 0, last = -1;
    // For each code with a text, finds where its line starts and requires that position to lie
    // beyond the previous one, which proves ascending order. Starting last at -1 lets the first
    // line pass at position 0.
    for (int code = 0; code < ERROR_DUMP_END; ++code) {
        if (ErrorTextIndex(code) == 0) continue;
        std::string head = std::to_string(code) + " = ";
        std::size_t at = dump.find("\n" + head);
        // Code 2 opens the listing, so no line feed precedes it and the search cannot find it; its
        // position is set by hand. For the others the match starts at the line feed, and one step
        // forward reaches the first digit.
        if (code == 2) at = 0;
        else if (at != std::string::npos) ++at;
        ASSERT_NE(at, std::string::npos) << code;
        EXPECT_GT(static_cast<int>(at), last) << code;
        last = static_cast<int>(at);
        ++lines;
    }
    // Five fewer than the 571 codes with a text: 2100 to 2104 are left out of the listing.
    EXPECT_EQ(lines, 566);
    EXPECT_EQ(dump.back(), '\n');
}

}  // namespace
