// The engine on the native platform, as the boot-time executor runs it: the
// start with the boot-time host, a batch file read, checked and run against
// the live disks, the stop. The machine is made by ntsim; results are read
// back with mtools and fsck.fat.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bootexec/ntsystem.h"
#include "core/kxdisk.h"
#include "core/kxhandle.h"
#include "core/kxmem.h"
#include "core/kxpart.h"
#include "core/recrecord.h"
#include "engine/batch_executor.h"
#include "engine/batch_file.h"
#include "engine/batch_ops.h"
#include "engine/diskregistry.h"
#include "engine/enapi.h"
#include "engine/ntlayer.h"
#include "engine/vmodel.h"
#include "core/ntlayer.h"
#include "machine/machine.h"
#include "ntapi/testing.h"
#include "diskfixture.h"
#include "recording_bridge.h"
#include "testsupport.h"

namespace {

constexpr const char* kFile = "C:\\KX_AX20.KXB";

class Lines : public KXBatchFile {
public:
    std::string text;
    KXRESULT Write(const char* p, u32 n) override {
        text.append(p, n);
        return KX_OK;
    }
};

std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24;
}

// fsck.fat's report finds only what a cut between a file's FAT and its
// entry may leave and loses no byte of a file: a chain longer than its
// size, clusters nothing names, FAT copies that differ but are whole.
bool LeftoversOnly(const std::string& report) {
    static const std::regex fine(
        "fsck\\.fat .*|Leaving filesystem unchanged\\.|.*: [0-9]+ files, [0-9]+/[0-9]+ clusters|/.*|"
        "  File size is [0-9]+ bytes, cluster chain length is > [0-9]+ bytes\\.|  Truncating file to [0-9]+ bytes\\.|"
        "Reclaimed [0-9]+ unused clusters? \\([0-9]+ bytes\\)\\.|FATs differ but appear to be intact\\..*|"
        " *Using first FAT\\.|");
    std::istringstream lines(report);
    bool any = false;
    for (std::string line; std::getline(lines, line); any = true)
        if (!std::regex_match(line, fine)) return false;
    return any;
}

int gRestarts = 0;
KXRESULT CountRestart(const char*) { return ++gRestarts, KX_OK; }

class NativeEngine : public testing::Test {
protected:
    void SetUp() override {
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
        nt::testing::SetScreenEcho(false);
        folder_ = testsupport::make_machine(tmp_.path() / "machine", Layout());
        testsupport::use_machine(folder_);
        nt::testing::ResetForTests();
        auto mbr = testsupport::read_bytes(Image(), 0, 512);
        cAt_ = Image().string() + "@@" + std::to_string(std::uint64_t{Le32(mbr, 0x1C6)} * 512);
        gRestarts = 0;
        host_.bootTime = 1;
        host_.restart = CountRestart;
        enSetEngineHost(&host_);
    }
    void TearDown() override {
        if (started_) enStopEngine();
        enSetEngineHost(nullptr);
        nt::testing::ResetForTests();
    }
    virtual const char* Layout() const { return "mixed"; }
    KXRESULT Start() {
        static char program[] = "\\SystemRoot\\System32\\ardboot.exe";
        static char* argv[] = {program, nullptr};
        started_ = true;
        return enStartEngine(EN_START_ARGLIST, nullptr, 1, argv, nullptr);
    }
    std::filesystem::path Image() const { return folder_ / "disks" / "disk0.img"; }
    std::string At(std::uint64_t sector) const { return Image().string() + "@@" + std::to_string(sector * 512); }
    std::string Label(std::uint64_t sector) const {
        return testsupport::run({"mlabel", "-s", "-i", At(sector), "::"}).out;
    }
    void Put(const std::string& text) const {
        auto local = tmp_.path() / "put.tmp";
        testsupport::write_file(local, {text.begin(), text.end()});
        auto r = testsupport::run({"mcopy", "-o", "-i", cAt_, local.string(), "::/KX_AX20.KXB"});
        ASSERT_EQ(r.status, 0) << r.out;
    }
    std::string Got() const {
        auto local = tmp_.path() / "got.tmp";
        std::filesystem::remove(local);
        auto r = testsupport::run({"mcopy", "-n", "-i", cAt_, "::/KX_AX20.KXB", local.string()});
        if (r.status != 0) return "";
        auto bytes = testsupport::read_file(local);
        return {bytes.begin(), bytes.end()};
    }
    // The live configuration and the operations, as the builder writes them.
    static std::string BatchFor(std::vector<KXBatchOperation*> ops) {
        KXBatchLists lists;
        for (disk_info_tag* di = diFirst; di; di = di->next) {
            lists.AddDiskConfig(new DiskConfigCheck(di->diskNumber, di->cylinders, di->heads, di->sectorsPerTrack));
            for (partition_info_tag* pi = di->firstPi; pi; pi = pi->next)
                lists.AddPartitionConfig(
                    new PartitionConfigCheck(di->diskNumber, pi->startSector, pi->sectorCount, pi->type, pi->fsKind));
        }
        for (KXBatchOperation* op : ops) lists.AddOperation(op);
        Lines out;
        EXPECT_EQ(kxWriteBatchLists(&out, &lists), KX_OK);
        return out.text;
    }
    static std::string BatchFor(KXBatchOperation* op) { return BatchFor(std::vector<KXBatchOperation*>{op}); }
    // G, and its identity in a file written when G was 16 tracks smaller.
    struct SmallerG {
        partition_info_tag* g = nullptr;
        u32 start = 0, count = 0, less = 0;
        UNIQUE_PARTITION_ID before{};
    };
    static SmallerG GWrittenSmaller() {
        SmallerG small;
        partition_info_tag* g = Lettered('G');
        if (!g || g->sectorCount <= 16u * g->disk->sectorsPerTrack) return small;
        small = {g, g->startSector, g->sectorCount, 16u * g->disk->sectorsPerTrack, IdOf(g, "TOOLS")};
        small.before.endSector = small.start + small.count - small.less;
        return small;
    }
    // The file of ops, its configuration written when the partition at
    // start was `less` sectors smaller than the count it has now.
    static std::string WrittenSmaller(std::vector<KXBatchOperation*> ops, u32 start, u32 count, u32 less) {
        std::string file = BatchFor(std::move(ops));
        const std::string now = "OStrt:" + std::to_string(start) + ", ONum:" + std::to_string(count);
        EXPECT_NE(file.find(now), std::string::npos);
        if (file.find(now) != std::string::npos)
            file.replace(file.find(now), now.size(),
                         "OStrt:" + std::to_string(start) + ", ONum:" + std::to_string(count - less));
        return file;
    }
    // The file of a run cut short read again, then run or its refusal
    // tagged: what the reading said.
    static KXRESULT ReadAndRun() {
        KXBatchMgrExec exec;
        const KXRESULT r = exec.ReadBatchList(kFile);
        if (r == KX_OK) {
            EXPECT_EQ(exec.ExecuteList(), KX_OK);
        } else {
            EXPECT_EQ(exec.TagRefusal(r), KX_OK);
        }
        return r;
    }
    // The batch file read, its one operation run and the file tagged.
    static void RunOneOperation() {
        KXBatchMgrExec exec;
        ASSERT_EQ(exec.ReadBatchList(kFile), KX_OK);
        EXPECT_EQ(exec.GetOperationCount(), 1);
        EXPECT_EQ(exec.ExecuteList(), KX_OK);
        EXPECT_EQ(exec.tagged, 1u);
    }
    static partition_info_tag* Lettered(char letter) {
        for (disk_info_tag* di = diFirst; di; di = di->next)
            for (partition_info_tag* pi = di->firstPi; pi; pi = pi->next)
                if (pi->driveLetter == letter) return pi;
        return nullptr;
    }
    static UNIQUE_PARTITION_ID IdOf(const partition_info_tag* pi, const char* label) {
        UNIQUE_PARTITION_ID id{};
        id.diskNumber = static_cast<u16>(pi->disk->diskNumber);
        id.partClass = kxIsLogical(pi) ? VPART_LOGICAL : VPART_PRIMARY;
        id.startSector = pi->startSector;
        id.endSector = pi->startSector + pi->sectorCount;
        id.partType = pi->type;
        id.fsKind = pi->fsKind;
        id.driveLetter = pi->driveLetter;
        id.label = kxBatchLabel(label);
        return id;
    }

