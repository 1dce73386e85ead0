// CONVERT.EXE on a machine of `ntsim create`: a data drive at once, the
// system's drive at the next start through the Session Manager's run.
// mtools says what the FAT volume held; ntfs-3g's tools read the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ntfstools.h"
#include "diskfixture.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The "handover" layout: C: at 63 over four cylinders, DATA16 a logical
// drive at cylinder 5 over seven.
constexpr std::uint32_t CYL = 16065;
constexpr std::uint32_t C_START = 63, C_COUNT = 4 * CYL - 63;
constexpr std::uint32_t D_TABLE = 5 * CYL, D_START = 5 * CYL + 63, D_COUNT = 7 * CYL - 63;

Bytes Pattern(std::size_t n, int seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 31 + seed * 7 + i / 253) & 0xFF);
    return b;
}

class ConvertProgram : public ::testing::Test {
public:
    testsupport::TempDir tmp;
    fs::path machine;
    fs::path disk;

    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        machine = tmp.path() / "machine";
        testsupport::make_machine(machine, "handover");
        disk = machine / "disks" / "disk0.img";
    }

    std::string At(std::uint32_t start) const { return disk.string() + "@@" + std::to_string(std::uint64_t{start} * 512); }

    std::string Mtools(std::vector<std::string> cmd, std::uint32_t start) {
        cmd.insert(cmd.begin() + 1, {"-i", At(start)});
        cmd.insert(cmd.begin(), {"env", "MTOOLS_SKIP_CHECK=1"});
        testsupport::RunResult r = testsupport::run(cmd);
        EXPECT_EQ(r.status, 0) << cmd[2] << ": " << r.out;
        return r.out;
    }

    void Put(std::uint32_t start, const std::string& path, const Bytes& data) {
        fs::path host = tmp.path() / "put.bin";
        testsupport::write_file(host, data);
        Mtools({"mcopy", "-o", host.string(), "::" + path}, start);
    }

    std::map<std::string, Bytes> FatFiles(std::uint32_t start) {
        std::map<std::string, Bytes> out;
        std::istringstream lines(Mtools({"mdir", "-/", "-a", "-b", "::"}, start));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("::", 0) != 0 || line.back() == '/') continue;
            fs::path host = tmp.path() / "got.bin";
            Mtools({"mcopy", "-n", line, host.string()}, start);
            out[line.substr(2)] = testsupport::read_file(host);
        }
        return out;
    }

    // The partition's bytes alone, for ntfs-3g's tools.
    std::string Extract(std::uint32_t start, std::uint32_t count) {
        fs::path part = tmp.path() / "part.img";
        testsupport::write_file(part, testsupport::read_bytes(disk, std::uint64_t{start} * 512, std::size_t{count} * 512));
        return part.string();
    }

    std::string Oem(std::uint32_t start) {
        Bytes b = testsupport::read_bytes(disk, std::uint64_t{start} * 512 + 3, 8);
        return std::string(b.begin(), b.end());
    }

    std::uint8_t Type(std::uint32_t table) { return testsupport::read_bytes(disk, std::uint64_t{table} * 512 + 446 + 4, 1)[0]; }

    // The machine the helpers act on.
    void Use(const fs::path& folder) {
        machine = folder;
        disk = folder / "disks" / "disk0.img";
    }

    // machine.ini's [power] section replaced by `body` (none when empty).
    void SetPower(const std::string& body) {
        fs::path ini = machine / "machine.ini";
        Bytes b = testsupport::read_file(ini);
        std::string text(b.begin(), b.end());
        std::size_t at = text.find("\n[power]");
        if (at != std::string::npos) text.resize(at + 1);
        if (!body.empty()) text += "\n[power]\n" + body;
        testsupport::write_file(ini, Bytes(text.begin(), text.end()));
        std::error_code ec;
        for (const char* name : {"power", "power.log", "power-off"}) fs::remove(machine / "state" / name, ec);
    }

    testsupport::RunResult Convert(const std::vector<std::string>& args) {
        std::vector<std::string> cmd{"env", "NTSIM_MACHINE=" + machine.string(), CONVERT_BIN};
        cmd.insert(cmd.end(), args.begin(), args.end());
        return testsupport::run(cmd);
    }

    // BootExecute of the SYSTEM hive, read by hivexget from a copy of the hive.
    std::string BootExecute(const Bytes& hive) {
        fs::path copy = tmp.path() / "system";
        testsupport::write_file(copy, hive);
        return testsupport::run({"hivexget", copy.string(), "\\ControlSet001\\Control\\Session Manager", "BootExecute"})
            .out;
    }

    void ExpectNtfs(std::uint32_t start, std::uint32_t count, const std::map<std::string, Bytes>& files) {
        EXPECT_EQ(Oem(start), "NTFS    ");
        std::string part = Extract(start, count);
        testsupport::RunResult fix = testsupport::run({testsupport::sbin("ntfsfix"), "-n", part});
        EXPECT_EQ(fix.status, 0) << fix.out;
        std::string error;
        ExpectSame(testsupport::ntfs_tree(part, &error), files);
        EXPECT_EQ(error, "");
    }

    // Names that differ, not every byte of every file.
    static void ExpectSame(const std::map<std::string, Bytes>& got, const std::map<std::string, Bytes>& want) {
        for (const auto& [name, data] : want) {
            auto it = got.find(name);
            if (it == got.end()) ADD_FAILURE() << "missing: " << name;
            else if (it->second != data) ADD_FAILURE() << "content differs: " << name;
        }
        for (const auto& [name, data] : got)
            if (!want.count(name)) ADD_FAILURE() << "not there before: " << name;
    }
};

