// The debug file on a lettered FAT volume of the machine, read back with
// mtools: every line feed gets its carriage return.
#include <cstdlib>

#include "core/kxdebug.h"
#include "diskfixture.h"
#include "kxtest_engine.h"

namespace kxtest {
namespace {

// Gives each test a disk 0 with one active FAT12 partition and an engine opened on it, so a C:
// path lands in a file system that mtools can read back from the image.
class DebugFile : public EngineTest {
protected:
    Image sys = image(0, 32);

    void SetUp() override {
        EngineTest::SetUp();
        sys.table(0, {{0x06, S, 4 * C - S, 0x80}});
        // The offset and hidden-sector count are in sectors, but the final size is in 1 KiB
        // blocks, hence the division by two.
        testsupport::RunResult r = testsupport::run({testsupport::sbin("mkfs.fat"), "--offset", std::to_string(S),
                                                     "-h", std::to_string(S), "-g", "16/63", "-F", "12", "-n",
                                                     "SYSTEM", sys.path().string(), std::to_string((4 * C - S) / 2)});
        ASSERT_EQ(r.status, 0) << r.out;
        ASSERT_EQ(open({fixed(0, sys)}), KX_OK);
    }

    void TearDown() override {
        // Closes the debug file while the engine is still up, also when a test stops early. After
        // a test's own call it finds a null handle and name.
        kxDisableDebugMessages();
        EngineTest::TearDown();
    }

    std::string Mtype(const std::string& name) {
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
        // mtools takes the partition's place after "@@" in bytes, so the start sector S is
        // multiplied by 512.
        testsupport::RunResult r = testsupport::run(
            {"mtype", "-i", sys.path().string() + "@@" + std::to_string(u64{S} * 512), "::" + name});
        EXPECT_EQ(r.status, 0) << r.out;
        return r.out;
    }
};

TEST_F(DebugFile, LinesGoToTheFileWithCarriageReturns) {
    kxEnableDebugMessages("/DBG=C:\\KXDBG.TXT");
    ASSERT_NE(gDebugFileHandle, nullptr);
    ASSERT_STREQ(gDebugFileName, "C:\\KXDBG.TXT");
    testing::internal::CaptureStderr();
    dprintf("\nfirst line");
    // The first line feed already follows a carriage return and stays as it is; the three bare
    // ones each gain one.
    dprintf("\r\nsecond\n\nthird %d\n", 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "standard error is quiet while a file takes the lines";
    kxDisableDebugMessages();
    EXPECT_EQ(gDebugFileHandle, nullptr);
    EXPECT_EQ(gDebugFileName, nullptr);
    std::string text = Mtype("KXDBG.TXT");
    EXPECT_NE(text.find("\r\nfirst line\r\nsecond\r\n\r\nthird 3\r\n"), std::string::npos) << text;
}

TEST_F(DebugFile, AFullBufferOfLineFeedsIsWrittenWhole) {
    kxEnableDebugMessages("/DBG=C:\\LF.TXT");
    ASSERT_NE(gDebugFileHandle, nullptr);
    // 2047 characters are the most dprintf's buffer holds. Doubled, they need three pieces of
    // 1023, 1023 and 1 line feeds.
    std::string lfs(2047, '\n');
    EXPECT_EQ(dprintf("%s", lfs.c_str()), 2047);
    kxDisableDebugMessages();
    std::string text = Mtype("LF.TXT");
    std::string expected;
    for (int i = 0; i < 2047; ++i) expected += "\r\n";
    EXPECT_NE(text.find(expected), std::string::npos) << text.size();
}

TEST_F(DebugFile, AFileThatCannotBeOpenedIsDropped) {
    kxEnableDebugMessages("-dbg=Q:\\NOWHERE.TXT");
    EXPECT_EQ(gDebugFileHandle, nullptr);
    EXPECT_EQ(gDebugFileName, nullptr);
    // Only the file is dropped; the flag stays, so lines go to standard error instead.
    EXPECT_TRUE(gulKxFlags & KXF_DEBUG_STDERR);
    EXPECT_NE(std::string(win32::OutputDebugStringCapture(false))
                  .find("\nkxEnableDebugMessages: Error open file Q:\\NOWHERE.TXT"),
              std::string::npos);
}

}  // namespace
}  // namespace kxtest
