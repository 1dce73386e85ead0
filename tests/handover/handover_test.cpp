// The hand-over to the boot-time executor, end to end: on the "handover"
// machine the windowed program's builder queues a shrink of C: (which holds
// the Windows directory and so cannot be locked) and a FAT16 to FAT32
// conversion of the logical drive, writes the planned disk registry and
// applies: the batch file, BootExecute and the quick boot.ini are written
// and the restart recorded. Then `ntsim boot` runs the real ardboot, twice,
// as the machine's next two starts. Everything is checked with fsck.fat,
// mtools, sfdisk and hivexget.
#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/limits.h"
#include "engine/batch_builder.h"
#include "engine/enapi.h"
#include "entest.h"
#include "entest_model.h"
#include "handover_boot.h"
#include "recording_bridge.h"

namespace {

constexpr u32 CYL = 16065;
// C: FAT16 at 63 over four cylinders; the logical drive FAT16 one track into
// cylinder 5, over seven.
constexpr u32 C_START = 63, C_COUNT = 4 * CYL - 63, C_NEW_COUNT = 3 * CYL - 63;
constexpr u32 L_START = 5 * CYL + 63, L_COUNT = 7 * CYL - 63;

using handover::kArdboot;

// Files the run rewrites on purpose, left out of the content comparison.
const std::set<std::string> kChanging = {"BOOT.INI", "BOOT.KXB", "KX_AX20.KXB", "SYSTEM", "SYSTEM.ALT",
                                         "KX_INFO.TXT", "KX_ORIG.TXT", "KX_AX20.$$$"};

using entest::ModelFs;

using handover::ModelEngine;

u32 Le16(const std::vector<std::uint8_t>& b, std::size_t at) { return b[at] | b[at + 1] << 8; }

class Handover : public entest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        if (!kArdboot) GTEST_SKIP() << "the boot-time program (target ardboot) is not built";
        Make("handover");
        // Five and fifteen seconds of the run pass in a blink.
        SetIni("clock", "1999-06-01 12:00:00 x200");
        PrepareC();
        Fill(L_START, 10);
        before_ = {Sums(C_START), Sums(L_START)};
        bootIni_ = Mtype("/BOOT.INI");
        table_ = Sfdisk();
    }

    std::string Where(u32 start) const { return ImageAt(0, start); }
    void Put(u32 start, const std::string& name, const std::string& text) {
        auto local = tmp_.path() / "put.tmp";
        testsupport::write_file(local, {text.begin(), text.end()});
        auto r = testsupport::run({"mcopy", "-o", "-i", Where(start), local.string(), "::" + name});
        ASSERT_EQ(r.status, 0) << r.out;
    }
    static std::string Pattern(std::size_t bytes, int seed) {
        std::string text(bytes, '\0');
        for (std::size_t k = 0; k < bytes; ++k) text[k] = static_cast<char>('a' + (k * 7 + seed) % 26);
        return text;
    }
    void Fill(u32 start, int files) {
        for (int i = 0; i < files; ++i) Put(start, "F" + std::to_string(i) + ".BIN", Pattern(3000 * (i + 1), i));
    }
    // C: gets a file beyond its new end and room for it in front: the shrink
    // has to move it.
    void PrepareC() {
        Put(C_START, "FILL.BIN", Pattern(24u << 20, 1));
        Put(C_START, "TAIL.BIN", Pattern(3u << 20, 2));
        auto r = testsupport::run({"mdel", "-i", Where(C_START), "::FILL.BIN"});
        ASSERT_EQ(r.status, 0) << r.out;
    }
    // The first data sector of TAIL.BIN on the disk.
    u64 TailSector() {
        auto r = testsupport::run({"mshowfat", "-i", Where(C_START), "::TAIL.BIN"});
        std::smatch m;
        std::regex first("<(\\d+)");
        EXPECT_TRUE(std::regex_search(r.out, m, first)) << r.out;
        u64 cluster = std::stoull(m[1]);
        auto boot = Sector(0, C_START);
        u64 perCluster = boot[13], reserved = Le16(boot, 14), fats = boot[16], roots = Le16(boot, 17),
            fatSize = Le16(boot, 22);
        u64 data = reserved + fats * fatSize + (roots * 32 + 511) / 512;
        u64 sector = C_START + data + (cluster - 2) * perCluster;
        EXPECT_GT(sector, u64{C_START + C_NEW_COUNT}) << "TAIL.BIN must lie past the new end";
        return sector;
    }
    // Every file of the volume by path, with its SHA-256.
    std::map<std::string, std::string> Sums(u32 start) const {
        std::map<std::string, std::string> out;
        auto dir = tmp_.path() / "out";
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        auto r = testsupport::run({"mcopy", "-s", "-n", "-i", Where(start), "::*", dir.string()});
        EXPECT_EQ(r.status, 0) << r.out;
        for (auto& e : std::filesystem::recursive_directory_iterator(dir)) {
            std::string name = e.path().filename().string();
            for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            if (!e.is_regular_file() || kChanging.count(name)) continue;
            auto s = testsupport::run({"sha256sum", e.path().string()});
            out[std::filesystem::relative(e.path(), dir).string()] = s.out.substr(0, 64);
        }
        return out;
    }
    testsupport::RunResult Fsck(u32 start, u32 count) const { return FsckCopy(0, start, count); }
    std::string Sfdisk() const { return testsupport::run({testsupport::sbin("sfdisk"), "-d", Image(0).string()}).out; }
    u64 SfdiskSize(u32 start) const {
        std::regex line("start=\\s*" + std::to_string(start) + ", size=\\s*(\\d+)");
        std::smatch m;
        std::string t = Sfdisk();
        return std::regex_search(t, m, line) ? std::stoull(m[1]) : 0;
    }
    std::string HiveValue(const char* hive, const char* key, const char* value, bool* ok = nullptr) const {
        std::string out = (tmp_.path() / "hive.copy").string();
        std::filesystem::remove(out);
        auto r = testsupport::run({"mcopy", "-n", "-i", cAt_, std::string("::/WINNT/SYSTEM32/CONFIG/") + hive, out});
        EXPECT_EQ(r.status, 0) << r.out;
        r = testsupport::run({"hivexget", out, key, value});
        if (ok) *ok = r.status == 0;
        return r.status == 0 ? r.out : "";
    }
    std::string BootExecute() const {
        return HiveValue("system", "ControlSet001\\Control\\Session Manager", "BootExecute");
    }
    // The batch file BootExecute names, as it is on C: now.
    std::string BatchFile() const {
        std::smatch m;
        std::string boot = BootExecute();
        if (batchPath_.empty() && std::regex_search(boot, m, std::regex("/bat=C:(\\\\[^ \r\n]+)"))) {
            batchPath_ = m[1];
            for (char& ch : batchPath_)
                if (ch == '\\') ch = '/';
        }
        EXPECT_FALSE(batchPath_.empty()) << boot;
        return batchPath_.empty() ? "" : Mtype(batchPath_);
    }
    std::string Screen() const {
        auto bytes = testsupport::read_file(dir_ / "state" / "screen.txt");
        return {bytes.begin(), bytes.end()};
    }

    // The builder queues both changes, writes the planned disk registry and
    // applies; the engine is stopped as the program's end stops it.
    void QueueAndApply() {
        SetArgs({});
        KXBatchMgrBuild builder;
        testsupport::RecordingBridge bridge;
        u32 out = 0;
        ASSERT_EQ(builder.StartEngine(EN_START_ARGLIST, nullptr, Argc(), Argv(), &out), KX_OK) << Trace();
        VDriveView drive;
        std::vector<std::unique_ptr<ModelFs>> fss;
        std::vector<std::unique_ptr<VPartitionView>> parts;
        entest::ModelDisk(GetDi(0), drive, fss, parts);
        VPartitionView* c = entest::ModelPartAt(parts, 0, C_START);
        VPartitionView* logical = entest::ModelPartAt(parts, 0, L_START);
        ASSERT_TRUE(c && logical);
        ASSERT_EQ(c->pi->fsKind, FS_FAT);
        ASSERT_EQ(logical->pi->fsKind, FS_FAT);
        auto cBoot = Sector(0, C_START);

        UNIQUE_PARTITION_ID id{};
        // C: holds the Windows directory: only the boot-time executor can change it.
        EXPECT_EQ(builder.GetUniqueID(c, &id), 0);
        c->entry.sectorCount = C_NEW_COUNT;
        ASSERT_EQ(builder.AddFATAdjustOp(c, id, Le16(cBoot, 11) * cBoot[13], FAT_LIMITS_FAT16, Le16(cBoot, 17),
                                         c->pi->driveLetter),
                  1);
        ASSERT_EQ(builder.GetUniqueID(logical, &id), 1);
        logical->entry.type = 0x0B;
        static_cast<ModelFs*>(logical->fileSystem)->kind = FS_FAT32;
        ASSERT_EQ(builder.AddFATAdjustOp(logical, id, 512, FAT_LIMITS_FAT32, 0, logical->pi->driveLetter), 1);
        EXPECT_EQ(builder.IsRebootNeeded(), 1u);

        ModelEngine model;
        model.drives.push_back(&drive);
        ASSERT_EQ(ntDiskInfoBuildVirtual(&model), KX_OK) << Trace();
        EXPECT_EQ(builder.Commit(nullptr), KX_OK) << Trace();
        EXPECT_TRUE(RestartRecorded() || entest::gExits > 0);
        builder.PurgeLists();
        EXPECT_EQ(builder.StopEngine(), KX_OK);
        CloseLibrary();
    }
    testsupport::RunResult Boot(const std::string& keys = "@600000 enter", bool named = true) {
        return handover::Boot(dir_, tmp_.path(), keys, named);
    }
    // Every file that was there before is there with its content.
    void ExpectContentsKept() {
        for (const auto& [now, was] : {std::pair{Sums(C_START), before_.first}, std::pair{Sums(L_START), before_.second}})
            for (const auto& [path, sum] : was) {
                auto it = now.find(path);
                EXPECT_TRUE(it != now.end() && it->second == sum) << path;
            }
    }
    void ExpectBootIniRestored() {
        std::string ini = Mtype("/BOOT.INI"), kxb = Mtype("/BOOT.KXB");
        EXPECT_EQ(kxb, bootIni_);
        EXPECT_EQ(ini, kxb);
    }

    std::pair<std::map<std::string, std::string>, std::map<std::string, std::string>> before_;
    std::string table_;
    std::string bootIni_;
    mutable std::string batchPath_;
};