TEST_F(ConvertProgram, ADataDriveIsConvertedAtOnceWithEveryFile) {
    Put(D_START, "/Report for the year.doc", Pattern(40000, 1));
    Mtools({"mmd", "::/Projects"}, D_START);
    Put(D_START, "/Projects/plan.txt", Pattern(1234, 2));
    std::map<std::string, Bytes> before = FatFiles(D_START);
    ASSERT_GE(before.size(), 2u);

    testsupport::RunResult r = Convert({"d:", "/fs:ntfs", "/v"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Conversion complete"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Space required for conversion:"), std::string::npos) << r.out;
    EXPECT_EQ(Type(D_TABLE), 0x07);
    ExpectNtfs(D_START, D_COUNT, before);

    // Once NTFS, there is nothing left to convert.
    r = Convert({"D:", "/FS:NTFS"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("is already NTFS"), std::string::npos) << r.out;
}

TEST_F(ConvertProgram, TheSystemDriveIsConvertedAtTheNextStart) {
    Put(C_START, "/Some Notes Of Mine.txt", Pattern(5000, 3));
    std::map<std::string, Bytes> before = FatFiles(C_START);
    const std::string hivePath = "/WINNT/SYSTEM32/CONFIG/system";
    ASSERT_TRUE(before.count(hivePath)) << "no hive at " << hivePath;

    testsupport::RunResult r = Convert({"C:", "/FS:NTFS", "/V"});
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find("the next time the system restarts"), std::string::npos) << r.out;
    EXPECT_NE(Oem(C_START), "NTFS    ") << "C: is still FAT until the start";
    std::string scheduled = BootExecute(FatFiles(C_START)[hivePath]);
    EXPECT_NE(scheduled.find("autoconv \\??\\C: /FS:NTFS"), std::string::npos) << scheduled;
    // Asking twice lists it once.
    EXPECT_EQ(Convert({"C:", "/FS:NTFS"}).status, 3);
    before = FatFiles(C_START);
    std::string twice = BootExecute(before[hivePath]);
    EXPECT_EQ(twice.find("autoconv"), twice.rfind("autoconv")) << twice;

    std::vector<std::string> boot{"env", "NTSIM_PROGRAMS=" + fs::path(CONVERT_BIN).parent_path().string(),
                                  testsupport::ntsim_bin(), "boot", machine.string()};
    testsupport::RunResult started = testsupport::run(boot);
    EXPECT_EQ(started.status, 0) << started.out;
    EXPECT_NE(started.out.find("Conversion complete"), std::string::npos) << started.out;
    EXPECT_EQ(Type(0), 0x07);

    // The hive (and its copy) lost the conversion's entry before the conversion ran.
    std::map<std::string, Bytes> after = before;
    std::string part = Extract(C_START, C_COUNT);
    std::map<std::string, Bytes> read = testsupport::ntfs_tree(part);
    for (const std::string& hive : {hivePath, hivePath + ".alt"}) {
        ASSERT_TRUE(read.count(hive)) << hive;
        std::string left = BootExecute(read[hive]);
        EXPECT_EQ(left.find("autoconv"), std::string::npos) << hive << ": " << left;
        EXPECT_NE(left.find("autocheck autochk *"), std::string::npos) << hive << ": " << left;
        after[hive] = read[hive];
    }
    // The engine's start at boot notes itself there.
    after["/kx_info.txt"] = read["/kx_info.txt"];
    ExpectNtfs(C_START, C_COUNT, after);

    // The next start runs nothing more.
    started = testsupport::run(boot);
    EXPECT_EQ(started.status, 0) << started.out;
    EXPECT_EQ(started.out.find("autoconv"), std::string::npos) << started.out;
}

