/*
 * Runs kxBootAndProcessBatch on a test machine and compares the BootExecute value, the result code
 * and the restart record afterwards. A table covers entries that are kept, dropped or refused,
 * along with bad paths and size limits. Further tests read the value through the hive, add a debug
 * file to the line, and remove the value altogether. A refused call must leave both the value and
 * the restart record alone.
 */
#include "engine/bootexecute.h"

#include <string>
#include <vector>

#include "core/kxdebug.h"
#include "engine/enapi.h"
#include "entest.h"

namespace {

using entest::GetValue;
using entest::SetValue;

constexpr const char* kKey = BOOTEXECUTE_KEY;

// Builds the registry's list form: {"a", "b"} becomes a, NUL, b, NUL, NUL, and an empty list a
// single NUL.
std::string MultiSz(const std::vector<std::string>& entries) {
    std::string v;
    for (const std::string& e : entries) v += e + '\0';
    return v + '\0';
}

// The line expected for the table's batch path without a log; cases with more options append to
// it.
const std::string kLine = "autocheck ardboot /bat=C:\\KX_AX20.KXB";
const std::string kStandard = MultiSz({"autocheck autochk *"});

struct Case {
    const char* name;
    std::string before;
    const char* batch;
    const char* log;
    // Zero is success, and such cases also expect a restart.
    KXRESULT result;
    std::string after;  // empty: the value stays byte for byte
};

std::vector<Case> Cases() {
    const char* batch = "C:\\KX_AX20.KXB";
    // One byte above the limit, so the refusal comes from reading the value.
    std::string big(BOOTEXECUTE_MAX_BYTES + 1, 'a');
    // Kept entries that leave no room for the executor's line.
    std::vector<std::string> full;
    // Each entry is 22 + 18 = 40 characters and a NUL, hence the step of 41. The fill ends at
    // least 20 bytes below the limit, final NUL included, so the value can still be read and the
    // refusal has to come once the 38 bytes of the new line are added.
    for (std::size_t used = 0; used + 41 < BOOTEXECUTE_MAX_BYTES - 20; used += 41)
        full.push_back("autocheck autochk \\??\\" + std::string(18, 'x'));
    // The value with junk behind its empty string is given its length, 19 + 2 + 4 + 2 = 27 bytes,
    // because a string built from the bare literal would stop at the first NUL.
    return {
        {"standard", kStandard, batch, nullptr, 0, MultiSz({kLine, "autocheck autochk *"})},
        {"log file", kStandard, batch, "C:\\KX.LOG", 0, MultiSz({kLine + " /log=C:\\KX.LOG", "autocheck autochk *"})},
        {"empty log", kStandard, batch, "", 0, MultiSz({kLine, "autocheck autochk *"})},
        {"earlier hand-over dropped, case lowered",
         MultiSz({"autocheck ARDBOOT /bat=C:\\OLD.KXB", "AUTOCHECK AUTOCHK *", "autocheck scnfat32 c:"}), batch,
         nullptr, 0, MultiSz({kLine, "autocheck autochk *", "autocheck scnfat32 c:"})},
        {"no final terminator", "autocheck autochk *", batch, nullptr, 0, MultiSz({kLine, "autocheck autochk *"})},
        {"empty value", "", batch, nullptr, 0, MultiSz({kLine})},
        {"nothing after the empty string", std::string("autocheck autochk *\0\0junk\0\0", 27), batch, nullptr, 0,
         MultiSz({kLine, "autocheck autochk *"})},
        {"check and fix", MultiSz({"autocheck autochk *", "autocheck autochk /f \\??\\D:"}), batch, nullptr, 352, ""},
        {"convert", MultiSz({"autocheck ardboot /bat=X", "autoconv \\??\\D: /FS:NTFS"}), batch, nullptr, 353, ""},
        {"autofat", MultiSz({"autocheck autofat D:"}), batch, nullptr, 354, ""},
        {"autontfs", MultiSz({"AUTOCHECK AUTONTFS"}), batch, nullptr, 355, ""},
        {"unknown program", MultiSz({"autocheck autochk *", "autocheck mystery /x"}), batch, nullptr, 356, ""},
        {"value over the limit", big, batch, nullptr, KX_OS_ERROR_BASE + ERROR_MORE_DATA, ""},
        {"no room for the line", MultiSz(full), batch, nullptr, KX_OS_ERROR_BASE + ERROR_MORE_DATA, ""},
        {"blank in the batch path", kStandard, "C:\\MY BATCH.KXB", nullptr, KX_ERR_BAD_ARGUMENT, ""},
        {"option in the batch path", kStandard, "C:\\A.KXB/dbg=C:\\X", nullptr, KX_ERR_BAD_ARGUMENT, ""},
        {"tab in the log path", kStandard, batch, "C:\\A\tB.LOG", KX_ERR_BAD_ARGUMENT, ""},
        {"option in the log path", kStandard, batch, "C:\\X.LOG /bat=C:\\EVIL", KX_ERR_BAD_ARGUMENT, ""},
        {"no batch file", kStandard, "", nullptr, KX_ERR_NO_BATCH_NAME, ""},
    };
}

class BootExecute : public entest::MachineTest {};

TEST_F(BootExecute, EntriesKeptDroppedOrRefused) {
    Make("fat");
    ASSERT_EQ(OpenLibrary(), KX_OK);
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        // One machine serves all cases, so the restart record and the exit count of an earlier
        // success are cleared before each call.
        ClearRestart();
        entest::gExits = 0;
        ASSERT_EQ(SetValue(kKey, "BootExecute", REG_MULTI_SZ, c.before), ERROR_SUCCESS);
        EXPECT_EQ(kxBootAndProcessBatch(c.batch, c.log), c.result);
        DWORD type = 0;
        std::string now = GetValue(kKey, "BootExecute", &type);
        EXPECT_EQ(type, REG_MULTI_SZ);
        // An empty after marks a refusal: the old bytes must remain, unlowered and unsorted, and
        // no restart may be recorded.
        if (c.after.empty()) {
            EXPECT_EQ(now, c.before);
            EXPECT_FALSE(RestartRecorded());
        } else {
            EXPECT_EQ(now, c.after);
            EXPECT_TRUE(RestartRecorded());
            EXPECT_EQ(entest::gExits, 1);
        }
        // Clears the reboot mark so that it does not carry over into the next case.
        enSetInRebootProcess(0);
    }
}

