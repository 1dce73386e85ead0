/*
 * Checks the string table from both sides: lookups through GetString and GetStringText, and the
 * raw entries in strings_data. The raw check matters because building the table hides mistakes: an
 * id out of range is skipped and a repeated one overwrites the first. The last test covers the
 * command line switch counted by the same module.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/tablecheck.h"
#include "text/strings_data.h"
#include "uitext/strings.h"
#include "vmodel/vcodes.h"

namespace {

TEST(StringTable, IdsOutsideTheTableGiveTheEmptyText) {
    // STRING_COUNT is the first id past the end. 0 lies inside the array but is never filled, so
    // it must read as empty as well.
    for (int id : {0, -1, -10, STRING_COUNT, 5000}) EXPECT_EQ(GetString(id), "") << id;
}

// Texts are compared in full, with their leading spaces, line breaks and the "\r" after " MB",
// since these are part of what is shown. The samples also hold the format marks %d, %i and %s,
// which must come through the lookup unexpanded.
TEST(StringTable, SampledTextsStandAtTheirIds) {
    struct Case {
        int id;
        const char* text;
    } cases[] = {
        {586, "0 operations pending"},
        {587, "1 operation pending"},
        {796, "%d operations pending"},
        {620, "Error|#%d"},
        {1109, "Current operation (%i of %i)"},
        {1144, "       The operation completed successfully."},
        {1155, "\n   Would you like to fix this error?\n\n"},
        {1054, "\nArdentix will now reboot your system."},
        {211, "Not formated"},
        {207, " MB\r"},
        {1082, "Please make sure all users have been disconnected from the server.  Windows reports %s user(s) still "
               "connected."},
    };
    for (const Case& c : cases) EXPECT_EQ(GetString(c.id), c.text) << c.id;
    // A text holding quotes of its own.
    EXPECT_NE(GetString(856).find("\"First network drive\" setting"), std::string::npos);
    // The last character shows that the text goes on to its end and does not stop at an inner
    // quote.
    EXPECT_EQ(GetString(856).back(), '.');
}

TEST(StringTable, EveryEntryHasOneIdInsideTheTable) {
    std::set<int> seen;
    for (std::size_t i = 0; i < strings_data::kEntryCount; ++i) {
        int id = strings_data::kEntries[i].id;
        EXPECT_TRUE(id > 0 && id < STRING_COUNT) << id;
        // insert gives false in second for an id already seen. Without this check the later of two
        // entries would silently replace the earlier in the table.
        EXPECT_TRUE(seen.insert(id).second) << "twice: " << id;
        // An empty entry could not be told from a missing id, because the lookup returns "" for
        // both.
        EXPECT_STRNE(strings_data::kEntries[i].text, "") << id;
    }
}

// The model and the engine ask the bridge for these; an empty box would
// leave the user a question without words.
TEST(StringTable, TextsTheModelAndEngineAskForExist) {
    const u32 ids[] = {VS_WARNING_CAPTION, VS_WARNING_CAPTION_2, VS_RESTART_NEEDED, VS_REBOOTING_CAPTION,
                       VS_REBOOTING, VS_LETTERS_INACCESSIBLE, VS_PAST_1023_CAPTION, VS_PAST_1023,
                       VS_DELETE_ACTIVE, VS_HIDE_BOOTABLE, VS_UNHIDE_MULTIPLE, VS_WINDOWS_LETTER,
                       VS_CLUSTER_ONLY_CAPTION, VS_CLUSTER_ONLY, VS_64K_CAPTION, VS_64K, VS_MSG_NETWORK_LETTER,
                       VS_MSG_BEYOND_1024, VS_MSG_CROSSES_1024, VS_MSG_NOT_BOOTABLE, VS_MSG_EXTENDED_CREATED,
                       VS_MSG_EXTENDED_FOR_LOGICAL, VS_MSG_EXTENDED_RESIZED, VS_MSG_EXTENDED_FOR_PRIMARY,
                       VS_MSG_EXTENDED_DELETED, STR_CAPTION_INFORMATION, STR_RECOVERED, STR_RECOVER_QUESTION};
    // A missing id reads as "", so a comparison with the empty text is enough to find it. The cast
    // is needed as the ids are listed as u32 while the lookup takes an int.
    for (u32 id : ids) EXPECT_STRNE(GetStringText(static_cast<int>(id)), "") << id;
    // The progress labels of the batch operations and the ext2 passes.
    for (int id : {1007, 1008, 1009, 1015, 1016, 1017, 1022, 1024, 1025, 1026, 1027, 1028, 1029, 1030, 1031, 1046,
                   1047, 1051, 1052, 1053, 221, 225, 230})
        EXPECT_STRNE(GetStringText(id), "") << id;
}

// A switch counts only as a complete argument: "/EMSGX" is too long, "/EMS" too short, and "-EMSG"
// has the wrong first character. Repeats are added up, so two spellings in one command line give
// 2.
TEST(StringTable, DumpSwitchIsMatchedWholeAndCaseBlind) {
    EXPECT_EQ(CountDumpSwitches({"/EMSG"}), 1);
    EXPECT_EQ(CountDumpSwitches({"/emsg"}), 1);
    EXPECT_EQ(CountDumpSwitches({"/EMSG", "/eMsG"}), 2);
    EXPECT_EQ(CountDumpSwitches({"-EMSG", "EMSG", "/EMSGX", "/EMS"}), 0);
}

}  // namespace