// A FAT32 D: gets no letter on NT 4.0: CONVERT says so and leaves it.
TEST_F(ConvertProgram, AFat32VolumeCannotBeNamed) {
    testsupport::RunResult made = testsupport::run({testsupport::sbin("mkfs.fat"), "-F", "32", "-s", "1", "-n", "DATA32",
                                                    "--offset", std::to_string(D_START), disk.string(),
                                                    std::to_string(D_COUNT / 2)});
    ASSERT_EQ(made.status, 0) << made.out;
    std::fstream table(disk, std::ios::in | std::ios::out | std::ios::binary);
    table.seekp(std::streamoff{D_TABLE} * 512 + 446 + 4);
    table.put(static_cast<char>(0x0B));
    table.close();
    Put(D_START, "/kept.txt", Pattern(3000, 8));
    const Bytes before = testsupport::read_bytes(disk, std::uint64_t{D_START} * 512, std::size_t{D_COUNT} * 512);
    testsupport::RunResult r = Convert({"D:", "/FS:NTFS"});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("Windows NT 4.0 has no FAT32 driver"), std::string::npos) << r.out;
    EXPECT_EQ(Type(D_TABLE), 0x0B);
    EXPECT_TRUE(testsupport::read_bytes(disk, std::uint64_t{D_START} * 512, std::size_t{D_COUNT} * 512) == before);
}

// The writes of a conversion of D: as the machine counts them, and the one
// that switches the volume (its sector 0).
struct Writes {
    std::uint64_t count = 0, switchAt = 0;
};

// D: converted with the power cut at chosen writes: a cut at or before the
// switch leaves the FAT volume whole, one after it the NTFS volume, every
// file as `before` listed it. `what` names the case in the sweep's figures.
// With `recover`, the FAT volume is judged after the engine's next start
// (a program that starts it and finds no drive Z:), which finishes what a
// cut inside a protected FAT update left.
void CutTheConversion(ConvertProgram& t, const std::string& what, bool recover = false) {
    const std::map<std::string, Bytes> before = t.FatFiles(D_START);
    const fs::path base = t.machine;

    t.Use(t.tmp.path() / "count");
    fs::copy(base, t.machine, fs::copy_options::recursive);
    t.SetPower("log = 1\n");
    testsupport::RunResult whole = t.Convert({"D:", "/FS:NTFS"});
    ASSERT_EQ(whole.status, 0) << whole.out;
    Writes w;
    std::istringstream log([&] {
        Bytes b = testsupport::read_file(t.machine / "state" / "power.log");
        return std::string(b.begin(), b.end());
    }());
    const std::string boot = " disk0 " + std::to_string(D_START) + " 1";
    for (std::string line; std::getline(log, line);) {
        std::uint64_t n = std::strtoull(line.c_str(), nullptr, 10);
        if (!n) continue;  // a flush
        w.count = n;
        // The engine's start rewrites the boot sector too; the conversion's switch is the last write of it.
        if (line.size() > boot.size() && line.compare(line.size() - boot.size(), boot.size(), boot) == 0) w.switchAt = n;
    }
    ASSERT_GT(w.switchAt, 1u);
    ASSERT_GE(w.count, w.switchAt);

    // Every write with CONVERT_CUTS=all (the sweep), else the edges and a spread between.
    std::vector<std::uint64_t> cuts;
    const char* all = std::getenv("CONVERT_CUTS");
    if (all && std::string(all) == "all") {
        for (std::uint64_t n = 1; n <= w.count; ++n) cuts.push_back(n);
    } else if (all && std::atoi(all) > 0) {
        cuts.push_back(static_cast<std::uint64_t>(std::atoi(all)));
    } else {
        for (std::uint64_t n : {std::uint64_t{1}, w.switchAt / 3, w.switchAt * 2 / 3, w.switchAt - 1, w.switchAt,
                                w.switchAt + 1, w.count})
            if (n >= 1 && n <= w.count && (cuts.empty() || cuts.back() < n)) cuts.push_back(n);
    }
    std::size_t ntfs = 0;
    for (std::uint64_t cut : cuts) {
        SCOPED_TRACE("cut at write " + std::to_string(cut) + " of " + std::to_string(w.count) + ", switch at " +
                     std::to_string(w.switchAt));
        t.Use(t.tmp.path() / "cut");
        fs::remove_all(t.machine);
        fs::copy(base, t.machine, fs::copy_options::recursive);
        t.SetPower("cut = " + std::to_string(cut) + "\n");
        EXPECT_NE(t.Convert({"D:", "/FS:NTFS"}).status, 0);
        t.SetPower("");
        if (t.Oem(D_START) == "NTFS    ") {
            ++ntfs;
            EXPECT_GT(cut, w.switchAt);
            t.ExpectNtfs(D_START, D_COUNT, before);
        } else {
            EXPECT_LE(cut, w.switchAt);
            if (recover) {
                EXPECT_EQ(t.Convert({"Z:", "/FS:NTFS"}).status, 2);
            }
            if (const char* keep = std::getenv("CONVERT_KEEP")) fs::copy(t.machine, keep, fs::copy_options::recursive);
            std::string part = t.Extract(D_START, D_COUNT);
            testsupport::RunResult fsck = testsupport::run({testsupport::sbin("fsck.fat"), "-n", part});
            EXPECT_EQ(fsck.status, 0) << fsck.out;
            ConvertProgram::ExpectSame(t.FatFiles(D_START), before);
        }
    }
    EXPECT_EQ(ntfs, static_cast<std::size_t>(std::count_if(cuts.begin(), cuts.end(), [&](std::uint64_t c) { return c > w.switchAt; })));
    // The sweep's figures.
    std::printf("conversion of D: (%s): %llu writes, the switch at write %llu; %zu cuts: %zu left FAT, %zu NTFS\n",
                what.c_str(), static_cast<unsigned long long>(w.count), static_cast<unsigned long long>(w.switchAt),
                cuts.size(), cuts.size() - ntfs, ntfs);
    fs::remove_all(t.tmp.path() / "cut");
    fs::remove_all(t.tmp.path() / "count");
}

