// `ntsim boot`: the BootExecute entries it runs, skips and refuses, the
// command line and environment a native program gets, and the end of a boot
// at a restart. A small script stands in for the boot-time program here; the
// hand-over tests run the real one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <vector>

#include "boot.h"
#include "diskfixture.h"
#include "hive/hive.h"
#include "machine/machine.h"
#include "machine/registry_files.h"
#include "testsupport.h"

// POSIX leaves this declaration to the program; the signal test hands it to posix_spawn so that
// ntsim inherits the test's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Gives each test its own machine in a temporary folder. A test writes the BootExecute list into
// the machine's hive, puts a shell script in place of ardboot, runs the real ntsim as a child
// process and judges the boot by its output and exit status.
class NtsimBoot : public testing::Test {
protected:
    void SetUp() override { m_ = testsupport::make_machine(tmp_.path() / "m", "fat"); }

    // Replaces the whole list. The value is written to ControlSet001 directly, while the boot goes
    // through CurrentControlSet, so the tests rely on that resolving to set 001. A failed ASSERT
    // leaves this helper alone; the calling test goes on.
    void SetBootExecute(const std::vector<std::u16string>& lines) {
        auto m = machine::Machine::load(m_);
        hive::Hive h;
        ASSERT_TRUE(machine::load_hive(*m, machine::HiveId::system, h).ok());
        ASSERT_TRUE(h.set_value(u"ControlSet001\\Control\\Session Manager", u"BootExecute", hive::reg_multi_sz,
                                hive::multi_sz_bytes(lines))
                        .ok());
        ASSERT_TRUE(machine::save_hive(*m, machine::HiveId::system, h).ok());
    }
    // A stand-in boot-time program: shows what it was given; "restart" in
    // its arguments makes it ask for a restart the way the driver records one.
    fs::path FakeArdboot(const std::string& script =
                             "echo \"args: $*\"\n"
                             "echo \"machine: $NTSIM_MACHINE\"\n"
                             "echo \"keys: ${NTSIM_KEYS-none}\"\n"
                             "case \"$*\" in *restart*) echo 'asked by the program' > \"$NTSIM_MACHINE/state/restart\";; esac\n"
                             "exit 3\n") {
        fs::path p = tmp_.path() / "ardboot";
        std::ofstream(p) << "#!/bin/sh\n" << script;
        ::chmod(p.c_str(), 0755);
        // The scripts write into this folder by shell redirection, which does not create a missing
        // one.
        fs::create_directories(m_ / "state");
        return p;
    }
    // Goes through env so that ARDBOOT_BIN is either set to the given path or removed with -u; a
    // value in the environment of the test run would otherwise choose the program. With no
    // arguments the command is env -u ARDBOOT_BIN, then ntsim, boot and the folder.
    testsupport::RunResult Boot(const std::vector<std::string>& extra = {}, const std::string& ardbootEnv = "") {
        std::vector<std::string> argv = {"env"};
        argv.push_back(ardbootEnv.empty() ? "-u" : "ARDBOOT_BIN=" + ardbootEnv);
        if (ardbootEnv.empty()) argv.push_back("ARDBOOT_BIN");
        argv.push_back(testsupport::ntsim_bin());
        argv.push_back("boot");
        argv.push_back(m_.string());
        argv.insert(argv.end(), extra.begin(), extra.end());
        return testsupport::run(argv);
    }

    // C: (the first partition of disk 0) in mtools' form.
    std::string CAt() const {
        auto mbr = testsupport::read_bytes(m_ / "disks" / "disk0.img", 0, 512);
        // The first partition entry begins at 0x1BE and holds its start sector at offset 8, low
        // byte first. The top byte is widened before the shift, as 24 bits up it could reach the
        // sign bit of an int.
        std::uint64_t start = mbr[0x1C6] | mbr[0x1C7] << 8 | mbr[0x1C8] << 16 | std::uint64_t{mbr[0x1C9]} << 24;
        // mtools takes the byte offset of a file system after "@@": a partition at sector 63 gives
        // 63 * 512 = 32256.
        return (m_ / "disks" / "disk0.img").string() + "@@" + std::to_string(start * 512);
    }