    // body in a process of its own that starts the engine on the machine
    // with power as its [power] section; its status (killed at a cut) and,
    // through writes, the disk writes it made.
    int CutInChild(const std::string& power, const std::function<int()>& body, std::uint64_t* writes = nullptr) {
        if (started_) enStopEngine();
        started_ = false;
        const std::vector<std::uint8_t> ini = testsupport::read_file(folder_ / "machine.ini");
        std::error_code ec;
        for (const char* name : {"power", "power.log", "power-off"}) std::filesystem::remove(folder_ / "state" / name, ec);
        std::fflush(nullptr);
        pid_t child = fork();
        if (child == 0) {
            std::string text(ini.begin(), ini.end());
            text += "\n[power]\nlog = 1\n" + power;
            testsupport::write_file(folder_ / "machine.ini", std::vector<std::uint8_t>(text.begin(), text.end()));
            nt::testing::ResetForTests();
            _exit(Start() == KX_OK ? body() : 99);
        }
        int status = -1;
        waitpid(child, &status, 0);
        testsupport::write_file(folder_ / "machine.ini", ini);
        if (writes) {
            const std::vector<std::uint8_t> log = testsupport::read_file(folder_ / "state" / "power.log");
            std::istringstream lines(std::string(log.begin(), log.end()));
            *writes = 0;
            for (std::string line; std::getline(lines, line);)
                if (std::uint64_t n = std::strtoull(line.c_str(), nullptr, 10)) *writes = n;
        }
        return status;
    }
    // The bytes of a cluster of the FAT volume of pi, from its boot sector.
    std::size_t ClusterBytes(const partition_info_tag* pi) const {
        const auto boot = testsupport::read_bytes(Image(), std::uint64_t{pi->startSector} * 512, 512);
        return std::size_t{boot[13]} * (boot[11] | boot[12] << 8);
    }
    // Every file of C: by its path, as mtools reads it.
    std::map<std::string, std::string> CFiles() const {
        const auto dir = tmp_.path() / "cfiles";
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::map<std::string, std::string> files;
        if (testsupport::run({"mcopy", "-s", "-n", "-i", cAt_, "::*", dir.string()}).status != 0) return files;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
            if (e.is_regular_file()) {
                const auto bytes = testsupport::read_file(e.path());
                files[std::filesystem::relative(e.path(), dir).string()] = std::string(bytes.begin(), bytes.end());
            }
        return files;
    }
    // fsck.fat -n of C:; its complaints, empty when it found none.
    std::string CComplaints() const {
        const auto mbr = testsupport::read_bytes(Image(), 0, 512);
        const auto copy = tmp_.path() / "c.img";
        testsupport::write_file(copy, testsupport::read_bytes(Image(), std::uint64_t{Le32(mbr, 0x1C6)} * 512,
                                                              std::uint64_t{Le32(mbr, 0x1CA)} * 512));
        const auto fsck = testsupport::run({testsupport::sbin("fsck.fat"), "-n", copy.string()});
        return fsck.status == 0 ? "" : fsck.out;
    }

    testsupport::TempDir tmp_;
    std::filesystem::path folder_;
    std::string cAt_;
    ENGINE_HOST host_{};
    bool started_ = false;
};

