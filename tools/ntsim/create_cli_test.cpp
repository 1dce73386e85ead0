// The command line of ntsim and what `create` refuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>

#include "test_images.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::run;

// 16065, used below as a count of sectors: 2 * C is sector 32130.
constexpr std::uint32_t C = 255 * 63;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Everything under a folder, byte for byte, with modification times.
std::map<std::string, std::pair<std::vector<std::uint8_t>, fs::file_time_type>> snapshot(const fs::path& dir) {
    std::map<std::string, std::pair<std::vector<std::uint8_t>, fs::file_time_type>> all;
    // Keys are paths relative to dir, so comparing two snapshots shows added and missing files as
    // well as changed ones.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            all[fs::relative(e.path(), dir).string()] = {ntsim_test::read_whole(e.path()), e.last_write_time()};
    return all;
}

TEST(NtsimCommandLine, AnswersEachCommand) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    // Status 2 marks a command line that is not understood; the create tests below expect 1 when
    // the command is understood but refused or failing.
    const Case cases[] = {
        {{"--help"}, 0, "ntsim create FOLDER [--layout NAME]"},
        {{"--help"}, 0, "mixed: "},
        {{}, 2, "usage:"},
        {{"frobnicate"}, 2, "unknown command frobnicate"},
        {{"create"}, 2, "create needs a folder"},
        {{"create", "a", "b"}, 2, "create takes one folder"},
        {{"create", "a", "--layout"}, 2, "--layout needs a name"},
        {{"create", "a", "--size", "3"}, 2, "unknown option --size"},
        {{"boot", "a", "b"}, 2, "boot takes one folder"},
        {{"boot", "a", "--keys"}, 2, "--keys needs a value"},
        {{"boot", "a", "--speed"}, 2, "unknown option --speed"},
        {{"show", "a", "b"}, 2, "show takes at most one folder"},
    };
    testsupport::TempDir tmp;
    for (const auto& c : cases) {
        std::vector<std::string> argv = {testsupport::ntsim_bin()};
        // "a" and "b" stand for paths inside tmp, so a folder made by mistake would land where the
        // final check sees it. Other words are passed on unchanged.
        for (const auto& a : c.args) argv.push_back(a == "a" || a == "b" ? (tmp.path() / a).string() : a);
        // argv[0] is the program itself, so a size of 1 is the case without arguments.
        SCOPED_TRACE(argv.size() > 1 ? argv[1] : "(none)");
        auto r = run(argv);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_TRUE(contains(r.out, c.says)) << r.out;
    }
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "a refused command makes nothing";
}

TEST(NtsimCreate, DefaultLayoutIsDemoAndLayoutEqualsFormWorks) {
    testsupport::TempDir tmp;
    auto r = run({testsupport::ntsim_bin(), "create", (tmp.path() / "d").string()});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "layout demo, 2 disks")) << r.out;
    // The name is joined to the option as one argument here; the other tests pass it as a separate
    // one.
    r = run({testsupport::ntsim_bin(), "create", (tmp.path() / "e").string(), "--layout=empty"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "layout empty, 1 disk")) << r.out;
}

TEST(NtsimCreate, SecondCreateIsRefusedAndChangesNothing) {
    testsupport::TempDir tmp;
    const fs::path m = testsupport::make_machine(tmp.path() / "m", "fat");
    const auto before = snapshot(m);
    // The machine's own layout and a different one are both tried, as the refusal depends on what
    // the folder holds and not on the layout asked for.
    for (const char* layout : {"fat", "mixed"}) {
        auto r = run({testsupport::ntsim_bin(), "create", m.string(), "--layout", layout});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(contains(r.out, "already holds a machine (machine.ini); nothing was changed")) << r.out;
    }
    // Modification times are part of the comparison, so even rewriting a file with the same bytes
    // would fail here.
    EXPECT_EQ(snapshot(m), before);
}

TEST(NtsimCreate, FolderWithDisksButNoMachineIniIsRefused) {
    testsupport::TempDir tmp;
    fs::create_directories(tmp.path() / "disks");
    // A file of the user's own: it must outlive the refusal, though Undo would remove the whole
    // disks folder once a run had started.
    testsupport::write_file(tmp.path() / "disks" / "mine.img", {1, 2, 3});
    auto r = run({testsupport::ntsim_bin(), "create", tmp.path().string(), "--layout", "fat"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "already has a disks folder")) << r.out;
    EXPECT_EQ(testsupport::read_file(tmp.path() / "disks" / "mine.img"), (std::vector<std::uint8_t>{1, 2, 3}));
    // Confirms that the disks check was the one that refused, and that no step wrote anything.
    EXPECT_FALSE(fs::exists(tmp.path() / "machine.ini"));
}

