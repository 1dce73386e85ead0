// Layout changes (size, cluster size, FAT type, root capacity) on mkfs.fat
// volumes filled by mtools, checked with fsck.fat, mtools and sfdisk.
#include <gtest/gtest.h>

#include <regex>

#include "core/kxle.h"

#include "core/limits.h"
#include "fat/fat_bootcode.h"
#include "fat/fat_engine_calls.h"
#include "fat_ea_fixture.h"
#include "fat_geometry_internal.h"
#include "fat_move_fixture.h"
#include "fat_test_disk.h"

namespace {

using namespace fatmove;

constexpr std::uint32_t Cylinders(std::uint32_t k) { return k * 16065 - 63; }

std::vector<std::uint32_t> notices;
KXRESULT RecordNotice(u32 change, partition_info_tag*, u32* quarantine, u32, u32) {
    notices.push_back(change);
    *quarantine = 0;
    return KX_OK;
}

struct Target {
    std::uint32_t sectors;
    std::uint32_t clusterBytes;
    std::uint8_t type;  // 1, 2, 3
    std::uint32_t root;
};

class GeometryChange : public MoveVolume {
protected:
    void SetUp() override {
        MoveVolume::SetUp();
        notices.clear();
        FAT_ENGINE_CALLS calls{RecordNotice, nullptr};
        FatSetEngineCalls(&calls);
    }
    void TearDown() override {
        FatSetEngineCalls(nullptr);
        MoveVolume::TearDown();
    }

    // A volume whose files lie behind a large file that is deleted again,
    // so they sit in its middle and end as well as at its start.
    void Populate(int bits, std::uint32_t sectors, int spc, std::uint32_t room, std::size_t filler,
                  std::vector<std::string> mkfs = {}) {
        Make(bits, sectors, spc, mkfs);
        // Free cylinders behind the partition for the cases that grow it.
        fs::resize_file(img, fs::file_size(img) + std::uint64_t{room} * 16065 * 512);
        if (filler) {
            std::mt19937 rng(7);
            fs::path host = tmp.path() / "FILLER.BIN";
            testsupport::write_file(host, Content(rng, filler));
            auto r = Mtools({"mcopy", host.string(), "::/FILLER.BIN"});
            ASSERT_EQ(r.status, 0) << r.out;
        }
        Fill(static_cast<std::uint32_t>(sectors + spc), 45, 20000);
        if (filler) {
            ASSERT_EQ(Mtools({"mdel", "::/FILLER.BIN"}).status, 0);
        }
        Thin(4);
    }

    int Change(const Target& t, int testBad = 0) {
        FAT_LIMITS limits;
        limits.InitLimitsForBatch(pi->startSector, t.sectors);
        limits.InitFATLimitsForBatch(t.clusterBytes, t.type, t.root);
        return vol->ChangeGeometry(&limits, testBad);
    }

    // The listing without the free space and the counts, which the layout
    // and the saved boot sector change.
    std::string Listing() {
        auto r = Mtools({"mdir", "-/", "-a", "::/"});
        EXPECT_EQ(r.status, 0) << r.out;
        std::istringstream in(r.out);
        std::string line, out;
        while (std::getline(in, line))
            if (line.find("bytes free") == std::string::npos && line.find("BOOTSECT F16") == std::string::npos &&
                !std::regex_search(line, std::regex("^ +[0-9]+ files ")))
                out += line + "\n";
        return out;
    }

    struct TableEntry {
        std::uint64_t size = 0;
        int type = -1;
    };
    TableEntry Sfdisk() {
        auto r = testsupport::run({testsupport::sbin("sfdisk"), "-d", img.string()});
        EXPECT_EQ(r.status, 0) << r.out;
        TableEntry e;
        std::smatch m;
        if (std::regex_search(r.out, m, std::regex("start=\\s*63, size=\\s*(\\d+), type=([0-9a-f]+)"))) {
            e.size = std::stoull(m[1]);
            e.type = std::stoi(m[2], nullptr, 16);
        }
        return e;
    }