TEST_F(NativeEngine, StartsRunsABatchFileAndStops) {
    ASSERT_EQ(Start(), KX_OK);
    EXPECT_EQ(uiEngineStartState, ENGINE_INITIALISED);
    // The boot-time build answers with its own identifier.
    EXPECT_EQ(osGetVersion(), 0x20000u);
    partition_info_tag* g = Lettered('G');
    ASSERT_NE(g, nullptr);
    const u32 gStart = g->startSector, gCount = g->sectorCount;
    std::string file = BatchFor(new KXBatchSetVolLabel(IdOf(g, "TOOLS"), kxBatchLabel("NEWNAME")));
    Put(file);
    testsupport::RecordingBridge bridge;
    RunOneOperation();
    EXPECT_EQ(enStopEngine(), KX_OK);
    started_ = false;
    EXPECT_NE(Label(gStart).find("NEWNAME"), std::string::npos) << Label(gStart);
    EXPECT_EQ(Got(), "BATCH_FILE_PROCESSED \r\n" + file);
    ASSERT_FALSE(bridge.operations.empty());
    EXPECT_EQ(bridge.operations.front().opType, BATCH_LABEL);
    auto copy = tmp_.path() / "g.img";
    testsupport::write_file(copy, testsupport::read_bytes(Image(), gStart * 512ull, gCount * 512ull));
    auto fsck = testsupport::run({testsupport::sbin("fsck.fat"), "-n", copy.string()});
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    // No restart was asked by the run itself.
    EXPECT_EQ(gRestarts, 0);
}

// At boot the Windows partition is quarantined: the system's file access
// cannot write to it, the engine's own FAT code can.
TEST_F(NativeEngine, TagsTheBatchFileOnTheQuarantinedWindowsPartition) {
    ASSERT_EQ(Start(), KX_OK);
    partition_info_tag* g = Lettered('G');
    ASSERT_NE(g, nullptr);
    const u32 gStart = g->startSector;
    // The executor's running mark, longer than the final tag, must not
    // leave its tail behind.
    std::string file = BatchFor(new KXBatchSetVolLabel(IdOf(g, "TOOLS"), kxBatchLabel("NEWNAME")));
    Put(file);
    ntQuarantineWinDir();
    partition_info_tag* c = GetWindowsPartition();
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->flags & PI_QUARANTINED);
    {
        KXBatchMgrExec exec;
        ASSERT_EQ(exec.ReadBatchList(kFile), KX_OK);
        EXPECT_EQ(exec.ExecuteList(), KX_OK);
        EXPECT_EQ(exec.tagged, 1u);
    }
    EXPECT_EQ(Got(), "BATCH_FILE_PROCESSED \r\n" + file);
    EXPECT_NE(Label(gStart).find("NEWNAME"), std::string::npos) << Label(gStart);
    const u64 cStart = c->startSector, cCount = c->sectorCount;
    // Only a restart ends the quarantine, which the stop says.
    for (partition_info_tag* pi = c->disk->firstPi; pi; pi = pi->next) pi->flags &= ~(PI_QUARANTINED | PI_LOCKED);
    EXPECT_EQ(enStopEngine(), KX_ERR_MUST_REBOOT);
    started_ = false;
    auto copy = tmp_.path() / "c.img";
    testsupport::write_file(copy, testsupport::read_bytes(Image(), cStart * 512, cCount * 512));
    auto fsck = testsupport::run({testsupport::sbin("fsck.fat"), "-n", copy.string()});
    EXPECT_EQ(fsck.status, 0) << fsck.out;
}

// The tag's rewrite of the file in place, cut at each of its writes, with
// and without a cache that loses what was not flushed: the file is the old
// one (its run's mark at its end) or tagged on its first line, and C: is
// sound. The file spans several clusters, and the tag is shorter than the
// mark (a run's own end) or longer (a run carried on after a cut), in the
// same last cluster.
TEST_F(NativeEngine, ATagRewriteCutAnywhereLeavesTheOldFileOrATaggedOne) {
    ASSERT_EQ(Start(), KX_OK);
    partition_info_tag* g = Lettered('G');
    partition_info_tag* c = GetWindowsPartition();
    ASSERT_NE(g, nullptr);
    ASSERT_NE(c, nullptr);
    const u64 cStart = c->startSector, cCount = c->sectorCount;
    const auto boot = testsupport::read_bytes(Image(), cStart * 512, 512);
    const std::size_t cluster = std::size_t{boot[13]} * (boot[11] | boot[12] << 8);
    std::string file = BatchFor(new KXBatchSetVolLabel(IdOf(g, "TOOLS"), kxBatchLabel("NEWNAME")));
    const std::string mark = "BATCH_FILE_RUNNING 00001 of 00001\r\n";
    // Both tags end in the cluster where the mark ends.
    while (file.size() < 3 * cluster || (file.size() + mark.size()) % cluster < 16 ||
           (file.size() + mark.size()) % cluster > cluster / 4)
        file += "\r\n";
    const std::string running = file + mark;
    // Each child starts the engine anew (the stop's code may tell of a
    // restart an earlier test asked for).
    enStopEngine();
    started_ = false;
    const std::vector<std::uint8_t> ini = testsupport::read_file(folder_ / "machine.ini");
    const std::string baseIni(ini.begin(), ini.end());
    // The tag written by a process of its own, the machine's [power] section
    // set to power; its status (killed at a cut).
    auto tagInChild = [&](const std::string& power, const char* message) {
        std::error_code ec;
        for (const char* name : {"power", "power.log", "power-off"}) std::filesystem::remove(folder_ / "state" / name, ec);
        Put(running);
        std::fflush(nullptr);
        pid_t child = fork();
        if (child == 0) {
            const std::string text = baseIni + "\n[power]\n" + power;
            testsupport::write_file(folder_ / "machine.ini", std::vector<std::uint8_t>(text.begin(), text.end()));
            nt::testing::ResetForTests();
            int code = 1;
            if (Start() == KX_OK) {
                KXBatchMgrExec exec;
                if (exec.ReadBatchList(kFile) == KX_OK && exec.TagBatchFileProcessed(message) == KX_OK) code = 0;
            }
            _exit(code);
        }
        int status = -1;
        waitpid(child, &status, 0);
        testsupport::write_file(folder_ / "machine.ini", ini);
        return status;
    };
    auto cSound = [&] {
        auto copy = tmp_.path() / "c.img";
        testsupport::write_file(copy, testsupport::read_bytes(Image(), cStart * 512, cCount * 512));
        return testsupport::run({testsupport::sbin("fsck.fat"), "-n", copy.string()});
    };
    for (const char* message : {static_cast<const char*>(nullptr), "Carried on after a cut in operation 1 of 1"}) {
        const std::string tag = std::string("BATCH_FILE_PROCESSED ") + (message ? message : "") + "\r\n";
        ASSERT_EQ(tagInChild("log = 1\n", message), 0);
        ASSERT_EQ(Got(), tag + file);
        const std::vector<std::uint8_t> log = testsupport::read_file(folder_ / "state" / "power.log");
        std::istringstream lines(std::string(log.begin(), log.end()));
        std::uint64_t writes = 0;
        for (std::string line; std::getline(lines, line);)
            if (std::uint64_t n = std::strtoull(line.c_str(), nullptr, 10)) writes = n;
        ASSERT_GT(writes, 3u);
        for (const char* cache : {"", "cache = reorder\n"})
            for (std::uint64_t cut = 1; cut <= writes; ++cut) {
                SCOPED_TRACE(tag + cache + "cut at write " + std::to_string(cut) + " of " + std::to_string(writes));
                EXPECT_TRUE(WIFSIGNALED(tagInChild("cut = " + std::to_string(cut) + "\n" + cache, message)));
                const std::string got = Got();
                const std::string tail = got.substr(got.size() > 40 ? got.size() - 40 : 0);
                EXPECT_TRUE(got == running || got.compare(0, tag.size(), tag) == 0)
                    << got.substr(0, 80) << " ... " << tail;
                auto fsck = cSound();
                EXPECT_EQ(fsck.status, 0) << fsck.out;
            }
    }
}

