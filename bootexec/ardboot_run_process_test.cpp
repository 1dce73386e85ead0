// The boot-time program run as the Session Manager runs it, on an `ntsim`
// machine with scripted keys: what each start leaves in the batch file,
// boot.ini and BootExecute, checked with mtools and hivexget.
#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bootexec_fixture.h"
#include "engine/batch_executor.h"

namespace {

using namespace bootexectest;

const std::string kEntry = "autocheck ardboot /bat=C:\\T.KXB";

class ArdbootRun : public BootTest {
protected:
    void SetUp() override {
        BootTest::SetUp();
        // Slow enough that a key the script gives after the five seconds
        // comes after them.
        make("mixed", 10);
        c_ = at(image(0), 63);
        put("::/BOOT.INI", "[boot loader]\r\ntimeout=0\r\n");
        put("::/BOOT.KXB", "[boot loader]\r\ntimeout=30\r\n");
        putEntry();
    }
    void put(const std::string& path, const std::string& content) {
        std::filesystem::path host = dir_.path() / "put";
        testsupport::write_file(host, std::vector<std::uint8_t>(content.begin(), content.end()));
        ASSERT_EQ(testsupport::run({"mcopy", "-o", "-i", c_, host.string(), path}).status, 0);
    }
    // BootExecute with this program's entry first, as the hand-over leaves it.
    void putEntry() {
        std::vector<std::uint8_t> list;
        for (const std::string& s : {kEntry, std::string("autocheck autochk *")}) {
            for (char ch : s) {
                list.push_back(static_cast<std::uint8_t>(ch));
                list.push_back(0);
            }
            list.insert(list.end(), {0, 0});
        }
        list.insert(list.end(), {0, 0});
        ASSERT_EQ(nt::RtlWriteRegistryValue(nt::RTL_REGISTRY_CONTROL, u"Session Manager", u"BootExecute",
                                            nt::REG_MULTI_SZ, list.data(), static_cast<nt::ULONG>(list.size())),
                  nt::STATUS_SUCCESS);
        nt::testing::ResetForTests();
    }
    std::string file(const std::string& path) {
        auto r = testsupport::run({"mtype", "-i", c_, path});
        return r.status == 0 ? r.out : "(none)";
    }
    std::string bootExecute() {
        std::filesystem::path copy = dir_.path() / "hive";
        std::filesystem::remove(copy);
        EXPECT_EQ(testsupport::run({"mcopy", "-i", c_, "::/WINNT/SYSTEM32/CONFIG/system", copy.string()}).status, 0);
        return testsupport::run({"hivexget", copy.string(), "ControlSet001\\Control\\Session Manager", "BootExecute"})
            .out;
    }
    testsupport::RunResult ardboot(const std::vector<std::string>& args, const char* keys) {
        setenv("NTSIM_KEYS", keys, 1);
        std::vector<std::string> argv{ARDBOOT_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        return testsupport::run(argv);
    }
    static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    std::string c_;
};

const char* const kPreparing = "Ardentix is preparing to apply changes.  Press any key to abort.";
const char* const kCannotRead = "Ardentix is unable to read the batch file.";
const char* const kRestored = "[boot loader]\r\ntimeout=30\r\n";
const char* const kAsLeft = "[boot loader]\r\ntimeout=0\r\n";

TEST_F(ArdbootRun, AKeyInTheFiveSecondsAbortsWithBootIniRestored) {
    put("::/T.KXB", "NOT A BATCH LINE\r\n");
    auto r = ardboot({"/bat=C:\\T.KXB"}, "@1000 x");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, kPreparing)) << r.out;
    std::size_t dots = r.out.find("abort.\n");
    ASSERT_NE(dots, std::string::npos) << r.out;
    std::size_t count = r.out.find_first_not_of('.', dots + 7) - (dots + 7);
    EXPECT_GT(count, 0u) << r.out;
    EXPECT_LT(count, 20u) << r.out;
    EXPECT_FALSE(has(r.out, "Error")) << r.out;
    EXPECT_EQ(file("::/BOOT.INI"), kRestored);
    EXPECT_EQ(file("::/T.KXB"), "NOT A BATCH LINE\r\n");
    EXPECT_EQ(bootExecute(), "autocheck autochk *\n\n");
}