TEST_F(BootExecute, HiveToolsReadTheNewValue) {
    Make("fat");
    ASSERT_EQ(OpenLibrary(), KX_OK);
    ASSERT_EQ(kxBootAndProcessBatch("C:\\KX_AX20.KXB", "C:\\KX.LOG"), KX_OK);
    // CurrentControlSet is the set Select\Current names: 1 on these machines.
    EXPECT_EQ(HivexGet("ControlSet001\\Control\\Session Manager", "BootExecute"),
              kLine + " /log=C:\\KX.LOG\nautocheck autochk *\n\n");
    // The set that is not current must keep its standard entry.
    EXPECT_EQ(HivexGet("ControlSet002\\Control\\Session Manager", "BootExecute"), "autocheck autochk *\n\n");
}

TEST_F(BootExecute, OpenDebugFileJoinsTheLine) {
    Make("fat");
    ASSERT_EQ(OpenLibrary(), KX_OK);
    kxEnableDebugMessages("/DBG=C:\\DBG.TXT");
    ASSERT_NE(gDebugFileName, nullptr);
    EXPECT_EQ(kxBootAndProcessBatch("C:\\KX_AX20.KXB", nullptr), KX_OK);
    EXPECT_EQ(GetValue(kKey, "BootExecute"), MultiSz({kLine + " /dbg=C:\\DBG.TXT", "autocheck autochk *"}));
    // The restart closes the debug file.
    EXPECT_EQ(gDebugFileName, nullptr);

    // The first call rewrote the value and recorded a restart; both are reset so that the second
    // call is judged alone.
    ASSERT_EQ(SetValue(kKey, "BootExecute", REG_MULTI_SZ, kStandard), ERROR_SUCCESS);
    ClearRestart();
    // The blank in this path makes the call fail before it opens the registry key.
    kxEnableDebugMessages("/DBG=C:\\MY DEBUG.TXT");
    ASSERT_NE(gDebugFileName, nullptr);
    EXPECT_EQ(kxBootAndProcessBatch("C:\\KX_AX20.KXB", nullptr), KX_ERR_BAD_ARGUMENT);
    EXPECT_EQ(GetValue(kKey, "BootExecute"), kStandard);
    EXPECT_FALSE(RestartRecorded());
    // The refused call never reaches the restart that would close the debug file, so the test
    // closes it.
    kxDisableDebugMessages();
}

TEST_F(BootExecute, MissingValueIsAnError) {
    Make("fat");
    ASSERT_EQ(OpenLibrary(), KX_OK);
    ASSERT_EQ(entest::DeleteValue(kKey, "BootExecute"), ERROR_SUCCESS);
    EXPECT_EQ(kxBootAndProcessBatch("C:\\KX_AX20.KXB", nullptr), KX_OS_ERROR_BASE + ERROR_FILE_NOT_FOUND);
    // The failed call must not create the value it could not find.
    EXPECT_EQ(GetValue(kKey, "BootExecute"), "<no value>");
    EXPECT_FALSE(RestartRecorded());
}

}  // namespace
