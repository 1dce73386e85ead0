/*
 * Checks the simulated power cut from outside the program it stops. Since a cut ends the process
 * with SIGKILL, the writing is done in a forked child, and the parent then inspects the wait
 * status, the disk image and the files under the state folder. Further tests cover changes to
 * files on a volume, the flush counter and the parsing of the [power] section.
 */
#include "machine/disk.h"
#include "machine/error.h"
#include "machine/machine.h"
#include "machine/power.h"
#include "test_machines.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::vector<std::uint8_t> pattern(std::size_t sectors, std::uint8_t seed) {
    std::vector<std::uint8_t> v(sectors * 512);
    // The i / 512 term is what makes sectors differ: 7 * 512 is a multiple of 256, so without it
    // every sector would hold the same bytes. The sum wraps at 256.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 512);
    return v;
}

// Write k (from 1) puts four sectors of seed k at sector 4k; "F" flushes.
const char* const kSteps = "1 2 F 3 4 5";

class PowerCut : public testing::Test {
protected:
    // Fills all 64 sectors with seed 0. Sector 4k + j then starts with 4k + j, whereas write k
    // puts k + j there, so old and new content differ for the five writes used. Tests also call
    // this again to restore the image.
    void SetUp() override {
        img_ = dir_.path() / "disks/disk0.img";
        testsupport::make_image(img_, 64 * 512);
        testsupport::write_bytes(img_, 0, pattern(64, 0));
    }