// The hand-over's second boot (the first ended in a restart, which leaves
// BootExecute as it was): the file is tagged, so nothing is shown or
// changed, and only now does the entry go.
TEST_F(ArdbootRun, ATaggedFileIsSkippedSilentlyAndTheEntryGoes) {
    for (const std::string& tagged : {std::string("BATCH_FILE_PROCESSED \r\nNOT A BATCH LINE\r\n"),
                                      std::string("BATCH_FILE_PROCESSED Error 5\r\nNOT A BATCH LINE\r\n")}) {
        putEntry();
        put("::/T.KXB", tagged);
        auto r = ardboot({"/bat=C:\\T.KXB"}, "@100 x");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_FALSE(has(r.out, kPreparing)) << r.out;
        EXPECT_FALSE(has(r.out, "Error")) << r.out;
        EXPECT_TRUE(has(r.out, "Boot-Time application for Windows NT complete.")) << r.out;
        EXPECT_EQ(file("::/T.KXB"), tagged);
        EXPECT_EQ(file("::/BOOT.INI"), kAsLeft);
        EXPECT_EQ(bootExecute(), "autocheck autochk *\n\n");
    }
}

TEST_F(ArdbootRun, AnUnreadableBatchFileIsReportedAndBootIniRestored) {
    // No file, and a first line ended by a line feed alone.
    for (const char* content : {static_cast<const char*>(nullptr), "BATCH_FILE_PROCESSED \nNOT\n"}) {
        putEntry();
        put("::/BOOT.INI", kAsLeft);
        if (content) put("::/T.KXB", content);
        auto r = ardboot({"/bat=C:\\T.KXB"}, "@100 x");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(has(r.out, kCannotRead)) << r.out;
        EXPECT_TRUE(has(r.out, "Press Any Key to Continue")) << r.out;
        EXPECT_FALSE(has(r.out, kPreparing)) << r.out;
        EXPECT_EQ(file("::/BOOT.INI"), kRestored);
        if (content) {
            EXPECT_EQ(file("::/T.KXB"), content);
        }
        EXPECT_EQ(bootExecute(), "autocheck autochk *\n\n");
    }
}

// An option the program does not know, or no batch file named: the usage at
// once, no five seconds and no key waited for; nothing runs and the machine
// boots as before the hand-over.
TEST_F(ArdbootRun, UnknownOptionsShowTheUsageAtOnceAndRunNothing) {
    struct Case {
        std::vector<std::string> args;
        const char* shown;
    };
    const Case cases[] = {
        {{"/bat=C:\\T.KXB", "/CBS"}, "an option it does not know (error 956)"},
        {{"/bat=C:\\T.KXB", "/NBSX"}, "an option it does not know (error 956)"},
        {{"/bat=C:\\T.KXB", "--frob"}, "an option it does not know (error 956)"},
        {{"bat=C:\\T.KXB"}, "no /BAT= batch file, or an argument without / or - (error 955)"},
        {{}, "(error 955)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        putEntry();
        put("::/BOOT.INI", kAsLeft);
        put("::/T.KXB", "NOT A BATCH LINE\r\n");
        // A key long after the test: nothing may wait for it.
        auto r = ardboot(c.args, "@86400000 x");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(has(r.out, c.shown)) << r.out;
        EXPECT_TRUE(has(r.out, "usage: ardboot /BAT=FILE")) << r.out;
        EXPECT_FALSE(has(r.out, kPreparing)) << r.out;
        EXPECT_FALSE(has(r.out, "Press Any Key")) << r.out;
        EXPECT_EQ(file("::/BOOT.INI"), kRestored);
        EXPECT_EQ(file("::/T.KXB"), "NOT A BATCH LINE\r\n");
        EXPECT_EQ(bootExecute(), "autocheck autochk *\n\n");
    }
}

// Asked what it takes, it says so and touches nothing of the machine.
TEST_F(ArdbootRun, AskedForHelpItChangesNothing) {
    put("::/T.KXB", "NOT A BATCH LINE\r\n");
    for (const char* help : {"--help", "/?", "-h"}) {
        SCOPED_TRACE(help);
        auto r = ardboot({"/bat=C:\\T.KXB", help}, "@86400000 x");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.rfind("usage: ardboot /BAT=FILE", 0), 0u) << r.out;
        EXPECT_FALSE(has(r.out, "complete.")) << r.out;
        EXPECT_EQ(file("::/BOOT.INI"), kAsLeft);
        EXPECT_EQ(file("::/T.KXB"), "NOT A BATCH LINE\r\n");
        EXPECT_EQ(bootExecute(), kEntry + "\nautocheck autochk *\n\n");
    }
}

