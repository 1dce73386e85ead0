/*
 * Checks which partition kinds may be moved, how a restart request is granted or refused, and how
 * the program folder is found. The first needs only the global flags. The others run on a
 * simulated system described by a few lines of text, with the process exit replaced by a counter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/kxdisk.h"
#include "core/restart.h"
#include "kxtest_machine.h"
#include "testsupport.h"
#include "win32/system.h"
#include "win32/win32.h"

namespace {

struct MoveCase {
    u8 kind;
    bool movable;
};

TEST(RestartMovable, KindsThatMayMoveAndTheMupSwitch) {
    const MoveCase cases[] = {
        {FS_FAT, true},        {FS_NTFS, true},         {FS_HPFS, true},      {FS_EXT2, true},
        {FS_LINUX_SWAP, true}, {FS_FAT32, true},        {FS_UNFORMATTED, true}, {FS_UNKNOWN, false},
        {FS_EXTENDED, false},  {FS_EPBR, false},        {FS_FREE, false},     {FS_BOOTMGR, false},
        {FS_NETWARE, false},   {FS_LINUX_OTHER, false}, {0x63, false},
    };
    // The flags are global to the process, so they are put back at the end for the tests that
    // follow.
    u32 saved = gulKxFlags;
    for (const MoveCase& c : cases) {
        partition_info_tag pi{};
        pi.fsKind = c.kind;
        // Each kind is tried with the switch off and then on; on, it must let even the refused
        // kinds through.
        gulKxFlags = saved & ~KXF_MOVE_UNKNOWN;
        EXPECT_EQ(kxCanMovePartType(&pi), c.movable) << "kind " << int{c.kind};
        gulKxFlags |= KXF_MOVE_UNKNOWN;
        EXPECT_TRUE(kxCanMovePartType(&pi)) << "kind " << int{c.kind} << " with MUP";
    }
    gulKxFlags = saved;
}

int gExits = 0;
// Takes the place of the real exit, so a granted restart is counted and the test program lives on.
void CountExit(UINT) { ++gExits; }

// A machine without disks: the restart and the program path need none.
class RestartMachine : public testing::Test {
protected:
    // To be called before the functions under test: it writes the machine, points the system layer
    // at it and drops the state left from an earlier one.
    void Use(const std::string& system) {
        kxtest::writeMachine(tmp_.path(), {}, "", system);
        testsupport::use_machine(tmp_.path());
        win32::ResetForTests();
    }
    void SetUp() override {
        gExits = 0;
        oldHook_ = win32::SetExitHook(CountExit);
    }
    void TearDown() override {
        win32::SetExitHook(oldHook_);
        win32::ResetForTests();
    }
    // The simulated system leaves this file behind when it accepts a restart.
    bool RestartRecorded() const { return std::filesystem::exists(tmp_.path() / "state" / "restart"); }

    testsupport::TempDir tmp_;
    win32::ExitHook oldHook_ = nullptr;
};

TEST_F(RestartMachine, RebootAsksTheSystemAndEnds) {
    Use("version = 4.0.1381\nplatform = nt\nadmin = 1\n");
    EXPECT_EQ(kxReboot(nullptr), KX_OK);
    EXPECT_TRUE(RestartRecorded());
    EXPECT_EQ(gExits, 1);
}

TEST_F(RestartMachine, RefusedRestartIsReported) {
    // A user without the shutdown privilege: the system says no.
    Use("version = 4.0.1381\nplatform = nt\nadmin = 0\n");
    // The system's error code comes back added to the base for system errors, so the caller can
    // still tell the cause.
    EXPECT_EQ(kxReboot(nullptr), KX_OS_ERROR_BASE + ERROR_PRIVILEGE_NOT_HELD);
    EXPECT_FALSE(RestartRecorded());
    EXPECT_EQ(gExits, 0);
}

TEST_F(RestartMachine, LaunchPathIsTheProgramFolder) {
    Use("version = 4.0.1381\nplatform = nt\nprogram_dir = C:\\TOOLS\\PM\n");
    char buf[260];
    // The length counts the closing backslash but not the terminator.
    EXPECT_EQ(kxGetLaunchPath(buf, sizeof buf), std::strlen("C:\\TOOLS\\PM\\"));
    EXPECT_STREQ(buf, "C:\\TOOLS\\PM\\");
    // Cut to the buffer the path would name another folder.
    char small[8];
    // The folder alone is 12 characters, so the path cannot fit in 8 bytes; the result must be
    // empty, not a shortened path.
    EXPECT_EQ(kxGetLaunchPath(small, sizeof small), 0u);
    EXPECT_STREQ(small, "");
}

}  // namespace