TEST(NtsimCreate, UnknownLayoutIsRefusedWithTheKnownOnes) {
    testsupport::TempDir tmp;
    auto r = run({testsupport::ntsim_bin(), "create", (tmp.path() / "m").string(), "--layout", "huge"});
    EXPECT_EQ(r.status, 1) << r.out;
    // Pins the names and their order, so adding or moving a layout means changing this text too.
    EXPECT_TRUE(contains(r.out, "unknown layout \"huge\"; known layouts: empty, fat, mixed, linux, handover, crash, demo")) << r.out;
    // The layout is looked up before the folder is created, so not even an empty folder may
    // appear.
    EXPECT_FALSE(fs::exists(tmp.path() / "m"));
}

TEST(NtsimCreate, ExistingEmptyFolderBecomesTheMachine) {
    testsupport::TempDir tmp;
    // The temporary folder itself is the target. It exists already, so create must accept it and
    // add its files there.
    testsupport::make_machine(tmp.path(), "empty");
    EXPECT_TRUE(fs::exists(tmp.path() / "machine.ini"));
    // 8 * 16065 * 512 = 65802240 bytes. This is the length of the file, not the space it takes,
    // which is less while the image is sparse.
    EXPECT_EQ(fs::file_size(tmp.path() / "disks" / "disk0.img"), std::uint64_t{8} * C * 512);
}

TEST(NtsimShow, DescribesAMadeMachine) {
    testsupport::TempDir tmp;
    const fs::path m = testsupport::make_machine(tmp.path() / "m", "fat");
    auto r = run({testsupport::ntsim_bin(), "show", m.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "disks/disk0.img")) << r.out;
    // The newline at the end makes the entry match up to the end of its line.
    EXPECT_TRUE(contains(r.out, "BootExecute:\n  autocheck autochk *\n")) << r.out;
}

// A tool that fails: its error reaches the user and nothing half-made stays behind.
class FailingTool : public ::testing::Test {
protected:
    // Puts a fake mkfs.fat ahead of the real one. The program under test inherits PATH and finds
    // the script first, while other tools are still found through the old entries.
    void SetUp() override {
        const fs::path bin = tmp.path() / "bin";
        fs::create_directories(bin);
        const fs::path fake = bin / "mkfs.fat";
        // The unnamed stream closes at the end of this statement, so the script is complete on
        // disk before anything runs it.
        std::ofstream(fake) << "#!/bin/sh\necho 'mkfs.fat: simulated failure' >&2\nexit 1\n";
        // Without the execute bit the search through PATH would pass over the script.
        fs::permissions(fake, fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        // getenv gives null when PATH is unset, and a std::string must not be built from null.
        old_path = path ? path : "";
        setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    }
    // The environment belongs to the whole test process; without this, later tests would still
    // look in the fake's folder first.
    void TearDown() override { setenv("PATH", old_path.c_str(), 1); }

    testsupport::TempDir tmp;
    std::string old_path;
};

TEST_F(FailingTool, NewFolderIsRemoved) {
    // Not created here, so Undo treats the folder as new and has to remove it whole.
    const fs::path m = tmp.path() / "m";
    auto r = run({testsupport::ntsim_bin(), "create", m.string(), "--layout", "fat"});
    EXPECT_EQ(r.status, 1) << r.out;
    // The step name shows how far the run came: images and partition tables were already made, so
    // there was something to clean up.
    EXPECT_TRUE(contains(r.out, "cannot make file systems of")) << r.out;
    EXPECT_TRUE(contains(r.out, "mkfs.fat: simulated failure")) << r.out;
    EXPECT_FALSE(fs::exists(m));
}

TEST_F(FailingTool, ExistingFolderKeepsOnlyItsOwnFiles) {
    const fs::path m = tmp.path() / "m";
    fs::create_directories(m);
    // Stands for a user's file in a folder that existed before; Undo may remove only what the run
    // added beside it.
    testsupport::write_file(m / "notes.txt", {'h', 'i'});
    auto r = run({testsupport::ntsim_bin(), "create", m.string(), "--layout", "mixed"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "simulated failure")) << r.out;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(m)) left.push_back(e.path().filename().string());
    // The listing includes folders, so a disks folder left behind would fail this as well.
    EXPECT_EQ(left, std::vector<std::string>{"notes.txt"});
}