    // The steps run in a child, as the program on the machine; its wait status.
    int Run(const std::string& power) {
        testmachines::write_ini(dir_.path(), "[disk0]\npath = disks/disk0.img\n[power]\n" + power);
        pid_t pid = fork();
        // The machine is loaded in the child, so the kill takes the child and not the test runner.
        if (pid == 0) {
            auto m = machine::Machine::load(dir_.path());
            machine::Disk& d = *m->disk(0);
            std::istringstream steps(kSteps);
            for (std::string s; steps >> s;) {
                if (s == "F") {
                    d.flush();
                    continue;
                }
                int k = std::stoi(s);
                std::uint32_t done = 0;
                // The result is ignored, because the parent judges each write by what the image
                // holds.
                d.write(4u * k, 4, pattern(4, static_cast<std::uint8_t>(k)).data(), done);
            }
            // Leaves at once; returning would let the child carry on with the parent's tests.
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }
    // Sectors of write k as they are now: 4 new, 4 old, or how many new from the front.
    int Landed(int k) const {
        // Counts whole new sectors and stops at the first one that differs, so a torn write of
        // three gives 3.
        auto now = testsupport::read_bytes(img_, 4u * 512 * k, 4 * 512);
        auto put = pattern(4, static_cast<std::uint8_t>(k));
        int n = 0;
        while (n < 4 && std::equal(now.begin() + n * 512, now.begin() + (n + 1) * 512, put.begin() + n * 512)) ++n;
        return n;
    }
    std::string State(const char* name) const {
        // A file that does not exist reads as an empty string.
        std::ifstream in(dir_.path() / "state" / name);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    testsupport::TempDir dir_;
    std::filesystem::path img_;
};

TEST_F(PowerCut, WithoutACutEveryWriteIsCountedAndListed) {
    int status = Run("log = 1\n");
    ASSERT_TRUE(WIFEXITED(status));
    for (int k = 1; k <= 5; ++k) EXPECT_EQ(Landed(k), 4) << k;
    // Five writes and one flush leave the counter at 5, as flushes appear in the log without a
    // number.
    EXPECT_EQ(State("power"), "5\n");
    EXPECT_EQ(State("power.log"),
              "1 disk0 4 4\n2 disk0 8 4\nflush disk0\n3 disk0 12 4\n4 disk0 16 4\n5 disk0 20 4\n");
    EXPECT_FALSE(machine::power_cut_report(dir_.path()));
}

TEST_F(PowerCut, StopsTheProgramAtTheChosenWrite) {
    struct Case {
        const char* power;
        int landed[5];  // sectors of writes 1 to 5 on the disk afterwards
        const char* report;
    } cases[] = {
        {"cut = 3\n", {4, 4, 0, 0, 0}, "power cut at write 3 disk0 12 4"},
        {"cut = 3\ntorn = 3\n", {4, 4, 3, 0, 0}, "power cut at write 3 disk0 12 4 torn after 3"},
        {"cut = 1\ntorn = 9\n", {3, 0, 0, 0, 0}, "power cut at write 1 disk0 4 4 torn after 3"},
        {"cut = 2\n", {4, 0, 0, 0, 0}, "power cut at write 2 disk0 8 4"},
        // The cut write made it; what the cache held since the flush did not.
        {"cut = 5\ncache = reorder\n", {4, 4, 0, 0, 4}, "power cut at write 5 disk0 20 4 (unflushed writes lost)"},
        {"cut = 3\ncache = reorder\n", {4, 4, 4, 0, 0}, "power cut at write 3 disk0 12 4 (unflushed writes lost)"},
    };
    // With cut = 5 and reorder, writes 1 and 2 were flushed and stay, 3 and 4 are rolled back, and
    // 5 lands whole. With cut = 3 nothing is waiting since the flush, so nothing is rolled back.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.power);
        // Each case needs the old image and a fresh counter. Without the reset, the case after a
        // cut at 3 would begin at write 4 and never reach its own cut.
        SetUp();
        machine::clear_power_state(dir_.path());
        int status = Run(c.power);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        for (int k = 1; k <= 5; ++k) EXPECT_EQ(Landed(k), c.landed[k - 1]) << k;
        EXPECT_EQ(machine::power_cut_report(dir_.path()).value_or(""), c.report);
    }
}

TEST_F(PowerCut, AChangeOfAVolumeFileIsOneWriteDoneWholeOrNotAtAll) {
    testmachines::file_machine(dir_.path());
    testmachines::write_ini(dir_.path(), testmachines::file_machine_ini() + "[power]\ncut = 2\nlog = 1\n");
    // Set before the fork, so it holds for the child and for the later load in the parent. It
    // tells mtools to skip its checks of the disk geometry.
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    const std::filesystem::path scratch = dir_.path() / "host-tmp";
    std::filesystem::create_directory(scratch);
    pid_t pid = fork();
    if (pid == 0) {
        // Set in the child alone, so its temporary files land in a folder the parent can check for
        // leftovers.
        setenv("TMPDIR", scratch.c_str(), 1);
        auto m = machine::Machine::load(dir_.path());
        m->files().write_file("C:\\FIRST.TXT", {'a'});
        m->files().write_file("C:\\SECOND.TXT", {'b'});
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    // The cut file's staging copy goes with the program.
    EXPECT_TRUE(std::filesystem::is_empty(scratch));
    // Each change reaches the image's host disk before the program goes on.
    EXPECT_EQ(State("power.log"), "1 file write C:\\FIRST.TXT\nflush disk0\n2 file write C:\\SECOND.TXT\n");
    // Drops the [power] section, so looking at the result is neither counted nor cut.
    testmachines::write_ini(dir_.path(), testmachines::file_machine_ini());
    auto m = machine::Machine::load(dir_.path());
    // Both start as the opposite of the expected answer, so the test passes only if exists() sets
    // them.
    bool first = false, second = true;
    ASSERT_TRUE(m->files().exists("C:\\FIRST.TXT", first).ok());
    ASSERT_TRUE(m->files().exists("C:\\SECOND.TXT", second).ok());
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
}

TEST_F(PowerCut, AFlushReachesTheImageAndIsCountedPerDisk) {
    testmachines::write_ini(dir_.path(), "[disk0]\npath = disks/disk0.img\n");
    auto m = machine::Machine::load(dir_.path());
    machine::Disk& d = *m->disk(0);
    // No [power] section is configured here, so flushes are counted on the disk without it.
    EXPECT_EQ(d.flushes(), 0u);
    EXPECT_EQ(d.flush(), machine::code::ok);
    EXPECT_EQ(d.flush(), machine::code::ok);
    EXPECT_EQ(d.flushes(), 2u);
}

TEST(PowerConfig, TheSectionIsCheckedLikeEveryOther) {
    struct Case {
        const char* text;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"[power]\ncut = 7\ntorn = 2\ncache = reorder\nlog = 1\nfiles = sectors\n", nullptr},
        {"[power]\ncut = 0\n", "cut counts writes from 1"},
        {"[power]\nfiles = some\n", "bad files 'some'"},
        {"[power]\ncache = lazy\n", "bad cache 'lazy'"},
        {"[power]\nvolts = 230\n", "unknown key 'volts' in [power]"},
    };
    // The first row must parse and deliver its values; the others must throw with the given text.
    // A bad row that parses fails on the check that error is null.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            machine::MachineConfig m = machine::parse_machine_ini(c.text, "m.ini", "/m");
            EXPECT_EQ(c.error, nullptr);
            EXPECT_TRUE(m.power.armed);
            EXPECT_EQ(m.power.cut, 7u);
            EXPECT_EQ(m.power.torn, 2u);
            EXPECT_TRUE(m.power.reorder && m.power.log && m.power.file_sectors);
        } catch (const machine::MachineError& e) {
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
    // Without the section the line stays unarmed, and writes pass without being counted.
    EXPECT_FALSE(machine::parse_machine_ini("[system]\n", "m.ini", "/m").power.armed);
}

}  // namespace