    testsupport::TempDir tmp_;
    fs::path m_;
};

TEST(BootEntry, SplitsTheSessionManagersLine) {
    struct Case {
        const char* line;
        // A null image stands for a line that must give no entry.
        const char* image;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"autocheck autochk *", "autochk", {"*"}},
        {"AUTOCHECK ardboot /bat=C:\\WINNT\\system32\\KX_AX20.KXB /log=C:\\x", "ardboot",
         {"/bat=C:\\WINNT\\system32\\KX_AX20.KXB", "/log=C:\\x"}},
        {"  ardboot   /bat=x  ", "ardboot", {"/bat=x"}},
        {"autocheck", nullptr, {}},
        {"   ", nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto e = ntsim::parse_boot_entry(c.line);
        if (!c.image) {
            EXPECT_FALSE(e.has_value());
            continue;
        }
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->image, c.image);
        EXPECT_EQ(e->args, c.args);
    }
}

// All three boots end with 0. The last list puts an unknown image before autochk, which shows that
// a skipped entry does not keep the following ones from their turn.
TEST_F(NtsimBoot, ChecksNothingSkipsWhatIsNotOursAndSaysWhenThereIsNothing) {
    struct Case {
        std::vector<std::u16string> lines;
        std::vector<const char*> says;
    };
    const Case cases[] = {
        {{u"autocheck autochk *"}, {"autocheck autochk *: no volume is checked here", "BootExecute done"}},
        {{}, {"BootExecute is empty", "BootExecute done"}},
        {{u"autocheck frob /x", u"autocheck autochk *"},
         {"autocheck frob /x: no program frob on this machine; skipped", "no volume is checked here",
          "BootExecute done"}},
    };
    for (const Case& c : cases) {
        SetBootExecute(c.lines);
        auto r = Boot();
        EXPECT_EQ(r.status, 0) << r.out;
        for (const char* s : c.says) EXPECT_TRUE(contains(r.out, s)) << s << "\n" << r.out;
    }
}

TEST_F(NtsimBoot, AMissingBootTimeProgramIsAClearError) {
    SetBootExecute({u"autocheck ardboot /bat=C:\\WINNT\\system32\\KX_AX20.KXB"});
    // The same missing path is named once by the option and once by the environment; the empty
    // vector stands for the second way.
    for (const std::vector<std::string>& how :
         {std::vector<std::string>{"--ardboot", (tmp_.path() / "nowhere").string()}, std::vector<std::string>{}}) {
        auto r = how.empty() ? Boot({}, (tmp_.path() / "nowhere").string()) : Boot(how);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(contains(r.out, "the boot-time program is not there (" + (tmp_.path() / "nowhere").string() + ")"))
            << r.out;
        // The missing program ends the boot at its entry, so the closing line must not appear.
        EXPECT_FALSE(contains(r.out, "BootExecute done")) << r.out;
    }
}