// The mark of a run under way, cut at each of its writes, whole, torn or
// through a cache that loses what was not flushed: the file holds the old
// mark or the new one. The first mark is appended where it would cross
// into a new cluster; the next overwrites it in place with a count that
// carries (9 to 10). Nothing else on C: changes, and C: is sound but for
// a chain longer than the file's old size.
TEST_F(NativeEngine, ARunningMarkCutAnywhereIsTheOldMarkOrTheNewOne) {
    ASSERT_EQ(Start(), KX_OK);
    partition_info_tag* g = Lettered('G');
    partition_info_tag* c = GetWindowsPartition();
    ASSERT_TRUE(g && c);
    const std::size_t cluster = ClusterBytes(c);
    const u64 cStart = c->startSector, cCount = c->sectorCount;
    std::string file = BatchFor(new KXBatchSetVolLabel(IdOf(g, "TOOLS"), kxBatchLabel("NEWNAME")));
    while (file.size() < 2 * cluster || file.size() % cluster + 20 < cluster || file.size() % cluster + 10 > cluster)
        file += "\r\n";
    const auto markOf = [](unsigned done) {
        char text[64];
        std::snprintf(text, sizeof text, "BATCH_FILE_RUNNING %05u of 00012\r\n", done);
        return std::string(text);
    };
    const auto marking = [](u16 done) {
        return [done] {
            KXBatchMgrExec exec;
            return exec.ReadBatchList(kFile) == KX_OK && exec.MarkRunning(done, 12) == KX_OK ? 0 : 1;
        };
    };
    const auto others = [&] {
        auto files = CFiles();
        files.erase("KX_AX20.KXB");
        return files;
    };
    Put(file);
    const auto kept = others();
    ASSERT_FALSE(kept.empty());
    ASSERT_EQ(CutInChild("", marking(0)), 0);
    const std::string first = Got();
    const std::string mark = markOf(0);
    ASSERT_GT(first.size(), file.size() + mark.size() - 1);
    EXPECT_EQ(first.compare(0, file.size(), file), 0);
    EXPECT_EQ(first.compare(first.size() - mark.size(), mark.size(), mark), 0) << first.substr(file.size());
    for (std::size_t at = file.size(); at + mark.size() < first.size(); ++at)
        EXPECT_EQ(first[at], (at - file.size()) % 2 ? '\n' : '\r') << "only empty lines before the mark";
    EXPECT_EQ((first.size() - mark.size()) / 512, (first.size() - 1) / 512) << "the mark inside one sector";
    const std::string ninth = first.substr(0, first.size() - mark.size()) + markOf(9);
    const std::string tenth = first.substr(0, first.size() - mark.size()) + markOf(10);

    struct Step {
        std::string old, now;
        u16 done;
    };
    for (const Step& step : {Step{file, first, 0}, Step{ninth, tenth, 10}}) {
        Put(step.old);
        const std::vector<std::uint8_t> image = testsupport::read_bytes(Image(), cStart * 512, cCount * 512);
        std::uint64_t writes = 0;
        ASSERT_EQ(CutInChild("", marking(step.done), &writes), 0);
        ASSERT_EQ(Got(), step.now);
        ASSERT_GT(writes, 1u);
        for (const char* how : {"", "torn = 1\n", "cache = reorder\n"})
            for (std::uint64_t cut = 1; cut <= writes; ++cut) {
                SCOPED_TRACE(std::string(how) + "mark " + std::to_string(step.done) + ", cut at write " +
                             std::to_string(cut) + " of " + std::to_string(writes));
                testsupport::write_bytes(Image(), cStart * 512, image);
                EXPECT_TRUE(WIFSIGNALED(CutInChild("cut = " + std::to_string(cut) + "\n" + how, marking(step.done))));
                const std::string got = Got();
                EXPECT_TRUE(got == step.old || got == step.now) << got.substr(got.size() > 80 ? got.size() - 80 : 0);
                const std::string complaints = CComplaints();
                EXPECT_TRUE(complaints.empty() || (got == step.old && LeftoversOnly(complaints))) << complaints;
                EXPECT_EQ(others(), kept);
            }
    }
}