TEST_F(Handover, ResizeAndConversionRunAtBootAndTheNextBootCleansUp) {
    const std::string information = HiveValue("system", "DISK", "Information");
    QueueAndApply();
    if (HasFatalFailure()) return;
    // What the windowed side left for the boot.
    std::string boot = BootExecute();
    ASSERT_EQ(boot.rfind("autocheck ardboot", 0), 0u) << boot;
    EXPECT_NE(Mtype("/BOOT.INI").find("timeout=0"), std::string::npos);
    bool there = false;
    const std::string planned = HiveValue("system", "DISK", "VirtualInfo", &there);
    ASSERT_TRUE(there);
    ASSERT_NE(planned, information);
    ASSERT_EQ(BatchFile().rfind("VelmoraBatch ", 0), 0u) << boot;

    auto first = Boot();
    EXPECT_EQ(first.status, 0) << first.out;
    EXPECT_NE(first.out.find("ardboot restarts the machine"), std::string::npos) << first.out;
    std::string file = BatchFile();
    EXPECT_EQ(file.rfind("BATCH_FILE_PROCESSED \r\n", 0), 0u) << file.substr(0, 200) << "\n" << Screen();
    // Both operations with their progress on the boot screen, which the
    // terminal showed and the machine's transcript keeps.
    // Each operation's progress on a line of its own below its banner.
    for (const char* shown : {"Press any key to abort", "Current operation (1 of 2)", "Current operation (2 of 2)",
                              "New size: 23.5 MB\nResizing partition: ", "To type: FAT32\nConverting partition: ",
                              "All operations completed."}) {
        EXPECT_NE(Screen().find(shown), std::string::npos) << shown << "\n" << Screen();
        EXPECT_NE(first.out.find(shown), std::string::npos) << shown << "\n" << first.out;
    }

    auto second = Boot("@600000 enter", false);
    EXPECT_EQ(second.status, 0) << second.out;
    EXPECT_NE(second.out.find("restarting"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find("BootExecute done"), std::string::npos) << second.out;
    boot = BootExecute();
    EXPECT_EQ(boot.find("ardboot"), std::string::npos) << boot;
    EXPECT_NE(boot.find("autocheck autochk *"), std::string::npos) << boot;

    EXPECT_EQ(SfdiskSize(C_START), C_NEW_COUNT);
    EXPECT_TRUE(std::regex_search(Sfdisk(), std::regex("start=\\s*" + std::to_string(L_START) + ", size=\\s*" +
                                                          std::to_string(L_COUNT) + ", type=b\\b")))
        << Sfdisk();
    auto fsck = Fsck(C_START, C_NEW_COUNT);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    fsck = Fsck(L_START, L_COUNT);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    auto lboot = Sector(0, L_START);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&lboot[82]), 8), "FAT32   ");
    ExpectContentsKept();
    ExpectBootIniRestored();
    for (const char* hive : {"system", "system.alt"}) {
        SCOPED_TRACE(hive);
        EXPECT_EQ(HiveValue(hive, "DISK", "Information"), planned);
        EXPECT_EQ(HiveValue(hive, "DISK", "Backup_Info"), information);
        HiveValue(hive, "DISK", "VirtualInfo", &there);
        EXPECT_FALSE(there);
    }
}