TEST_F(NtsimBoot, RunsOursWithItsLineMachineAndKeys) {
    fs::path fake = FakeArdboot();
    // The three blanks between the arguments are meant: the line is split at blanks, and the
    // script's "$*" joins the pieces again with one, as expected below.
    SetBootExecute({u"autocheck ardboot /bat=C:\\WINNT\\system32\\KX_AX20.KXB   /log=C:\\kx.log"});
    fs::path keys = tmp_.path() / "keys";
    std::ofstream(keys) << "@1000 esc";
    auto r = Boot({"--keys", keys.string()}, fake.string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "args: /bat=C:\\WINNT\\system32\\KX_AX20.KXB /log=C:\\kx.log\n")) << r.out;
    // The program must get the absolute folder whatever form ntsim was given, since it finds the
    // machine by this variable.
    EXPECT_TRUE(contains(r.out, "machine: " + fs::absolute(m_).string() + "\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "keys: @1000 esc\n")) << r.out;
    // What the program returns does not stop the boot.
    EXPECT_TRUE(contains(r.out, "ardboot ended with status 3")) << r.out;
    EXPECT_TRUE(contains(r.out, "BootExecute done")) << r.out;
    // Without a script the terminal's keyboard types: no script is passed on.
    r = Boot({"--ardboot", fake.string()});
    // The script's ${NTSIM_KEYS-none} gives "none" only for a variable that is not set, so an
    // empty NTSIM_KEYS would fail here.
    EXPECT_TRUE(contains(r.out, "keys: none\n")) << r.out;
    // A key script that is not there is refused before anything runs.
    r = Boot({"--keys", (tmp_.path() / "nokeys").string()}, fake.string());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_FALSE(contains(r.out, "args:")) << r.out;
}

// The script was read to its end before the boot, however long: /dev/zero
// kept ntsim reading until memory ran out.
TEST_F(NtsimBoot, AKeyScriptTooLongToTypeIsRefusedBeforeAnythingRuns) {
    fs::path fake = FakeArdboot();
    SetBootExecute({u"autocheck ardboot /bat=C:\\KX_AX20.KXB"});
    fs::path longer = tmp_.path() / "long keys";
    // 65536 blanks and "esc" make 65539 bytes, three over the limit. The key lies behind the
    // limit, so a reader that merely cut the text there would drop it without a word.
    std::ofstream(longer, std::ios::binary) << std::string(64 * 1024, ' ') << "esc";
    // /dev/zero has no end, so the limit has to hold while reading, not after it.
    for (const fs::path& keys : {longer, fs::path("/dev/zero")}) {
        SCOPED_TRACE(keys.string());
        auto r = Boot({"--keys", keys.string()}, fake.string());
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(contains(r.out, "ntsim: the key script " + keys.string() + " is longer than 64 KiB")) << r.out;
        EXPECT_FALSE(contains(r.out, "args:")) << r.out;
    }
}

TEST_F(NtsimBoot, ARestartEndsTheBootAndTheNextBootIsTheNextStart) {
    fs::path fake = FakeArdboot();
    // "restart" is just a word the script looks for in its arguments. The second entry names an
    // unknown program, which would leave a "skipped" line with its name if the boot went on.
    SetBootExecute({u"autocheck ardboot restart", u"autocheck later"});
    auto r = Boot({}, fake.string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "ardboot restarts the machine (asked by the program)")) << r.out;
    EXPECT_FALSE(contains(r.out, "later")) << "nothing runs after the restart\n" << r.out;
    EXPECT_FALSE(contains(r.out, "BootExecute done")) << r.out;
    // The record must outlive this boot, because the next one learns from it that it is a restart.
    EXPECT_TRUE(fs::exists(m_ / "state" / "restart"));

    // The new list runs no program, so no fresh request can be made and the record must be gone
    // after this boot.
    SetBootExecute({u"autocheck autochk *"});
    r = Boot({}, fake.string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "restarting (asked by the program)")) << r.out;
    EXPECT_TRUE(contains(r.out, "BootExecute done")) << r.out;
    EXPECT_FALSE(fs::exists(m_ / "state" / "restart"));
}