// A file of C: grown or shrunk through the engine's own FAT code, cut at
// each write, whole, torn or through a cache that loses what was not
// flushed: it reads as before or as after, every other file as before, and
// fsck.fat finds at most a chain longer than the file's size.
TEST_F(NativeEngine, AFileGrownOrShrunkCutAnywhereKeepsItsBytes) {
    ASSERT_EQ(Start(), KX_OK);
    partition_info_tag* c = GetWindowsPartition();
    ASSERT_NE(c, nullptr);
    const std::size_t cluster = ClusterBytes(c);
    const u64 cStart = c->startSector, cCount = c->sectorCount;
    struct Case {
        const char* name;
        std::size_t size;     // of the file before
        std::size_t append;   // bytes written at its end
        std::size_t newSize;  // else the size it is given
    };
    const Case cases[] = {
        {"grows in its last cluster", 2 * cluster - 100, 50, 0},
        {"grows into a new cluster", 2 * cluster - 10, 100, 0},
        {"shrinks by a cluster", 3 * cluster - 10, 0, cluster + 10},
        {"shrinks to nothing", 2 * cluster + 10, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::string old(k.size, '\0');
        for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<char>('A' + i % 23);
        const std::string now = k.append ? old + std::string(k.append, 'z') : old.substr(0, k.newSize);
        const auto local = tmp_.path() / "grow.bin";
        testsupport::write_file(local, {old.begin(), old.end()});
        auto copied = testsupport::run({"mcopy", "-o", "-i", cAt_, local.string(), "::/GROW.BIN"});
        ASSERT_EQ(copied.status, 0) << copied.out;
        auto kept = CFiles();
        ASSERT_EQ(kept["GROW.BIN"], old);
        kept.erase("GROW.BIN");
        const std::vector<std::uint8_t> image = testsupport::read_bytes(Image(), cStart * 512, cCount * 512);
        const auto change = [&] {
            FILE_BASE* f = kxFileOpen("\\GROW.BIN", KXF_MODE_ENGINE_IO | KXF_MODE_READWRITE, GetWindowsPartition(), nullptr);
            if (!f) return 1;
            u32 put = 0;
            int r = KX_OK;
            if (k.append) {
                r = kxFileSeek(f, 0, KXF_SEEK_END);
                if (r == KX_OK) r = kxFileWrite(f, now.data() + old.size(), static_cast<u32>(k.append), &put);
            } else {
                r = kxFileSetSize(f, k.newSize);
            }
            return kxFileClose(f) == KX_OK && r == KX_OK ? 0 : 1;
        };
        std::uint64_t writes = 0;
        ASSERT_EQ(CutInChild("", change, &writes), 0);
        auto after = CFiles();
        EXPECT_EQ(after["GROW.BIN"], now);
        EXPECT_EQ(CComplaints(), "");
        ASSERT_GT(writes, 1u);
        for (const char* how : {"", "torn = 1\n", "cache = reorder\n"})
            for (std::uint64_t cut = 1; cut <= writes; ++cut) {
                SCOPED_TRACE(std::string(how) + "cut at write " + std::to_string(cut) + " of " + std::to_string(writes));
                testsupport::write_bytes(Image(), cStart * 512, image);
                EXPECT_TRUE(WIFSIGNALED(CutInChild("cut = " + std::to_string(cut) + "\n" + how, change)));
                auto files = CFiles();
                const std::string got = files["GROW.BIN"];
                files.erase("GROW.BIN");
                EXPECT_TRUE(got == old || got == now) << got.size() << " bytes";
                EXPECT_EQ(files, kept);
                const std::string complaints = CComplaints();
                EXPECT_TRUE(complaints.empty() || LeftoversOnly(complaints)) << complaints;
            }
    }
}

TEST_F(NativeEngine, AFileProcessedBeforeRunsNothing) {
    ASSERT_EQ(Start(), KX_OK);
    partition_info_tag* g = Lettered('G');
    ASSERT_NE(g, nullptr);
    const u32 gStart = g->startSector;
    std::string file = "BATCH_FILE_PROCESSED \r\n" +
                       BatchFor(new KXBatchSetVolLabel(IdOf(g, "TOOLS"), kxBatchLabel("NEWNAME")));
    Put(file);
    KXBatchMgrExec exec;
    EXPECT_EQ(exec.ReadBatchList(kFile), KX_ERR_BATCH_PROCESSED);
    EXPECT_EQ(exec.GetOperationCount(), 0);
    EXPECT_EQ(Got(), file);
    EXPECT_NE(Label(gStart).find("TOOLS"), std::string::npos) << Label(gStart);
}

// A file that ends with the mark of a run under way was cut short: it is
// checked against the disks again, then carried on after the operations
// that finished or refused with the check's code, and the tag says which.
TEST_F(NativeEngine, ARunCutShortIsCheckedAgainAndCarriedOnOrRefused) {
    ASSERT_EQ(Start(), KX_OK);
    partition_info_tag* g = Lettered('G');
    ASSERT_NE(g, nullptr);
    const u32 gStart = g->startSector, gCount = g->sectorCount;
    const std::string live = BatchFor(new KXBatchSetVolLabel(IdOf(g, "TOOLS"), kxBatchLabel("NEWNAME")));
    std::string moved = live;
    const std::string size = "OStrt:" + std::to_string(gStart) + ", ONum:" + std::to_string(gCount);
    ASSERT_NE(moved.find(size), std::string::npos);
    moved.replace(moved.find(size), size.size(), "OStrt:" + std::to_string(gStart) + ", ONum:" + std::to_string(gCount - 1));
    struct Case {
        const char* name;
        std::string file;
        KXRESULT read;
        bool labelled;
        std::string tag;
    } cases[] = {
        {"nothing finished", live + "BATCH_FILE_RUNNING 00000 of 00001\r\n", KX_OK, true,
         "BATCH_FILE_PROCESSED Carried on after a cut in operation 1 of 1\r\n" + live},
        {"everything finished", live + "BATCH_FILE_RUNNING 00001 of 00001\r\n", KX_OK, false,
         "BATCH_FILE_PROCESSED Tagged after a cut behind its last operation\r\n" + live},
        {"the disks changed", moved + "BATCH_FILE_RUNNING 00000 of 00001\r\n", KX_ERR_BATCH_LAYOUT, false,
         "BATCH_FILE_PROCESSED Error 625 after a cut in operation 1 of 1\r\n" + moved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::run({"mlabel", "-i", At(gStart), "::TOOLS"});
        Put(c.file);
        KXBatchMgrExec exec;
        EXPECT_EQ(exec.ReadBatchList(kFile), c.read);
        // A refusal is the owner's to tag, after the registry.
        if (c.read == KX_OK) {
            EXPECT_EQ(exec.ExecuteList(), KX_OK);
        } else {
            EXPECT_EQ(exec.tagged, 0u);
            EXPECT_EQ(exec.TagRefusal(c.read), KX_OK);
        }
        EXPECT_EQ(exec.tagged, 1u);
        EXPECT_EQ(Got(), c.tag);
        EXPECT_EQ(Label(gStart).find("NEWNAME") != std::string::npos, c.labelled) << Label(gStart);
    }
}

// A run cut short in its last operation after the disks had changed: done
// only when the disks hold that operation's result and the planned layout
// ("VirtualInfo") partition for partition; otherwise refused as before.
TEST_F(NativeEngine, ARunCutInItsLastOperationIsFinishedWhenTheDisksHoldThePlan) {
    ASSERT_EQ(Start(), KX_OK);
    // The file was written when G was 16 tracks smaller; its operation grows
    // G to what it is now.
    const auto [g, gStart, gCount, cyl, before] = GWrittenSmaller();
    ASSERT_NE(g, nullptr);
    auto fileFor = [&](u32 newEnd) {
        return WrittenSmaller({new KXBatchAdjust(before, gStart, newEnd)}, gStart, gCount, cyl);
    };
    ASSERT_EQ(ntDiskInfoRebuildLive(), KX_OK);
    _DISK_CONFIG_HEADER* live = nullptr;
    ASSERT_EQ(ntDiskInfoRead(&live), KX_OK);
    const auto* bytes = reinterpret_cast<const u8*>(live);
    const std::vector<u8> asLive(bytes, bytes + ntDiskInfoLength(live));
    kxFreeMemory(&live);
    // The same layout with G as small as it was.
    std::vector<u8> other = asLive;
    auto* shown = reinterpret_cast<_DISK_CONFIG_HEADER*>(other.data());
    DISK_PARTITION* gListed = ntFindPartByStart(shown, 0, u64{gStart} * 512);
    ASSERT_NE(gListed, nullptr);
    gListed->Length -= u64{cyl} * 512;

    struct Case {
        const char* name;
        u32 newEnd;
        const std::vector<u8>* planned;
        KXRESULT read;
        const char* tag;
    } cases[] = {
        {"result and plan on the disks", gStart + gCount, &asLive, KX_OK,
         "Finished at the start after a cut in operation 1 of 1"},
        {"no plan", gStart + gCount, nullptr, KX_ERR_BATCH_LAYOUT, "Error 625 after a cut in operation 1 of 1"},
        {"the plan is another layout", gStart + gCount, &other, KX_ERR_BATCH_LAYOUT,
         "Error 625 after a cut in operation 1 of 1"},
        {"the operation's result is not there", gStart + gCount + cyl, &asLive, KX_ERR_BATCH_LAYOUT,
         "Error 625 after a cut in operation 1 of 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nt::RtlDeleteRegistryValue(nt::RTL_REGISTRY_ABSOLUTE, u"\\REGISTRY\\MACHINE\\SYSTEM\\DISK", u"VirtualInfo");
        if (c.planned) {
            ASSERT_EQ(ntDiskInfoWrite(reinterpret_cast<const _DISK_CONFIG_HEADER*>(c.planned->data()), 1), KX_OK);
        }
        const std::string file = fileFor(c.newEnd);
        Put(file + "BATCH_FILE_RUNNING 00000 of 00001\r\n");
        EXPECT_EQ(ReadAndRun(), c.read);
        EXPECT_EQ(Got(), "BATCH_FILE_PROCESSED " + std::string(c.tag) + "\r\n" + file);
        EXPECT_EQ(g->startSector, gStart);
        EXPECT_EQ(g->sectorCount, gCount);
    }
}

// A run of two operations cut short: checked against the layout the
// finished ones leave, and the operation the cut stopped counts as finished
// when the disks hold its result and the layout after it.
TEST_F(NativeEngine, ARunCutAfterAnOperationIsCheckedAgainstTheLayoutItLeaves) {
    ASSERT_EQ(Start(), KX_OK);
    // The file was written when G was 16 tracks smaller: its first operation
    // grows G to newEnd, its second labels G at that size.
    const auto [g, gStart, gCount, cyl, before] = GWrittenSmaller();
    ASSERT_NE(g, nullptr);
    auto fileFor = [&](u32 newEnd) {
        UNIQUE_PARTITION_ID grown = IdOf(g, "TOOLS");
        grown.endSector = newEnd;
        return WrittenSmaller(
            {new KXBatchAdjust(before, gStart, newEnd), new KXBatchSetVolLabel(grown, kxBatchLabel("NEWNAME"))},
            gStart, gCount, cyl);
    };
    struct Case {
        const char* name;
        u32 newEnd;
        const char* mark;
        KXRESULT read;
        const char* tag;
    } cases[] = {
        {"cut in the second, the first's layout on the disks", gStart + gCount, "00001 of 00002", KX_OK,
         "Carried on after a cut in operation 2 of 2"},
        {"cut in the first, its result and layout on the disks", gStart + gCount, "00000 of 00002", KX_OK,
         "Carried on after a cut in operation 1 of 2"},
        {"cut in the second, the disks not as the first leaves them", gStart + gCount + cyl, "00001 of 00002",
         KX_ERR_BATCH_LAYOUT, "Error 625 after a cut in operation 2 of 2"},
        {"cut in the first, its result not on the disks", gStart + gCount + cyl, "00000 of 00002",
         KX_ERR_BATCH_LAYOUT, "Error 625 after a cut in operation 1 of 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::run({"mlabel", "-i", At(gStart), "::TOOLS"});
        const std::string file = fileFor(c.newEnd);
        Put(file + "BATCH_FILE_RUNNING " + c.mark + "\r\n");
        EXPECT_EQ(ReadAndRun(), c.read);
        EXPECT_EQ(Got(), "BATCH_FILE_PROCESSED " + std::string(c.tag) + "\r\n" + file);
        // The second operation ran only after a check that passed.
        EXPECT_EQ(Label(gStart).find("NEWNAME") != std::string::npos, c.read == KX_OK) << Label(gStart);
        EXPECT_EQ(g->startSector, gStart);
        EXPECT_EQ(g->sectorCount, gCount);
    }
}

// A run of two operations cut in its first, a hide or a format: carried on
// after the hide when the disks hold its type byte, with the format again
// when the cut left its partition in place holding anything, refused when
// the disks are not the layout before it with that change alone.
TEST_F(NativeEngine, ARunCutInAHideOrAFormatGoesOnByWhatTheDisksHold) {
    ASSERT_EQ(Start(), KX_OK);
    partition_info_tag* g = Lettered('G');
    partition_info_tag* e = Lettered('E');
    ASSERT_NE(g, nullptr);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(g->type, 0x01);
    const u8 gType = g->type, gKind = g->fsKind;
    const u32 gCount = g->sectorCount;
    const std::string eAt = (folder_ / "disks" / "disk1.img").string() + "@@" + std::to_string(e->startSector * 512ull);
    auto hideThenLabel = [&] {
        return std::vector<KXBatchOperation*>{new KXBatchHide(IdOf(g, "TOOLS")),
                                              new KXBatchSetVolLabel(IdOf(e, "E"), kxBatchLabel("NEWNAME"))};
    };
    auto formatThenLabel = [&] {
        return std::vector<KXBatchOperation*>{new KXBatchFormat(IdOf(g, "TOOLS"), FS_FAT, kxBatchLabel("FRESH"), 'G'),
                                              new KXBatchSetVolLabel(IdOf(e, "E"), kxBatchLabel("NEWNAME"))};
    };
    struct Case {
        const char* name;
        bool format;
        u8 type, kind;
        u32 count;
        KXRESULT read;
        const char* tag;
    } cases[] = {
        {"the hide's type byte written", false, 0x11, gKind, gCount, KX_OK,
         "Carried on after a cut in operation 1 of 2"},
        {"the type byte written and the size changed", false, 0x11, gKind, gCount - 63, KX_ERR_BATCH_LAYOUT,
         "Error 625 after a cut in operation 1 of 2"},
        {"the format's boot sector not yet written", true, gType, FS_UNFORMATTED, gCount, KX_OK,
         "Carried on after a cut in operation 1 of 2"},
        {"the format's partition of another size", true, gType, FS_UNFORMATTED, gCount - 63, KX_ERR_BATCH_LAYOUT,
         "Error 625 after a cut in operation 1 of 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::run({"mlabel", "-i", eAt, "::E"});
        testsupport::run({"mlabel", "-i", At(g->startSector), "::TOOLS"});
        g->type = gType, g->fsKind = gKind, g->sectorCount = gCount;
        const std::string file = BatchFor(c.format ? formatThenLabel() : hideThenLabel());
        Put(file + "BATCH_FILE_RUNNING 00000 of 00002\r\n");
        // What the cut left of G, as the start reads it.
        g->type = c.type, g->fsKind = c.kind, g->sectorCount = c.count;
        EXPECT_EQ(ReadAndRun(), c.read);
        EXPECT_EQ(Got(), "BATCH_FILE_PROCESSED " + std::string(c.tag) + "\r\n" + file);
        // The second operation ran only after a check that passed, the
        // format again before it.
        const std::string eLabel = testsupport::run({"mlabel", "-s", "-i", eAt, "::"}).out;
        EXPECT_EQ(eLabel.find("NEWNAME") != std::string::npos, c.read == KX_OK) << eLabel;
        EXPECT_EQ(Label(g->startSector).find("FRESH") != std::string::npos, c.format && c.read == KX_OK)
            << Label(g->startSector);
    }
    g->type = gType, g->fsKind = gKind, g->sectorCount = gCount;
}

// A cut between the mark after a delete and the clearing of the delete's
// record, which the delete keeps until its mark: the start follows the
// record again, and the run goes on with the operation after the delete
// rather than counting that one finished.
TEST_F(NativeEngine, ADeletesRecordLeftBehindItsMarkDoesNotFinishTheNextOperation) {
    ASSERT_EQ(Start(), KX_OK);
    partition_info_tag* e = Lettered('E');
    ASSERT_NE(e, nullptr);
    disk_info_tag* disk1 = e->disk;
    // The primary the delete took, in disk 1's free cylinder.
    partition_info_tag* gap = disk1->firstPi;
    while (gap && !(kxIsFree(gap) && !kxIsLogical(gap))) gap = gap->next;
    ASSERT_NE(gap, nullptr);
    const u32 goneStart = gap->startSector + disk1->sectorsPerTrack;
    const u32 goneCount = gap->sectorCount - disk1->sectorsPerTrack;
    UNIQUE_PARTITION_ID gone{};
    gone.diskNumber = static_cast<u16>(disk1->diskNumber);
    gone.partClass = VPART_PRIMARY;
    gone.startSector = goneStart;
    gone.endSector = goneStart + goneCount;
    gone.partType = 0x06;
    gone.fsKind = FS_FAT;
    gone.driveLetter = '*';
    std::string file =
        BatchFor({new KXBatchDelete(gone), new KXBatchSetVolLabel(IdOf(e, "E"), kxBatchLabel("NEWNAME"))});
    // The configuration the file was written over still had it.
    const std::string configured = "PARTITION_CONFIG ";
    {
        Lines one;
        PartitionConfigCheck pc(gone.diskNumber, goneStart, goneCount, 0x06, FS_FAT);
        ASSERT_EQ(pc.WriteOp(&one), KX_OK);
        const std::size_t at = file.find(configured);
        ASSERT_NE(at, std::string::npos);
        file.insert(at, one.text);
    }
    Put(file + "BATCH_FILE_RUNNING 00001 of 00002\r\n");
    RECOVERY_RECORD rec{};
    rec.kind = RECREC_DELETE;
    rec.tableSector = 0;
    rec.tableIndex = 3;
    rec.start = goneStart;
    rec.count = goneCount;
    rec.finalType = 0x06;
    rec.finalKind = FS_FAT;
    partition_info_tag region{};
    region.tableSector = PI_NO_TABLE_SECTOR;
    region.tableIndex = PI_NO_TABLE_INDEX;
    u32 sector = 0;
    ASSERT_EQ(kxRecordSector(disk1, &region, &sector), KX_OK);
    ASSERT_EQ(kxWriteRecord(disk1, sector, &rec), KX_OK);
    ASSERT_EQ(enStopEngine(), KX_OK);
    started_ = false;
    ASSERT_EQ(Start(), KX_OK);
    ASSERT_GT(enFinishedAtStart(), 0u);
    EXPECT_EQ(ReadAndRun(), KX_OK);
    EXPECT_EQ(Got(), "BATCH_FILE_PROCESSED Carried on after a cut in operation 2 of 2\r\n" + file);
    e = Lettered('E');
    ASSERT_NE(e, nullptr);
    const std::string eAt = (folder_ / "disks" / "disk1.img").string() + "@@" + std::to_string(e->startSector * 512ull);
    const std::string eLabel = testsupport::run({"mlabel", "-s", "-i", eAt, "::"}).out;
    EXPECT_NE(eLabel.find("NEWNAME"), std::string::npos) << eLabel;
}

// The Windows volume in NTFS: the batch file is read through the system's
// file access (libntfs-3g), the run formats an NTFS logical drive with the
// engine's own formatter, and the tag reaches the quarantined Windows
// partition through the engine's NTFS file code.
class NativeEngineNtfs : public NativeEngine {
protected:
    const char* Layout() const override { return "ntfs"; }
    // The files on C: as a separate machine's file layer sees them.
    void PutOnC(const std::string& text) const {
        auto m = machine::Machine::load(folder_);
        machine::FileStatus s = m->files().write_file(kFile, {text.begin(), text.end()});
        ASSERT_TRUE(s.ok()) << s.message;
    }
    std::string CatOnC(partition_info_tag* c) const {
        auto copy = tmp_.path() / "c.img";
        testsupport::write_file(copy, testsupport::read_bytes(Image(), c->startSector * 512ull, c->sectorCount * 512ull));
        return testsupport::run({"/usr/bin/ntfscat", "-f", copy.string(), "KX_AX20.KXB"}).out;
    }
};

TEST_F(NativeEngineNtfs, FormatsAnNtfsDriveAndTagsTheFileOnTheQuarantinedNtfsWindowsPartition) {
    ASSERT_EQ(Start(), KX_OK);
    partition_info_tag* d = Lettered('D');
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->fsKind, FS_NTFS);
    const u32 dStart = d->startSector, dCount = d->sectorCount;
    std::string file =
        BatchFor(new KXBatchFormat(IdOf(d, "NTFSDATA"), FS_NTFS, kxBatchLabel("AT BOOT"), 'D'));
    PutOnC(file);
    ntQuarantineWinDir();
    partition_info_tag* c = GetWindowsPartition();
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->flags & PI_QUARANTINED);
    testsupport::RecordingBridge bridge;
    RunOneOperation();
    EXPECT_EQ(CatOnC(c), "BATCH_FILE_PROCESSED \r\n" + file);
    const u64 cStart = c->startSector, cCount = c->sectorCount;
    for (partition_info_tag* pi = c->disk->firstPi; pi; pi = pi->next) pi->flags &= ~(PI_QUARANTINED | PI_LOCKED);
    EXPECT_EQ(enStopEngine(), KX_ERR_MUST_REBOOT);
    started_ = false;
    auto copy = tmp_.path() / "d.img";
    testsupport::write_file(copy, testsupport::read_bytes(Image(), dStart * 512ull, dCount * 512ull));
    std::string info = testsupport::run({"/usr/bin/ntfsinfo", "-m", "-f", copy.string()}).out;
    EXPECT_NE(info.find("Volume Version: 1.2"), std::string::npos) << info;
    EXPECT_NE(info.find("Volume Name: AT BOOT\n"), std::string::npos) << info;
    // The old files went with the format.
    EXPECT_NE(testsupport::run({"/usr/bin/ntfscat", "-f", copy.string(), "README.TXT"}).status, 0);
    EXPECT_EQ(testsupport::run({"/usr/bin/ntfsfix", "-n", copy.string()}).status, 0);
    auto cCopy = tmp_.path() / "c2.img";
    testsupport::write_file(cCopy, testsupport::read_bytes(Image(), cStart * 512, cCount * 512));
    EXPECT_EQ(testsupport::run({"/usr/bin/ntfsfix", "-n", cCopy.string()}).status, 0);
}

}  // namespace

// A label queued for an NTFS logical drive is set at boot through the
// engine's NTFS code: the files stay, ntfs-3g reads the new name.
TEST_F(NativeEngineNtfs, LabelsAnNtfsDriveAtBootAndKeepsItsFiles) {
    ASSERT_EQ(Start(), KX_OK);
    partition_info_tag* d = Lettered('D');
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->fsKind, FS_NTFS);
    const u64 dStart = d->startSector, dCount = d->sectorCount;
    auto copy = tmp_.path() / "d.img";
    auto readme = [&] {
        testsupport::write_file(copy, testsupport::read_bytes(Image(), dStart * 512, dCount * 512));
        return testsupport::run({"/usr/bin/ntfscat", "-f", copy.string(), "README.TXT"});
    };
    const testsupport::RunResult before = readme();
    ASSERT_EQ(before.status, 0) << before.out;
    std::string file = BatchFor(new KXBatchSetVolLabel(IdOf(d, "NTFSDATA"), kxBatchLabel("NEW NAME")));
    PutOnC(file);
    ntQuarantineWinDir();
    testsupport::RecordingBridge bridge;
    RunOneOperation();
    partition_info_tag* c = GetWindowsPartition();
    ASSERT_NE(c, nullptr);
    for (partition_info_tag* pi = c->disk->firstPi; pi; pi = pi->next) pi->flags &= ~(PI_QUARANTINED | PI_LOCKED);
    enStopEngine();
    started_ = false;
    const testsupport::RunResult after = readme();
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(after.out, before.out);
    std::string info = testsupport::run({"/usr/bin/ntfsinfo", "-m", "-f", copy.string()}).out;
    EXPECT_NE(info.find("Volume Name: NEW NAME\n"), std::string::npos) << info;
    EXPECT_EQ(testsupport::run({"/usr/bin/ntfsfix", "-n", copy.string()}).status, 0);
}