TEST_F(Handover, AKeyInTheFiveSecondsAbortsAndLeavesTheDisks) {
    QueueAndApply();
    if (HasFatalFailure()) return;
    auto r = Boot("@500 space");
    EXPECT_EQ(r.status, 0) << r.out;
    ExpectBootIniRestored();
    EXPECT_EQ(Sfdisk(), table_);
    ExpectContentsKept();
    auto fsck = Fsck(C_START, C_COUNT);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    auto lboot = Sector(0, L_START);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&lboot[54]), 8), "FAT16   ");
}

TEST_F(Handover, ADataErrorInTheShrinkStopsTheRunWithItsCode) {
    const u64 bad = TailSector();
    QueueAndApply();
    if (HasFatalFailure()) return;
    AddToIni("[faults]\ndisk0.read." + std::to_string(bad) + " = 23");
    auto r = Boot();
    EXPECT_EQ(r.status, 0) << r.out;
    std::string file = BatchFile();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(file, m, std::regex("^BATCH_FILE_PROCESSED Error (\\d+) executing operation 1 of 2")))
        << file.substr(0, 200) << "\n" << Screen();
    // A data error in the area to move: the resize refuses before it changes anything.
    EXPECT_EQ(m[1], "122");
    // The error list at the end of the run shows it with its text.
    EXPECT_NE(Screen().find("Error 122. A bad sector was found"), std::string::npos) << Screen();
    ExpectBootIniRestored();
    EXPECT_EQ(Sfdisk(), table_);
    ExpectContentsKept();
    auto fsck = Fsck(C_START, C_COUNT);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
}