// Ctrl-C or a kill of `ntsim boot` while a program of the boot runs: the
// signal is passed on, the program ends and is waited for (nothing is left
// running), and ntsim ends as the signal ends a program.
TEST_F(NtsimBoot, ASignalIsPassedOnAndTheProgramWaitedFor) {
    // The two traps say different words and exit with 7 and 8, so the output shows which signal
    // arrived. The pid is written after the traps are set, so its file also tells the test that
    // the script is ready. The shell runs a trap once the current sleep ends, hence the short one.
    fs::path fake = FakeArdboot("trap 'echo got TERM; exit 7' TERM\n"
                                "trap 'echo got INT; exit 8' INT\n"
                                "echo $$ > \"$NTSIM_MACHINE/state/pid\"\n"
                                "while :; do sleep 0.05; done\n");
    SetBootExecute({u"autocheck ardboot /bat=x", u"autocheck later"});
    struct Case {
        int sig;
        const char* said;
        int status;
    };
    for (const Case& c : {Case{SIGTERM, "got TERM", 7}, Case{SIGINT, "got INT", 8}}) {
        SCOPED_TRACE(c.sig);
        // The file of the round before would end the wait below before this round's script has set
        // its traps.
        fs::remove(m_ / "state" / "pid");
        const fs::path log = tmp_.path() / "boot.log";
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        // O_TRUNC empties the log for each round, so the words of the first signal cannot pass for
        // the second's.
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
        // With /dev/null as its input, ntsim finds no terminal and leaves the modes of the
        // tester's own alone.
        posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        std::vector<std::string> args = {testsupport::ntsim_bin(), "boot", m_.string(), "--ardboot", fake.string()};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t ntsim = 0;
        // Spawned directly because the test needs the pid of ntsim itself while it runs, to send
        // it the signal.
        ASSERT_EQ(::posix_spawn(&ntsim, argv[0], &files, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&files);
        // Waits up to 1000 times 10 ms, about 10 seconds, for the script to be ready.
        for (int i = 0; i < 1000 && !fs::exists(m_ / "state" / "pid"); ++i) ::usleep(10000);
        ASSERT_TRUE(fs::exists(m_ / "state" / "pid"));
        ::usleep(50000);
        ::kill(ntsim, c.sig);
        int status = 0;
        ASSERT_EQ(::waitpid(ntsim, &status, 0), ntsim);
        // ntsim puts the default action back and raises the signal again, so its parent must see a
        // death by signal and not an exit with 128 + sig.
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), c.sig);
        std::ifstream in(log);
        const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(contains(out, c.said)) << out;
        EXPECT_TRUE(contains(out, "ntsim: the boot was stopped by signal " + std::to_string(c.sig) +
                                      "; ardboot ended with status " + std::to_string(c.status)))
            << out;
        EXPECT_FALSE(contains(out, "later")) << out;
        std::ifstream pidFile(m_ / "state" / "pid");
        pid_t program = 0;
        pidFile >> program;
        ASSERT_GT(program, 0);
        // Signal 0 sends nothing and just asks whether the process exists. A program that ended
        // and was waited for is gone, so success here means one was left behind; it is then
        // killed, as its loop has no end.
        if (::kill(program, 0) == 0) {
            ADD_FAILURE() << "the program still runs";
            ::kill(program, SIGKILL);
        }
    }
}