// The same layout gives the same disks; different disks get different signatures.
TEST(NtsimCreate, TablesAndSignaturesRepeat) {
    testsupport::TempDir tmp;
    const fs::path a = testsupport::make_machine(tmp.path() / "a", "mixed");
    // Same layout in another folder: the results must agree because the seeds leave the folder
    // out.
    const fs::path b = testsupport::make_machine(tmp.path() / "b", "mixed");
    const fs::path f = testsupport::make_machine(tmp.path() / "f", "fat");
    auto mbr = [](const fs::path& m, int d) {
        return ntsim_test::read_sectors(m / "disks" / ("disk" + std::to_string(d) + ".img"), 0, 1);
    };
    for (int d = 0; d < 2; ++d) EXPECT_EQ(mbr(a, d), mbr(b, d)) << "disk " << d;
    // Sector 10 * C = 160650 of disk 0 is compared too, so the match covers more than the first
    // sector.
    const auto ebr = [](const fs::path& m) { return ntsim_test::read_sectors(m / "disks" / "disk0.img", 10 * C, 1); };
    EXPECT_EQ(ebr(a), ebr(b));
    // The disk signature is the 32-bit little-endian number at byte 440 of the first sector.
    const auto sig = [&](const fs::path& m, int d) { return ntsim_test::le32(mbr(m, d), 440); };
    // The seeds differ only in the disk number here, "ntsim:mixed:disk0:signature" against
    // "ntsim:mixed:disk1:signature", and only in the layout name on the next line.
    EXPECT_NE(sig(a, 0), sig(a, 1));
    EXPECT_NE(sig(a, 0), sig(f, 0));
}

// The smallest layout, written out in full.
TEST(NtsimCreate, FatLayoutIsExactlyThis) {
    testsupport::TempDir tmp;
    const fs::path m = testsupport::make_machine(tmp.path() / "m", "fat");
    const auto t = ntsim_test::sfdisk_json(m / "disks" / "disk0.img");
    ASSERT_TRUE(t.ok) << t.raw;
    // Must stop the test on a mismatch, because the loop below reads three entries.
    ASSERT_EQ(t.partitions.size(), 3u) << t.raw;
    // Start, size, type and boot flag, in sectors. The first partition ends at 63 + 32067 = 32130,
    // where the extended one (0x05) begins. The logical one starts 63 sectors further in, at
    // 32193, and both end at 112455.
    const ntsim_test::SfdiskPartition want[] = {
        {63, 2 * C - 63, 0x04, true}, {2 * C, 5 * C, 0x05, false}, {2 * C + 63, 5 * C - 63, 0x0B, false}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t.partitions[i].start, want[i].start);
        EXPECT_EQ(t.partitions[i].size, want[i].size);
        EXPECT_EQ(t.partitions[i].type, want[i].type);
        EXPECT_EQ(t.partitions[i].bootable, want[i].bootable);
    }
    // Read as raw bytes, so a change in line endings would show as well.
    const auto bytes = ntsim_test::read_whole(m / "machine.ini");
    const std::string ini(bytes.begin(), bytes.end());
    // The whole text is compared, so any key added, dropped or moved in machine.ini has to be
    // changed here too.
    EXPECT_EQ(ini,
              "[system]\n"
              "version = 4.0.1381\n"
              "platform = nt\n"
              "product = server\n"
              "service_pack = 6\n"
              "admin = 1\n"
              "sessions = 1\n"
              "disk_administrator = 0\n"
              "windows_dir = C:\\WINNT\n"
              "program_dir = C:\\ARDENTIX\n"
              "clock = real\n"
              "\n"
              "[disk0]\n"
              "path = disks/disk0.img\n"
              "media = fixed\n"
              "geometry = auto\n"
              "bios = 0x80\n"
              "\n"
              "[volumes]\n"
              "busy =\n");
}

}  // namespace