// The same failure in a run carried on after a cut: the plan in the disk
// registry is for disks the run no longer makes, so the registry describes
// the disks as they are before the tag.
TEST_F(Handover, AFailureInARunCarriedOnAfterACutLeavesNoPlanInTheRegistry) {
    const u64 bad = TailSector();
    const std::string information = HiveValue("system", "DISK", "Information");
    QueueAndApply();
    if (HasFatalFailure()) return;
    const std::string file = BatchFile();
    ASSERT_FALSE(file.empty());
    Put(C_START, batchPath_, file + "BATCH_FILE_RUNNING 00000 of 00002\r\n");
    if (HasFatalFailure()) return;
    AddToIni("[faults]\ndisk0.read." + std::to_string(bad) + " = 23");
    auto r = Boot();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(BatchFile().rfind("BATCH_FILE_PROCESSED Error 122 executing operation 1 of 2", 0), 0u)
        << BatchFile().substr(0, 200) << "\n" << Screen();
    EXPECT_EQ(Sfdisk(), table_);
    for (const char* hive : {"system", "system.alt"}) {
        SCOPED_TRACE(hive);
        bool there = false;
        HiveValue(hive, "DISK", "VirtualInfo", &there);
        EXPECT_FALSE(there);
        EXPECT_EQ(HiveValue(hive, "DISK", "Information"), information);
    }
}

// A batch file whose number lost its digits is refused as it is read:
// nothing runs with the 0 it would once have been read as (a move of C: to
// sector 0), and the screen names the line that could not be read.
TEST_F(Handover, ANumberWithoutDigitsInTheBatchRunsNothing) {
    QueueAndApply();
    if (HasFatalFailure()) return;
    const std::string file = BatchFile();
    const std::string damaged = std::regex_replace(file, std::regex("NStrt:\\d+"), "NStrt:",
                                                   std::regex_constants::format_first_only);
    ASSERT_NE(damaged, file);
    Put(C_START, batchPath_, damaged);
    if (HasFatalFailure()) return;
    auto r = Boot();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(Screen().find("Error trying to parse a batch"), std::string::npos) << Screen();
    EXPECT_EQ(Sfdisk(), table_);
    ExpectContentsKept();
    auto fsck = Fsck(C_START, C_COUNT);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
}

}  // namespace