TEST_F(ConvertProgram, APowerCutLeavesTheFatVolumeOrTheNtfsVolumeWhole) {
    Put(D_START, "/A Long Named Document.txt", Pattern(30000, 4));
    Mtools({"mmd", "::/Folder"}, D_START);
    for (int i = 0; i < 8; ++i) Put(D_START, "/Folder/note number " + std::to_string(i) + ".txt", Pattern(700 + i, i));
    CutTheConversion(*this, "FAT16");
}

// D: again over the whole partition in clusters of two sectors, file data
// in its last sector (moved away first) and a folder whose names take an
// extension record.
TEST_F(ConvertProgram, APowerCutOfAConversionThatMovesDataFirst) {
    testsupport::run({"dd", "if=/dev/zero", "of=" + disk.string(), "bs=512", "seek=" + std::to_string(D_START),
                      "count=" + std::to_string(D_COUNT), "conv=notrunc", "status=none"});
    testsupport::RunResult made =
        testsupport::run({testsupport::sbin("mkfs.fat"), "-F", "16", "-s", "2", "-g", "255/63", "-n", "DATA16",
                          "--offset", std::to_string(D_START), disk.string(), std::to_string(D_COUNT / 2)});
    ASSERT_EQ(made.status, 0) << made.out;

    Put(D_START, "/Kept at the start.txt", Pattern(20000, 5));
    const std::string folder = "/" + std::string(240, 'L');
    Mtools({"mmd", "::" + folder}, D_START);
    for (int i = 0; i < 12; ++i) Put(D_START, folder + "/entry " + std::to_string(i) + ".txt", Pattern(600 + i, 20 + i));
    // Full but for one cluster, that cluster taken by a file's end, then room again.
    std::smatch m;
    std::string dir = Mtools({"mdir", "-a", "::"}, D_START);
    ASSERT_TRUE(std::regex_search(dir, m, std::regex("([0-9 ]+) bytes free"))) << dir;
    std::string digits;
    for (char c : m[1].str())
        if (c != ' ') digits += c;
    Put(D_START, "/FILLER.BIN", Pattern(std::stoull(digits) - 2048, 6));
    Put(D_START, "/The end of the volume.bin", Pattern(2048, 7));
    Mtools({"mdel", "::/FILLER.BIN"}, D_START);
    // The last sector holds the file's data.
    Bytes last = testsupport::read_bytes(disk, (std::uint64_t{D_START} + D_COUNT - 1) * 512, 512);
    Bytes want = Pattern(2048, 7);
    ASSERT_TRUE(std::equal(last.begin(), last.end(), want.begin() + 1536));
    CutTheConversion(*this, "data moved first, extension records", true);
}

}  // namespace