    // What fsck.fat -v says of the partition now.
    fattest::FsckView View() {
        partSectors = Sfdisk().size ? static_cast<std::uint32_t>(Sfdisk().size) : partSectors;
        auto r = testsupport::run({testsupport::sbin("fsck.fat"), "-n", "-v", Extract().string()});
        return fattest::ParseFsck(r.out);
    }
};

struct Case {
    const char* name;
    int bits;
    std::uint32_t sectors;
    int spc;
    std::uint32_t filler;  // bytes of the file deleted after the fill
    std::vector<std::string> mkfs;
    Target to;
    int wantBits;
    std::uint8_t wantType;
};

TEST_F(GeometryChange, FilesTreeLabelAndSerialSurviveEveryChange) {
    const std::uint32_t c3 = Cylinders(3), c5 = Cylinders(5), c1 = Cylinders(1), c2 = Cylinders(2);
    const Case cases[] = {
        {"FAT16 shrink", 16, c5, 2, 26'000'000, {}, {c3, 1024, 2, 512}, 16, 0x04},
        {"FAT16 grow", 16, c3, 2, 12'000'000, {}, {c5, 1024, 2, 512}, 16, 0x06},
        {"FAT16 cluster x2", 16, c5, 2, 14'000'000, {}, {c5, 2048, 2, 512}, 16, 0x06},
        {"FAT16 cluster x1/2", 16, c5, 4, 14'000'000, {}, {c5, 1024, 2, 512}, 16, 0x06},
        {"FAT16 cluster x4", 16, c5, 2, 14'000'000, {}, {c5, 4096, 2, 512}, 16, 0x06},
        {"FAT16 larger root", 16, c5, 2, 0, {}, {c5, 1024, 2, 1536}, 16, 0x06},
        {"FAT16 smaller root", 16, c5, 2, 0, {"-r", "1024"}, {c5, 1024, 2, 512}, 16, 0x06},
        {"FAT16 shrink, x2 and root", 16, c5, 2, 20'000'000, {}, {c3, 2048, 2, 1024}, 16, 0x04},
        {"FAT12 grow becomes FAT16", 12, c1, 4, 3'000'000, {}, {c2, 1024, 2, 512}, 16, 0x04},
        {"FAT12 cluster x2", 12, c1, 4, 3'000'000, {}, {c1, 4096, 1, 512}, 12, 0x01},
        {"FAT12 shrink", 12, c2, 8, 7'000'000, {}, {c1, 4096, 1, 512}, 12, 0x01},
        {"FAT32 grow", 32, c5, 1, 14'000'000, {}, {Cylinders(6), 512, 3, 0}, 32, 0x0B},
        {"FAT32 to FAT16", 32, c5, 1, 14'000'000, {}, {c5, 1024, 2, 512}, 16, 0x06},
        {"FAT32 shrink", 32, Cylinders(6), 1, 30'000'000, {}, {c5, 512, 3, 0}, 32, 0x0B},
        {"FAT32 cluster x2", 32, Cylinders(9), 1, 40'000'000, {}, {Cylinders(9), 1024, 3, 0}, 32, 0x0B},
        {"FAT32 cluster x1/2", 32, Cylinders(9), 2, 40'000'000, {}, {Cylinders(9), 512, 3, 0}, 32, 0x0B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Populate(c.bits, c.sectors, c.spc, 2, c.filler, c.mkfs);
        const std::string before = Listing();
        auto head = Mtools({"mdir", "::/"}).out;
        std::string label = head.substr(0, head.find("Directory"));
        Mount();
        ASSERT_EQ(Change(c.to), KX_OK);
        EXPECT_EQ(notices.back(), 9u);
        Close();
        TableEntry t = Sfdisk();
        EXPECT_EQ(t.size, c.to.sectors);
        EXPECT_EQ(t.type, c.wantType);
        partSectors = c.to.sectors;
        EXPECT_EQ(FsckFindings(false), "");
        // The new layout takes the whole partition, as a format does.
        const Bytes boot = testsupport::read_bytes(img, START * 512ull, 512);
        const std::uint32_t total = kxGetLe16(boot.data() + 19) ? kxGetLe16(boot.data() + 19) : kxGetLe32(boot.data() + 32);
        EXPECT_EQ(total, c.to.sectors);
        fattest::FsckView view = View();
        EXPECT_EQ(view.bits, c.wantBits);
        EXPECT_EQ(Listing(), before);
        EXPECT_EQ(TreeDifference(), "");
        head = Mtools({"mdir", "::/"}).out;
        EXPECT_EQ(head.substr(0, head.find("Directory")), label);
        auto info = Mtools({"minfo", "::"});
        EXPECT_NE(info.out.find("cluster size: " + std::to_string(c.to.clusterBytes / 512) + " sectors"), std::string::npos)
            << info.out;
    }
}

// The old boot sector goes into BOOTSECT.F16 on the way to FAT32 and comes
// back from it; a file that holds no boot sector is not trusted.
TEST_F(GeometryChange, Fat16ToFat32AndBack) {
    const std::uint32_t c5 = Cylinders(5);
    Populate(16, c5, 2, 0, 14'000'000);
    const std::string before = Listing();
    const Bytes oldBoot = testsupport::read_bytes(img, START * 512ull, 512);
    auto head = Mtools({"mdir", "::/"}).out;
    const std::string label = head.substr(0, head.find("Directory"));

    Mount();
    ASSERT_EQ(Change({c5, 512, 3, 0}), KX_OK);
    Close();
    EXPECT_EQ(Sfdisk().type, 0x0B);
    EXPECT_EQ(FsckFindings(false), "");
    EXPECT_EQ(View().bits, 32);
    EXPECT_EQ(Listing(), before);
    EXPECT_NE(Mtools({"mdir", "-a", "::/"}).out.find("BOOTSECT F16"), std::string::npos);
    EXPECT_EQ(Mtools({"mdir", "-a", "::/"}).out.find("DYN_ROOT"), std::string::npos);
    HostFile("BOOTSECT.F16", oldBoot);
    EXPECT_EQ(TreeDifference(), "");
    head = Mtools({"mdir", "::/"}).out;
    EXPECT_EQ(head.substr(0, head.find("Directory")), label);

    Mount();
    ASSERT_EQ(Change({c5, 1024, 2, 512}), KX_OK);
    Close();
    EXPECT_EQ(Sfdisk().type, 0x06);
    EXPECT_EQ(FsckFindings(false), "");
    EXPECT_EQ(View().bits, 16);
    EXPECT_EQ(Listing(), before);
    EXPECT_EQ(TreeDifference(), "");
    const Bytes back = testsupport::read_bytes(img, START * 512ull, 512);
    EXPECT_TRUE(std::equal(back.begin() + 62, back.begin() + 510, oldBoot.begin() + 62)) << "the saved boot code";
    head = Mtools({"mdir", "::/"}).out;
    EXPECT_EQ(head.substr(0, head.find("Directory")), label);

    // Again to FAT32, then the saved sector replaced by something else: the
    // way back writes the built-in boot sector.
    Mount();
    ASSERT_EQ(Change({c5, 512, 3, 0}), KX_OK);
    Close();
    fs::path junk = tmp.path() / "junk";
    testsupport::write_file(junk, Bytes(512, 0x41));
    ASSERT_EQ(Mtools({"mattrib", "-r", "::/BOOTSECT.F16"}).status, 0);
    ASSERT_EQ(Mtools({"mcopy", "-o", junk.string(), "::/BOOTSECT.F16"}).status, 0);
    HostFile("BOOTSECT.F16", Bytes(512, 0x41));
    Mount();
    ASSERT_EQ(Change({c5, 1024, 2, 512}), KX_OK);
    Close();
    EXPECT_EQ(FsckFindings(false), "");
    EXPECT_EQ(TreeDifference(), "");
    Bytes builtIn(512, 0);
    FatWriteBootCode(builtIn.data(), FAT_TYPE_16);
    const Bytes now = testsupport::read_bytes(img, START * 512ull, 512);
    EXPECT_TRUE(std::equal(now.begin() + 62, now.begin() + 510, builtIn.begin() + 62)) << "the built-in boot code";
}

// Layouts that cannot be had are refused before anything is written.
TEST_F(GeometryChange, RefusalsWriteNothing) {
    const std::uint32_t c5 = Cylinders(5);
    struct Case {
        const char* name;
        int bits, spc;
        Target to;
        int result;
    };
    const Case cases[] = {
        // A larger root puts cluster 5 into the new system area.
        {"bad cluster where the root grows", 16, 2, {c5, 1024, 2, 1536}, FAT_ERR_BAD_SECTOR_SYSTEM},
        // Long names: more root entries than any fixed root holds.
        {"FAT32 root too large for FAT16", 32, 1, {c5, 1024, 2, 512}, 2025},
        {"cluster size no power of two", 16, 2, {c5, 3072, 2, 512}, KX_ERR_BAD_ARGUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make(c.bits, c5, c.spc);
        if (c.result == FAT_ERR_BAD_SECTOR_SYSTEM) {
            // Cluster 5 marked bad in both FAT copies.
            const Bytes boot = testsupport::read_bytes(img, START * 512ull, 512);
            const std::uint32_t reserved = kxGetLe16(boot.data() + 14), perFat = kxGetLe16(boot.data() + 22);
            for (std::uint32_t copy = 0; copy < 2; ++copy)
                testsupport::write_bytes(img, (START + reserved + std::uint64_t{copy} * perFat) * 512 + 5 * 2,
                                         Bytes{0xF7, 0xFF});
        } else if (c.bits == 32) {
            std::vector<std::string> cmd{"mcopy"};
            for (int i = 0; i < 560; ++i) {
                fs::path f = tmp.path() / "many" / ("A long file name in the root number " + std::to_string(i));
                fs::create_directories(f.parent_path());
                testsupport::write_file(f, Bytes(10, 'x'));
                cmd.push_back(f.string());
            }
            cmd.push_back("::/");
            auto r = Mtools(cmd);
            ASSERT_EQ(r.status, 0) << r.out;
        }
        const Bytes image = ReadImage(img);
        Mount();
        if (c.result == FAT_ERR_BAD_SECTOR_SYSTEM) {
            ASSERT_TRUE(FatIsBad(vol->vars->fat->GetNextCluster(5))) << "fixture: sectors per FAT";
        }
        EXPECT_EQ(Change(c.to), c.result);
        Close();
        EXPECT_TRUE(ReadImage(img) == image);
    }
}

// Stopped after the partition grew or after the type was hidden, while the
// old layout still holds: the partition gets its size and type back and
// the volume is as it was.
TEST_F(GeometryChange, FailureBeforeTheSwitchGivesBackSizeAndType) {
    const std::uint32_t c3 = Cylinders(3), c5 = Cylinders(5);
    struct Case {
        const char* name;
        std::uint32_t sectors;
        Target to;
        int testBad;
        bool full;
        std::string faults;
        int result;
        int type;
    };
    const Case cases[] = {
        // The read test of the added sectors meets a locked region.
        {"grown, then the sector test fails", c3, {c5, 1024, 2, 512}, 1, false,
         "disk1.read." + std::to_string(START + c3 + 100) + " = 33", 53, 0x06},
        // DYN_ROOT made, then no room to clear the larger FAT32 system area.
        {"FAT32 conversion without room", c5, {c5, 512, 3, 0}, 0, true, "", FAT_ERR_NO_FREE_CLUSTER, 0x06},
        // The user stops the alignment moves.
        {"cancelled while aligning", c3, {c3, 4096, 2, 512}, 0, false, "", 7, 0x06},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Populate(16, c.sectors, 2, 2, 0);
        if (c.full) {
            // Free clusters past the data all marked bad but 100: far fewer
            // than the data in the way of the larger system area.
            Mount();
            FAT_VARS* v = vol->vars;
            const std::uint64_t fat0 = (START + std::uint64_t{v->reservedSects}) * 512;
            const std::uint64_t perFat = std::uint64_t{v->sectsPerFat} * 512;
            Bytes fat = testsupport::read_bytes(img, fat0, perFat);
            FAT_VARS nv;
            ASSERT_EQ(nv.CalculateVars(32, 512, c.to.sectors, 1, v->FirstDataSect(), 2, 0, 1), KX_OK);
            std::uint32_t kept = 0;
            for (u32 cl = v->SectToClust(nv.FirstDataSect()) + 1; cl <= v->GetLastClust(); ++cl)
                if (v->fat->GetNextCluster(cl) == 0 && ++kept > 100) kxPutLe16(fat.data() + 2 * cl, 0xFFF7);
            Close();
            testsupport::write_bytes(img, fat0, fat);
            testsupport::write_bytes(img, fat0 + perFat, fat);
        }
        const std::string before = Listing();
        Mount(c.faults);
        bridge.cancelAfterProgressCalls = c.result == 7 ? 3 : -1;
        EXPECT_EQ(Change(c.to, c.testBad), c.result);
        bridge.cancelAfterProgressCalls = -1;
        Close();
        TableEntry t = Sfdisk();
        EXPECT_EQ(t.size, c.sectors);
        EXPECT_EQ(t.type, c.type);
        partSectors = c.sectors;
        EXPECT_EQ(FsckFindings(false), "");
        EXPECT_EQ(Listing(), before);
        // A failed conversion leaves the saved boot sector behind.
        auto diff = TreeDifference();
        EXPECT_TRUE(diff == "" || diff == "extra BOOTSECT.F16\n") << diff;
    }
}

// A write that fails while the directories get their new numbers, or in the
// critical part after them: the error comes back and the partition keeps
// the marker type, so nothing mounts the half-changed volume.
TEST_F(GeometryChange, WriteErrorsWhileSwitchingLeaveTheTypeHidden) {
    const std::uint32_t c3 = Cylinders(3), c5 = Cylinders(5);
    struct Case {
        const char* name;
        Target to;
        bool inDirectory;  // else the old root's last sector, which no move rewrites
    };
    const Case cases[] = {
        {"a directory cluster", {c3, 1024, 2, 512}, true},
        {"the root in its place", {c5, 1024, 2, 1536}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Populate(16, c5, 2, 0, 0);
        Mount();
        std::uint32_t sector = 0;
        if (c.inDirectory) {
            FAT_FILE* f = nullptr;
            ASSERT_EQ(vol->OpenFile("WIDE_B", &f, 0), KX_OK);
            sector = vol->vars->ClustToSect(vol->GetStartClust(&f->entry));
            delete f;
        } else {
            sector = vol->vars->FirstRootSect() + vol->vars->GetRootSects() - 1;
        }
        Close();
        Mount("disk1.write." + std::to_string(START + sector) + " = 29");
        EXPECT_NE(Change(c.to), KX_OK);
        Close();
        EXPECT_EQ(Sfdisk().type, 0x3C);
    }
}

// What the new layout puts in clusters the old one holds free (the grown
// root, the larger FAT32 tables) is written before the point of no return:
// a write error there fails the change with the old volume whole and its
// type given back.
TEST_F(GeometryChange, WriteErrorsInFreeClustersLeaveTheOldVolume) {
    const std::uint32_t c5 = Cylinders(5);
    struct Case {
        const char* name;
        Target to;
    };
    const Case cases[] = {
        {"the root grown into the data area", {c5, 1024, 2, 1536}},
        {"the FAT32 tables over old data clusters", {c5, 512, 3, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Populate(16, c5, 2, 0, 0);
        const std::string before = Listing();
        Mount();
        FAT_VARS nv;
        const bool fat32 = c.to.type == 3;
        ASSERT_EQ(nv.CalculateVars(fat32 ? 32 : 1, 512, c.to.sectors, c.to.clusterBytes / 512, vol->vars->FirstDataSect(), 2,
                                   c.to.root, fat32 ? 1 : 0),
                  KX_OK);
        // The last sector of the grown root, or of the first FAT32 table.
        const std::uint32_t sector = fat32 ? nv.reservedSects + nv.sectsPerFat - 1 : nv.FirstRootSect() + nv.GetRootSects() - 1;
        ASSERT_GE(sector, vol->vars->FirstDataSect()) << "past the old system area";
        Close();
        Mount("disk1.write." + std::to_string(START + sector) + " = 29");
        EXPECT_NE(Change(c.to), KX_OK);
        Close();
        EXPECT_EQ(Sfdisk().type, 0x06);
        EXPECT_EQ(View().bits, 16);
        EXPECT_EQ(FsckFindings(false), "");
        EXPECT_EQ(Listing(), before);
        auto diff = TreeDifference();
        EXPECT_TRUE(diff == "" || diff == "extra BOOTSECT.F16\n") << diff;
    }
}

// The switch's writes in the order its recovery reads them, from the power
// line's log: the journal and its new record before one flush, which comes
// before the entry takes the marker type; the record cleared only after the
// entry's final type has been flushed. The moves' note of the type goes
// after the type came back, and under the record's flush.
TEST_F(GeometryChange, JournalAndRecordShareAFlushBeforeTheMarkerType) {
    const std::uint32_t c3 = Cylinders(3), c5 = Cylinders(5);
    struct Case {
        const char* name;
        std::uint32_t sectors;
        Target to;
    };
    const Case cases[] = {
        {"grown", c3, {c5, 1024, 2, 512}},
        {"shrunk", c5, {c3, 1024, 2, 512}},
        {"a larger root", c5, {c5, 1024, 2, 1536}},
        {"to FAT32", c5, {c5, 512, 3, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Populate(16, c.sectors, 2, 2, 0);
        Mount("\n[power]\nlog = 1");
        const std::uint32_t fat0 = START + vol->vars->reservedSects, fat1 = fat0 + vol->vars->sectsPerFat;
        const fs::path logPath = tmp.path() / "state" / "power.log";
        fs::remove(logPath);
        ASSERT_EQ(Change(c.to), KX_OK);
        Close();
        struct Event {
            bool flush = false;
            std::uint32_t sector = 0, count = 0;
        };
        std::vector<Event> events;
        std::istringstream log(ReadText(logPath));
        for (std::string line; std::getline(log, line);) {
            if (line == "flush disk1") {
                events.push_back({true, 0, 0});
                continue;
            }
            std::istringstream w(line);
            std::string n, disk;
            std::uint32_t sector = 0, count = 0;
            if (w >> n >> disk >> sector >> count && disk == "disk1") events.push_back({false, sector, count});
        }
        // The record's sector lies on the track before the partition.
        auto onTrack = [](const Event& e) { return !e.flush && e.sector > 0 && e.sector < START; };
        const auto first = std::find_if(events.begin(), events.end(), onTrack);
        ASSERT_NE(first, events.end()) << "no record written";
        const auto last = std::find_if(events.rbegin(), events.rend(), onTrack).base() - 1;
        ASSERT_GT(last, first) << "the record is not cleared";
        const std::size_t record = static_cast<std::size_t>(first - events.begin());
        const std::size_t cleared = static_cast<std::size_t>(last - events.begin());
        ASSERT_GT(record, 0u);
        EXPECT_FALSE(events[record - 1].flush) << "the journal flushed apart from its record";
        auto flushedBetween = [&](std::size_t from, std::size_t to) {
            return from < to && std::any_of(events.begin() + static_cast<std::ptrdiff_t>(from) + 1,
                               events.begin() + static_cast<std::ptrdiff_t>(to),
                               [](const Event& e) { return e.flush; });
        };
        // The last write of entry 1 alone before the record clears the note.
        std::size_t note = record;
        while (note > 0 && !(!events[note].flush && events[note].count == 1 &&
                             (events[note].sector == fat0 || events[note].sector == fat1)))
            --note;
        if (note > 0) {
            EXPECT_FALSE(flushedBetween(note, record)) << "the note's clearing flushed apart from the record";
            std::size_t back = note;
            while (back > 0 && (events[back].flush || events[back].sector != 0)) --back;
            EXPECT_TRUE(flushedBetween(back, note)) << "the note cleared before the type came back";
        }
        std::size_t hide = record + 1;
        while (hide < events.size() && (events[hide].flush || events[hide].sector != 0)) ++hide;
        ASSERT_LT(hide, cleared) << "no table write between the record and its clearing";
        EXPECT_TRUE(flushedBetween(record, hide)) << "the marker type before the record's flush";
        // The entry's last write gives it its final type.
        std::size_t final = events.size() - 1;
        while (final > hide && (events[final].flush || events[final].sector != 0)) --final;
        EXPECT_LT(final, cleared) << "the entry written after the record's clearing";
        EXPECT_TRUE(flushedBetween(final, cleared)) << "the record cleared before the final type's flush";
        const Bytes sector = testsupport::read_bytes(img, std::uint64_t{events[record].sector} * 512, 512);
        EXPECT_EQ(std::count(sector.begin(), sector.end(), 0), 512) << "the record left behind";
        EXPECT_NE(Sfdisk().type, FAT_MARKER_TYPE);
        partSectors = c.to.sectors;
        EXPECT_EQ(FsckFindings(false), "");
    }
}

// With the test asked for, sectors of the added part that cannot be read
// are bad clusters of the new FAT.
TEST_F(GeometryChange, AddedSectorsAreTestedWhenAsked) {
    const std::uint32_t c3 = Cylinders(3), c5 = Cylinders(5);
    Populate(16, c3, 2, 2, 0);
    const std::uint32_t badSector = c3 + 5000;
    Mount("disk1.read." + std::to_string(START + badSector) + " = 23");
    ASSERT_EQ(Change({c5, 1024, 2, 512}, 1), KX_OK);
    Close();
    Mount();
    const u32 c = vol->vars->SectToClust(badSector);
    EXPECT_TRUE(FatIsBad(vol->vars->fat->GetNextCluster(c)));
    EXPECT_EQ(vol->vars->CountBadClusts(), 1u);
    Close();
    partSectors = c5;
    EXPECT_EQ(FsckFindings(false), "");
    EXPECT_EQ(TreeDifference(), "");
}

// The extended-attribute file is re-based on a copy that takes its place,
// and the handles in the directory entries stay.
TEST_F(GeometryChange, ExtendedAttributesFollowTheClusterSize) {
    const std::uint32_t c3 = Cylinders(3);
    Populate(16, c3, 2, 0, 0);
    fattest::EaSpec shape;
    shape.clustBytes = 1024;
    shape.sets = {fattest::EaSoundList(1), fattest::EaSoundList(2), fattest::EaSoundList(3)};
    fs::path host = tmp.path() / "ea";
    testsupport::write_file(host, fattest::EaFile(shape));
    ASSERT_EQ(Mtools({"mcopy", host.string(), "::/EADATA.SF"}).status, 0);
    Mount();
    FAT_FILE* f = nullptr;
    ASSERT_EQ(vol->OpenFile("\\EADATA.SF", &f, 0), KX_OK);
    const std::uint32_t at = vol->DirSector(f->entryClust, f->entrySect), off = f->entryIdx * 32;
    delete f;
    ASSERT_EQ(vol->OpenFile("\\ROOT4.TXT", &f, 0), KX_OK);
    const std::uint32_t fileAt = vol->DirSector(f->entryClust, f->entrySect), fileOff = f->entryIdx * 32;
    delete f;
    Close();
    const Bytes name{'E', 'A', ' ', 'D', 'A', 'T', 'A', ' ', ' ', 'S', 'F'};
    testsupport::write_bytes(img, (START + std::uint64_t{at}) * 512 + off, name);
    testsupport::write_bytes(img, (START + std::uint64_t{fileAt}) * 512 + fileOff + 20, Bytes{2, 0});
    for (std::uint32_t spc : {4u, 1u}) {
        SCOPED_TRACE(spc);
        Mount();
        ASSERT_EQ(vol->CheckEas(), KX_OK);
        ASSERT_EQ(Change({c3, spc * 512, 2, 512}), KX_OK);
        Close();
        Mount();
        EXPECT_EQ(vol->CheckEas(), KX_OK);
        // The header counts the index in clusters of the new size.
        ASSERT_EQ(vol->OpenFile(FAT_EA_FILE_NAME, &f, 0), KX_OK);
        u8 header[64] = {};
        ASSERT_EQ(vol->Read(f, header, sizeof header), KX_OK);
        EXPECT_EQ(kxGetLe16(header + 32), 2048u / (spc * 512));
        delete f;
        f = nullptr;
        EXPECT_EQ(vol->OpenFile(FAT_EA_TEMP_NAME, &f, 0), FAT_ERR_NOT_FOUND);
        delete f;
        f = nullptr;
        ASSERT_EQ(vol->OpenFile("\\ROOT4.TXT", &f, 0), KX_OK);
        EXPECT_EQ(f->entry.GetHigh(), 2u) << "the file's EA handle";
        delete f;
        f = nullptr;
        Close();
        EXPECT_EQ(FsckFindings(false), "");
    }
}

// A FAT32 root of long names holds more entries than the usual fixed root;
// the FAT16 root is laid out for all of them.
TEST_F(GeometryChange, LargeFat32RootFitsTheFixedRoot) {
    const std::uint32_t c5 = Cylinders(5);
    Make(32, c5, 1);
    std::vector<std::string> cmd{"mcopy"};
    for (int i = 0; i < 370; ++i) {
        const std::string name = "Root file with a long name " + std::to_string(i);
        HostFile(name, Bytes(1 + i % 700, static_cast<std::uint8_t>(i)));
        cmd.push_back((tree / name).string());
    }
    cmd.push_back("::/");
    auto r = Mtools(cmd);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string before = Listing();
    Mount();
    u32 used = 0;
    ASSERT_EQ(vol->CountRootEntries(&used), KX_OK);
    ASSERT_GT(used, 1024u);
    ASSERT_EQ(Change({c5, 1024, 2, 512}), KX_OK);
    EXPECT_GE(vol->vars->rootEntries, used);
    Close();
    EXPECT_EQ(FsckFindings(false), "");
    EXPECT_EQ(Listing(), before);
    EXPECT_EQ(TreeDifference(), "");
}

// Files that already lie on the grid of the doubled cluster stay where they
// are: only the metadata changes.
TEST_F(GeometryChange, AlignedFilesAreNotMovedForALargerCluster) {
    const std::uint32_t c3 = Cylinders(3);
    Make(16, c3, 2);
    std::vector<std::string> cmd{"mcopy"};
    std::mt19937 rng(11);
    for (int i = 0; i < 12; ++i) {
        const std::string name = "F" + std::to_string(i) + ".BIN";
        HostFile(name, Content(rng, 2048 * (1 + i % 3)));
        cmd.push_back((tree / name).string());
    }
    cmd.push_back("::/");
    auto r = Mtools(cmd);
    ASSERT_EQ(r.status, 0) << r.out;
    // Each file's first sector on the disk, by its first cluster as mtools
    // reads it in the layout of the moment.
    auto starts = [&]() {
        Mount();
        const std::uint64_t data = START + std::uint64_t{vol->vars->FirstDataSect()};
        const std::uint32_t spc = vol->vars->sectsPerClust;
        Close();
        std::vector<std::uint64_t> out;
        for (int i = 0; i < 12; ++i) {
            std::string shown = Mtools({"mshowfat", "::/F" + std::to_string(i) + ".BIN"}).out;
            std::smatch m;
            EXPECT_TRUE(std::regex_search(shown, m, std::regex("<(\\d+)"))) << shown;
            out.push_back(data + (std::stoull(m[1]) - 2) * spc);
        }
        return out;
    };
    const std::vector<std::uint64_t> before = starts();
    Mount();
    ASSERT_EQ(Change({c3, 2048, 2, 512}), KX_OK);
    Close();
    EXPECT_EQ(starts(), before) << "a file moved";
    EXPECT_EQ(FsckFindings(false), "");
    EXPECT_EQ(TreeDifference(), "");
}

}  // namespace