// A SYSTEM hive that cannot be read stops the boot, and `show` says so too:
// both name the file and why.
TEST_F(NtsimBoot, ASystemHiveThatCannotBeReadIsNamedWithTheReason) {
    // The script is there just to show that it does not run: its "args:" line must be missing from
    // each output.
    fs::path fake = FakeArdboot();
    const fs::path pristine = tmp_.path() / "pristine";
    // Each case damages a new copy of this folder, so the damage of one does not carry over to the
    // next.
    fs::copy(m_, pristine, fs::copy_options::recursive);
    const std::string hive = "::/WINNT/SYSTEM32/CONFIG/system";
    // Overwrites the hive inside the FAT volume with the given bytes: they go to a local file
    // first, and mcopy -o replaces the old one without asking.
    auto put = [&](const std::vector<std::uint8_t>& bytes) {
        fs::path local = tmp_.path() / "hive.tmp";
        testsupport::write_file(local, bytes);
        auto r = testsupport::run({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-o", "-i", CAt(), local.string(), hive});
        ASSERT_EQ(r.status, 0) << r.out;
    };
    struct Case {
        const char* name;
        std::function<void()> damage;
        // The reason is expected word for word from both boot and show, each behind its own
        // opening words.
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"missing",
         [&] {
             auto r = testsupport::run({"env", "MTOOLS_SKIP_CHECK=1", "mdel", "-i", CAt(), hive});
             ASSERT_EQ(r.status, 0) << r.out;
         },
         "'C:\\WINNT\\SYSTEM32\\CONFIG\\system' does not exist"},
        {"cut short", [&] { put(std::vector<std::uint8_t>(3000, 0)); },
         "C:\\WINNT\\SYSTEM32\\CONFIG\\system: file shorter than the 4096-byte base block"},
        {"not a hive", [&] { put(std::vector<std::uint8_t>(8192, 'x')); },
         "C:\\WINNT\\SYSTEM32\\CONFIG\\system: no \"regf\" signature"},
        {"the Windows volume unreadable",
         [&] { testsupport::write_bytes(m_ / "disks" / "disk0.img", 63 * 512, std::vector<std::uint8_t>(512, 0)); },
         "C:\\WINNT\\SYSTEM32\\CONFIG\\system: C: holds no FAT12 or FAT16 file system"},
        {"the Windows directory on a drive that is not there",
         [&] {
             std::ifstream in(m_ / "machine.ini");
             std::string ini((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
             // Both strings are 16 characters long, so just the drive letter changes and the rest
             // of the path stays.
             ini.replace(ini.find("windows_dir = C:"), 16, "windows_dir = Q:");
             std::ofstream(m_ / "machine.ini", std::ios::trunc) << ini;
         },
         "Q:\\WINNT\\SYSTEM32\\CONFIG\\system: no volume has the letter Q: (machine.ini puts the Windows "
         "directory on Q:\\WINNT)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_);
        fs::copy(pristine, m_, fs::copy_options::recursive);
        c.damage();
        auto r = Boot({}, fake.string());
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(contains(r.out, std::string("the SYSTEM hive of the machine cannot be read: ") + c.reason)) << r.out;
        EXPECT_FALSE(contains(r.out, "args:")) << r.out;
        r = testsupport::run({testsupport::ntsim_bin(), "show", m_.string()});
        // The same damage that ends a boot with 1 is no more than a line in what show prints, so
        // show ends with 0.
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(contains(r.out, std::string("BootExecute: the SYSTEM hive cannot be read: ") + c.reason)) << r.out;
    }
}

// Disks the system would trip over are named before anything runs.
TEST_F(NtsimBoot, WarnsOfPartitionsPastTheEndOfTheDisk) {
    fs::path fake = FakeArdboot();
    SetBootExecute({u"autocheck ardboot /bat=x"});
    // Cuts the image to 64260 sectors. The logical drive from 32193 to 112455 then runs past the
    // end, while C:, which starts at 63, can still be read, so the boot goes on after the warning.
    fs::resize_file(m_ / "disks" / "disk0.img", 64260 * 512);
    auto r = Boot({}, fake.string());
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string warning = "ntsim: warning: disk0: the logical drive at 32193 ends at sector 112455, past the end of "
                                "the disk (64260 sectors)\n";
    ASSERT_TRUE(contains(r.out, warning)) << r.out;
    // Positions in one combined output can be compared because ntsim flushes both its streams
    // before it starts a program.
    EXPECT_LT(r.out.find(warning), r.out.find("args:")) << r.out;
}

// C: left with the marker type by a change cut short: nothing on it can be
// read, and the boot says which partition and what its FAT holds.
TEST_F(NtsimBoot, AWindowsPartitionLeftHiddenIsNamedInOneLine) {
    fs::path fake = FakeArdboot();
    // Byte 4 of the first partition entry is its type. Nothing else on the disk changes, so the
    // FAT still begins with F8 FF FF FF, as the message must show.
    testsupport::write_bytes(m_ / "disks" / "disk0.img", 0x1BE + 4, {0x3C});
    auto r = Boot({}, fake.string());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "ntsim: the machine cannot start: the partition at sector 63 of disk 0 carries the "
                                "marker type 0x3C of an interrupted change (first FAT bytes F8 FF FF FF); the "
                                "engine's recovery gives it back (ardboot run on this machine)\n"))
        << r.out;
    EXPECT_FALSE(contains(r.out, "args:")) << r.out;
}

// A program the power cut killed: the boot says so and ends.
TEST_F(NtsimBoot, APowerCutEndsTheBootWithWhereItCame) {
    // Kills itself after leaving its report, because the boot asks for a power-cut report only
    // when a program was ended by a signal; with a normal exit the file would go unnoticed.
    fs::path p = tmp_.path() / "ardboot";
    std::ofstream(p) << "#!/bin/sh\n"
                        "echo 'power cut at write 7 disk0 63 1' > \"$NTSIM_MACHINE/state/power-off\"\n"
                        "kill -9 $$\n";
    ::chmod(p.c_str(), 0755);
    fs::create_directories(m_ / "state");
    SetBootExecute({u"autocheck ardboot"});
    auto r = Boot({}, p.string());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "ntsim: the power went off (power cut at write 7 disk0 63 1); the next `ntsim boot` is "
                                "the next start\n"))
        << r.out;
}

}  // namespace