TEST_F(ArdbootRun, OptionErrorsAfterTheEngineStartRestoreBootIni) {
    struct Case {
        std::vector<std::string> args;
        const char* shown;
    };
    const Case cases[] = {
        {{"/bat=C:\\" + std::string(300, 'T')}, "Error 984 while executing Batch."},
        {{"/bat=C:\\T.KXB", "/log=C:\\" + std::string(300, 'L')}, "Error 984 while executing Batch."},
        {{"/bat=C:\\T.KXB", "/log=Q:\\KX.LOG"}, "Error 957 while executing Batch."},
    };
    for (const Case& c : cases) {
        putEntry();
        put("::/BOOT.INI", kAsLeft);
        put("::/T.KXB", "NOT A BATCH LINE\r\n");
        auto r = ardboot(c.args, "@30000 x");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(has(r.out, kPreparing)) << r.out;
        EXPECT_TRUE(has(r.out, c.shown)) << c.shown << r.out;
        EXPECT_EQ(file("::/BOOT.INI"), kRestored) << c.shown;
        EXPECT_EQ(file("::/T.KXB"), "NOT A BATCH LINE\r\n") << c.shown;
        EXPECT_EQ(bootExecute(), "autocheck autochk *\n\n");
    }
}

TEST_F(ArdbootRun, ABatchFileTheReaderRefusesIsTaggedOnce) {
    put("::/T.KXB", "NOT A BATCH LINE\r\n");
    put("::/KX.LOG", "an old log");
    auto r = ardboot({"/bat=C:\\T.KXB", "/log=C:\\KX.LOG"}, "@30000 x");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "while executing Batch.")) << r.out;
    EXPECT_EQ(file("::/KX.LOG"), "");
    std::string batch = file("::/T.KXB");
    EXPECT_EQ(batch.rfind("BATCH_FILE_PROCESSED Error ", 0), 0u) << batch;
    EXPECT_TRUE(has(batch, " reading the batch file.\r\nNOT A BATCH LINE\r\n")) << batch;
    EXPECT_EQ(file("::/BOOT.INI"), kRestored);
    EXPECT_EQ(bootExecute(), "autocheck autochk *\n\n");

    // The next start finds it tagged and leaves it.
    put("::/BOOT.INI", kAsLeft);
    auto again = ardboot({"/bat=C:\\T.KXB"}, "@100 x");
    EXPECT_FALSE(has(again.out, kPreparing)) << again.out;
    EXPECT_EQ(file("::/T.KXB"), batch);
    EXPECT_EQ(file("::/BOOT.INI"), kAsLeft);
}

TEST_F(ArdbootRun, TooManyArgumentsRunNothing) {
    put("::/T.KXB", "NOT A BATCH LINE\r\n");
    std::vector<std::string> args{"/bat=C:\\T.KXB"};
    for (int i = 0; i < 9; ++i) args.push_back("/NBS");
    auto r = ardboot(args, "@100 x");
    EXPECT_TRUE(has(r.out, "Initializing the command line failed, too many arguments.\n")) << r.out;
    EXPECT_FALSE(has(r.out, kPreparing)) << r.out;
    // Nothing ran, so the entry stays for the next boot.
    EXPECT_EQ(bootExecute(), kEntry + "\nautocheck autochk *\n\n");
    EXPECT_EQ(file("::/BOOT.INI"), kAsLeft);
}

// BAT= names the file that is checked for the tag, read and tagged, also
// when its path holds a "-" (and the default batch file does not exist).
TEST_F(ArdbootRun, TheBatchOptionNamesTheOneFileCheckedReadAndTagged) {
    ASSERT_EQ(testsupport::run({"mmd", "-i", c_, "::/MY-DIR"}).status, 0);
    put("::/MY-DIR/T.KXB", "BATCH_FILE_PROCESSED \r\nNOT A BATCH LINE\r\n");
    auto quiet = ardboot({"/bat=C:\\MY-DIR\\T.KXB"}, "@100 x");
    EXPECT_FALSE(has(quiet.out, kCannotRead)) << quiet.out;
    EXPECT_FALSE(has(quiet.out, kPreparing)) << quiet.out;
    EXPECT_EQ(file("::/BOOT.INI"), kAsLeft);

    put("::/MY-DIR/T.KXB", "NOT A BATCH LINE\r\n");
    auto r = ardboot({"/bat=C:\\MY-DIR\\T.KXB"}, "@30000 x");
    EXPECT_TRUE(has(r.out, "About to execute") || has(r.out, "while executing Batch.")) << r.out;
    EXPECT_FALSE(has(r.out, "Error 602")) << r.out;
    std::string batch = file("::/MY-DIR/T.KXB");
    EXPECT_TRUE(has(batch, " reading the batch file.\r\nNOT A BATCH LINE\r\n")) << batch;
    EXPECT_EQ(file("::/MY"), "(none)");
}

// A key script that cannot be read stops the program before anything runs:
// the batch file, boot.ini and BootExecute stay as the hand-over left them.
TEST_F(ArdbootRun, AKeyScriptThatCannotBeReadRunsNothing) {
    put("::/BOOT.INI", kAsLeft);
    put("::/T.KXB", "NOT A BATCH LINE\r\n");
    auto r = ardboot({"/bat=C:\\T.KXB"}, "@1000 hello");
    EXPECT_TRUE(has(r.out, "keyboard script: unknown key 'hello'")) << r.out;
    EXPECT_TRUE(has(r.out, "Unable to open the keyboard")) << r.out;
    EXPECT_FALSE(has(r.out, kPreparing)) << r.out;
    EXPECT_EQ(file("::/T.KXB"), "NOT A BATCH LINE\r\n");
    EXPECT_EQ(file("::/BOOT.INI"), kAsLeft);
    EXPECT_EQ(bootExecute(), kEntry + "\nautocheck autochk *\n\n");
}

// No terminal and no key left in the script: "Press Any Key to Continue"
// ends after a minute of the machine's time, with a line saying why.
TEST_F(ArdbootRun, WithNobodyToTypeTheLastWaitEnds) {
    // The minute passes in well under a second. Faster, a loaded host can
    // let the whole minute go by inside the five-second abort window, and the
    // taken Enter then aborts the run instead of ending the last wait.
    std::ifstream in(folder_ / "machine.ini", std::ios::binary);
    std::string ini((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_NE(ini.find(" x10\n"), std::string::npos) << ini;
    ini.replace(ini.find(" x10\n"), 5, " x100\n");
    std::ofstream(folder_ / "machine.ini", std::ios::binary | std::ios::trunc) << ini;
    put("::/T.KXB", "NOT A BATCH LINE\r\n");
    std::vector<std::string> argv{"timeout", "120", ARDBOOT_BIN, "/bat=C:\\T.KXB"};
    setenv("NTSIM_KEYS", "", 1);
    auto r = testsupport::run(argv);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "while executing Batch.")) << r.out;
    std::size_t prompt = r.out.find("Press Any Key to Continue");
    ASSERT_NE(prompt, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("nobody can type", prompt), std::string::npos) << r.out;
    EXPECT_TRUE(has(r.out, "Boot-Time application for Windows NT complete.")) << r.out;
}

// Terminated while it waits for a key with the engine running, the program
// ends at once.
TEST_F(ArdbootRun, TerminatedWhileItWaitsItEnds) {
    put("::/T.KXB", "NOT A BATCH LINE\r\n");
    setenv("NTSIM_KEYS", "@86400000 x", 1);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        ::close(out[0]);
        ::execl(ARDBOOT_BIN, ARDBOOT_BIN, "/bat=C:\\T.KXB", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (has(text, "Press Any Key to Continue")) break;
    }
    ASSERT_TRUE(has(text, "Press Any Key to Continue")) << text;
    ::kill(pid, SIGTERM);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 500 && ended == 0; ++i) {
        ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == 0) ::usleep(20000);
    }
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "still running ten seconds after SIGTERM";
    }
    ::close(out[0]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

}  // namespace
