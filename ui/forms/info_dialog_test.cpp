// The information dialog opened from the main window: its figures once the
// analysis has run, compared with what minfo, fsck.fat, dumpe2fs, ntfs-3g's
// tools and Linux's HPFS driver say of the same volume.
#include <QLabel>
#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "dialog_driver.h"
#include "uiforms/dlginfo.h"
#include "umlinux.h"

namespace {

class InfoDialogTest : public opdialogs::DialogTest {
protected:
    // Every label of the dialog by name, once the analysis has returned;
    // the pages that are shown; a picture of each.
    struct Seen {
        std::map<std::string, std::string> labels;
        std::vector<std::string> tabs;
    };
    Seen Open(VPartition* p, const std::string& picture) {
        Select(p);
        Seen seen;
        driver.On("TdlgInfo", {[&](QDialog& dlg) {
            auto& d = dynamic_cast<TdlgInfo&>(dlg);
            if (!d.Analysed()) return false;
            for (QLabel* l : d.findChildren<QLabel*>())
                if (!l->objectName().isEmpty()) seen.labels[l->objectName().toStdString()] = l->text().toStdString();
            for (int i = 0; i < d.tabControl->count(); ++i) {
                if (!d.tabControl->isTabVisible(i)) continue;
                seen.tabs.push_back(d.tabControl->tabText(i).toStdString());
                d.tabControl->setCurrentIndex(i);
                opdialogs::Screenshot(d, picture + "-" + std::to_string(seen.tabs.size()));
            }
            d.btnCancel->click();
            return true;
        }});
        window->Action("mnuInfo")->trigger();
        EXPECT_EQ(driver.results.size(), 1u);
        driver.results.clear();
        return seen;
    }
};

// A number as the dialog writes it, thousands grouped by commas.
std::string Grouped(std::uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// The first number that the pattern's group catches in the text.
std::uint64_t Caught(const std::string& text, const char* pattern) {
    std::smatch m;
    const std::regex re(pattern);
    if (!std::regex_search(text, m, re)) {
        ADD_FAILURE() << "no " << pattern << " in\n" << text;
        return 0;
    }
    return std::stoull(m[1]);
}

// The FAT volumes of every kind: the pages against fsck.fat -v (layout and
// used clusters), minfo (serial), mdir (free bytes) and the files mtools
// copies out (counts and sizes).
TEST_F(InfoDialogTest, FatFiguresAreThoseOfTheOutsideTools) {
    Make("mixed");
    WindowTest::Open();
    for (const char* label : {"TOOLS", "BIGDATA", "DATA"}) {
        SCOPED_TRACE(label);
        VPartition* p = Labelled(label);
        ASSERT_NE(p, nullptr);
        const int disk = p->Drive()->diskNumber;
        const u32 start = p->Start(), size = p->Size();
        const entest::SfPart entry = entest::SfdiskEntry(Image(disk), start);
        const std::string fsck = FsckCopy(disk, start, size, true).out;
        const std::string volume = ImageAt(disk, start);
        const std::string minfo = testsupport::run({"minfo", "-i", volume, "::"}).out;
        const std::string mdir = testsupport::run({"mdir", "-/", "-i", volume, "::"}).out;

        // Files and directories as mtools copies them out, and the bytes
        // their clusters hold.
        const u64 cluster = Caught(fsck, R"((\d+) bytes per cluster)");
        ASSERT_GT(cluster, 0u);
        testsupport::TempDir out;
        ASSERT_EQ(testsupport::run({"mcopy", "-s", "-n", "-i", volume, "::*", out.path().string()}).status, 0);
        u64 files = 0, dirs = 0, fileBytes = 0, fileClusters = 0;
        for (auto& e : std::filesystem::recursive_directory_iterator(out.path())) {
            if (e.is_directory()) {
                ++dirs;
                continue;
            }
            ++files;
            fileBytes += e.file_size();
            fileClusters += (e.file_size() + cluster - 1) / cluster;
        }
        ASSERT_GT(files, 0u);

        Seen seen = Open(p, std::string("dialog-info-") + label);
        auto& l = seen.labels;
        EXPECT_EQ(seen.tabs, (std::vector<std::string>{"Disk Usage", "Cluster Waste", "Partition Info", "FAT Info"}));
        EXPECT_EQ(l["lblFPSVal"], Grouped(entry.start));
        EXPECT_EQ(l["lblTPSVal"], Grouped(entry.size));
        EXPECT_EQ(l["lblLPSVal"], Grouped(entry.start + entry.size - 1));
        const std::string serial = minfo.substr(minfo.find("serial number: ") + 15, 8);
        EXPECT_EQ(l["lblSerialNumVal"], serial.substr(0, 4) + ":" + serial.substr(4));

        const u64 reserved = Caught(fsck, R"((\d+) reserved sectors?)");
        const u64 fats = Caught(fsck, R"((\d+) FATs)");
        const u64 perFat = Caught(fsck, R"(bytes per FAT \(= (\d+) sectors\))");
        EXPECT_EQ(l["lblFATFFSVal"], Grouped(reserved));
        EXPECT_EQ(l["lblFATSPFValStr"], Grouped(perFat) + " in each of " + std::to_string(fats) + " FATs");
        EXPECT_EQ(l["lblFATFDSVal"], Grouped(Caught(fsck, R"(Data area starts at byte \d+ \(sector (\d+)\))")));
        if (fsck.find("root directory entries") != std::string::npos) {
            const u64 entries = Caught(fsck, R"((\d+) root directory entries)");
            EXPECT_EQ(l["lblFATRDCValStr"], Grouped(entries) + " entries in " + Grouped(entries * 32 / 512) + " sectors");
        }
        EXPECT_EQ(l["lblCurClustSizeVal"], cluster == 512 ? "512 Bytes" : std::to_string(cluster / 1024) + " K");

        // Usage: the partition's bytes, the free bytes mdir counts, the rest used.
        const u64 total = u64{entry.size} * 512;
        u64 free = 0;
        {
            std::smatch m;
            ASSERT_TRUE(std::regex_search(mdir, m, std::regex(R"(([0-9 ]+) bytes free)"))) << mdir;
            for (char c : m[1].str())
                if (c != ' ') free = free * 10 + static_cast<u64>(c - '0');
        }
        EXPECT_EQ(l["lblUsageTotalVal"], Grouped(total));
        EXPECT_EQ(l["lblUsageFreeVal"], Grouped(free));
        EXPECT_EQ(l["lblUsageUsedVal"], Grouped(total - free));
        EXPECT_EQ(l["lblUsageBadVal"], "0");

        // What the files and directories take, cluster by cluster.
        const u64 used = Caught(fsck, R"(files, (\d+)/\d+ clusters)");
        const u64 dirBytes = used * cluster - fileClusters * cluster;
        EXPECT_EQ(l["lblFATBIFValStr"], "bytes in " + std::to_string(files) + " files (0 hidden files)");
        EXPECT_EQ(l["lblFATBIFVal"], Grouped(fileClusters * cluster));
        // FAT32's root directory lies in clusters of its own and counts with the others.
        const bool rootInClusters = fsck.find("root directory entries") == std::string::npos;
        EXPECT_EQ(l["lblFATBIDValStr"],
                  "bytes in " + std::to_string(dirs + rootInClusters) + " directories (0 hidden directories)");
        EXPECT_EQ(l["lblFATBIDVal"], Grouped(dirBytes));
        EXPECT_EQ(l["lblClustTotalVal"], Grouped(used * cluster));
        EXPECT_EQ(l["lblClustDataVal"], Grouped(fileBytes + dirBytes));
        EXPECT_EQ(l["lblClustWasteVal"], Grouped(used * cluster - fileBytes - dirBytes));
    }
}

// An ext2 volume: its place as sfdisk reads it, filled by the file system
// to its last sector as dumpe2fs says, on the one page the engine gives.
TEST_F(InfoDialogTest, Ext2VolumeShowsItsPartitionPage) {
    Make("mixed");
    WindowTest::Open();
    VPartition* p = Labelled("linux");
    ASSERT_NE(p, nullptr);
    const entest::SfPart entry = entest::SfdiskEntry(Image(0), p->Start());
    testsupport::TempDir copy;
    const auto image = copy.path() / "ext2.img";
    testsupport::write_file(image, testsupport::read_bytes(Image(0), u64{entry.start} * 512, std::size_t{entry.size} * 512));
    const std::string dump = testsupport::run({testsupport::sbin("dumpe2fs"), "-h", image.string()}).out;
    const u64 blocks = Caught(dump, R"(Block count:\s+(\d+))"), blockSize = Caught(dump, R"(Block size:\s+(\d+))");

    Seen seen = Open(p, "dialog-info-ext2");
    auto& l = seen.labels;
    EXPECT_EQ(seen.tabs, std::vector<std::string>{"Partition Info"});
    EXPECT_EQ(entry.type, 0x83);
    EXPECT_EQ(l["lblPartTypeVal"], "Linux Ext2");
    EXPECT_EQ(l["lblFPSVal"], Grouped(entry.start));
    EXPECT_EQ(l["lblTPSVal"], Grouped(blocks * blockSize / 512));
    EXPECT_EQ(l["lblLPSVal"], Grouped(entry.start + entry.size - 1));
    EXPECT_EQ(l["lblSerialNumVal"], "None");
}

// One attribute of an ntfsinfo dump of a record: resident or not, and its
// data and allocated sizes.
struct Attribute {
    bool found = false, resident = false;
    u64 data = 0, allocated = 0;
};

Attribute AttributeOf(const std::string& dump, const std::string& name) {
    Attribute a;
    const std::size_t at = dump.find("Dumping attribute " + name + " ");
    if (at == std::string::npos) return a;
    const std::size_t end = dump.find("Dumping attribute ", at + 1);
    const std::string block = dump.substr(at, end == std::string::npos ? std::string::npos : end - at);
    a.found = true;
    a.resident = block.find("Resident: \t\t Yes") != std::string::npos;
    std::smatch m;
    if (std::regex_search(block, m, std::regex(R"(Data size:\s+(\d+))"))) a.data = std::stoull(m[1]);
    if (std::regex_search(block, m, std::regex(R"(Allocated size:\s+(\d+))"))) a.allocated = std::stoull(m[1]);
    return a;
}

// The NTFS volumes: the NTFS Info page against ntfsinfo, the usage against
// ntfscluster, and the check's figures against the records ntfs-3g lists:
// the user files and their data outside the records, the directories and
// their index blocks, the system's clusters the rest of those in use.
TEST_F(InfoDialogTest, NtfsFiguresAreThoseOfNtfs3g) {
    Make("ntfs");
    WindowTest::Open();
    for (const char* label : {"SYSTEM", "NTFSDATA"}) {
        SCOPED_TRACE(label);
        VPartition* p = Labelled(label);
        ASSERT_NE(p, nullptr);
        const entest::SfPart entry = entest::SfdiskEntry(Image(0), p->Start());
        testsupport::TempDir copy;
        const std::string image = (copy.path() / "ntfs.img").string();
        testsupport::write_file(image, testsupport::read_bytes(Image(0), u64{entry.start} * 512, std::size_t{entry.size} * 512));
        auto tool = [&](std::vector<std::string> args) {
            args.push_back("-f");
            args.push_back(image);
            auto r = testsupport::run(args);
            EXPECT_EQ(r.status, 0) << args[0] << "\n" << r.out;
            return r.out;
        };
        const std::string meta = tool({"/usr/bin/ntfsinfo", "-m"});
        const std::string clusters = tool({"/usr/bin/ntfscluster", "-i"});
        const u64 cluster = Caught(meta, R"(Cluster Size:\s*(\d+))");
        ASSERT_GT(cluster, 0u);

        // Every record ntfs-3g lists under the root, by kind.
        std::set<u64> files, dirs = {5};
        const std::string listing = testsupport::run({"/usr/bin/ntfsls", "-R", "-F", "-i", "-f", image}).out;
        const std::regex line(R"(^\s*(\d+)\s+(.*?)(/?)$)");
        std::istringstream in(listing);
        for (std::string l; std::getline(in, l);) {
            std::smatch m;
            if (l.empty() || l.back() == ':' || !std::regex_match(l, m, line)) continue;
            if (m[2] == "." || m[2] == "..") continue;
            (m[3] == "/" ? dirs : files).insert(std::stoull(m[1]));
        }
        ASSERT_FALSE(files.empty());
        u64 fileBytes = 0, fileClusters = 0, unused = 0, indexClusters = 0;
        for (u64 f : files) {
            const Attribute data = AttributeOf(tool({"/usr/bin/ntfsinfo", "-i", std::to_string(f)}), "$DATA");
            ASSERT_TRUE(data.found) << f;
            if (data.resident) continue;
            fileBytes += data.data;
            fileClusters += data.allocated / cluster;
            unused += data.allocated - data.data;
        }
        for (u64 d : dirs)
            indexClusters += AttributeOf(tool({"/usr/bin/ntfsinfo", "-i", std::to_string(d)}), "$INDEX_ALLOCATION").allocated / cluster;
        const u64 total = Caught(clusters, R"(clusters per volume\s*:\s*(\d+))");
        const u64 freeClusters = Caught(clusters, R"(clusters of free space\s*:\s*(\d+))");
        const u64 reserved = total - freeClusters - fileClusters - indexClusters;

        Seen seen = Open(p, std::string("dialog-info-") + label);
        auto& l = seen.labels;
        EXPECT_EQ(seen.tabs, (std::vector<std::string>{"Disk Usage", "Partition Info", "NTFS Info"}));
        EXPECT_EQ(l["lblNTFSVerVal"], std::to_string(Caught(meta, R"(Volume Version:\s*(\d+)\.)")) + "." +
                                          std::to_string(Caught(meta, R"(Volume Version:\s*\d+\.(\d+))")));
        EXPECT_EQ(l["lblNTFSBPSValStr"], Grouped(Caught(meta, R"(Sector Size:\s*(\d+))")) + " (512 bytes per physical sector)");
        const u64 perCluster = cluster / 512;
        EXPECT_EQ(l["lblNTFSClustSizeVal"], (cluster < 1024 ? Grouped(cluster) + " bytes" : Grouped(cluster / 1024) + " K bytes") +
                                                " (" + Grouped(perCluster) + " sectors per cluster)");
        EXPECT_EQ(l["lblNTFSMFTVal"], Grouped(Caught(meta, R"(LCN of Data Attribute for FILE_MFT:\s*(\d+))")));
        const u64 record = Caught(meta, R"(MFT Record Size:\s*(\d+))");
        EXPECT_EQ(l["lblNTFSFRSVal"], record < 1024 ? Grouped(record) + " bytes" : Grouped(record / 1024) + " K bytes");

        EXPECT_EQ(l["lblUsageTotalVal"], Grouped(Caught(clusters, R"(bytes per volume\s*:\s*(\d+))")));
        EXPECT_EQ(l["lblUsageFreeVal"], Grouped(Caught(clusters, R"(bytes of free space\s*:\s*(\d+))")));
        EXPECT_EQ(l["lblUsageUsedVal"], Grouped((total - freeClusters) * cluster));
        EXPECT_EQ(l["lblUsageBadVal"], "0");

        EXPECT_EQ(l["lblNTFSBIFValStr"], "bytes in " + Grouped(files.size()) + " files (" + Grouped(fileClusters) + " clusters)");
        EXPECT_EQ(l["lblNTFSBIFVal"], Grouped(fileBytes));
        EXPECT_EQ(l["lblNTFSBUFCVal"], Grouped(unused));
        EXPECT_EQ(l["lblNTFSBIIValStr"], "bytes in " + Grouped(dirs.size()) + " indexes (" + Grouped(indexClusters) + " clusters)");
        EXPECT_EQ(l["lblNTFSBIIVal"], Grouped(indexClusters * cluster));
        EXPECT_EQ(l["lblNTFSBRSValStr"], "bytes reserved by system (" + Grouped(reserved) + " clusters)");
        EXPECT_EQ(l["lblNTFSBRSVal"], Grouped(reserved * cluster));
    }
}

// The HPFS volume: the analysis against what Linux's driver finds on it,
// mounted strictly: the files and directories, the sectors the files fill
// (HPFS gives a file no more than its size needs), one FNODE each, one
// directory block of four sectors for each directory (the entries of each
// fit into one), and the rest of the used sectors the system's.
TEST_F(InfoDialogTest, HpfsFiguresAreThoseLinuxFinds) {
    ASSERT_EQ(testsupport::uml_missing(), "") << "the HPFS checks need Linux's driver";
    Make("hpfs");
    WindowTest::Open();
    VPartition* p = Labelled("OS2DATA");
    ASSERT_NE(p, nullptr);
    const entest::SfPart entry = entest::SfdiskEntry(Image(0), p->Start());
    testsupport::TempDir copy;
    const auto image = copy.path() / "hpfs.img";
    testsupport::write_file(image, testsupport::read_bytes(Image(0), u64{entry.start} * 512, std::size_t{entry.size} * 512));
    auto r = testsupport::run_uml({{image, false}},
                                  "M=$WORK/mnt; mkdir -p $M\n"
                                  "mount -t hpfs -o ro,check=strict /dev/ubda $M && cd $M &&\n"
                                  "find . -printf 'ENTRY %y %s %h\\t%f\\n' && stat -f -c 'FS %S %b %f %c %d' . && echo END\n",
                                  copy.path() / "uml");
    ASSERT_TRUE(r.finished) << r.problem;
    ASSERT_NE(r.output.find("END"), std::string::npos) << r.output;
    EXPECT_EQ(testsupport::uml_driver_errors(r), "") << r.output;
    u64 files = 0, dirs = 0, bytes = 0, sectors = 0;
    u64 unit = 0, total = 0, free = 0, dirBlocks = 0, freeDirBlocks = 0;
    // The bytes of each directory's entries: 32 and the name, in fours.
    std::map<std::string, u64> entryBytes;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string tag, kind;
        words >> tag;
        if (tag == "FS") words >> unit >> total >> free >> dirBlocks >> freeDirBlocks;
        if (tag != "ENTRY") continue;
        u64 size = 0;
        words >> kind >> size;
        const std::size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        const std::size_t at = line.find(' ', line.find(' ', line.find(' ') + 1) + 1) + 1;
        const std::string parent = line.substr(at, tab - at);
        if (line.substr(tab + 1) != ".") entryBytes[parent] += (32 + line.size() - tab - 1 + 3) / 4 * 4;
        if (kind == "d") {
            ++dirs;
            continue;
        }
        ASSERT_EQ(kind, "f") << line;
        ++files;
        bytes += size;
        sectors += (size + 511) / 512;
    }
    ASSERT_EQ(unit, 512u) << r.output;
    ASSERT_GT(files, 0u);
    // With the entries, the "." entry and the end entry, well inside a block.
    for (const auto& [dir, used] : entryBytes) ASSERT_LT(used, 1800u) << dir;
    const u64 dirblkSectors = dirs * 4;
    // A fiftieth of the volume, at most 4096 sectors, is held back from the
    // free space as the system's.
    const u64 reserve = std::min<u64>({total / 50, 4096, free});
    const u64 system = total - free + reserve - sectors - dirblkSectors - (files + dirs);

    Seen seen = Open(p, "dialog-info-OS2DATA");
    auto& l = seen.labels;
    EXPECT_EQ(seen.tabs, (std::vector<std::string>{"Disk Usage", "Partition Info", "HPFS Info"}));
    EXPECT_EQ(l["lblHPFSFDBValStr"], Grouped(freeDirBlocks) + " out of " + Grouped(dirBlocks));
    EXPECT_EQ(l["lblHPFSBIFVal"], Grouped(bytes));
    EXPECT_EQ(l["lblHPFSBIFValStr"], "bytes in " + Grouped(files) + " files (" + Grouped(sectors) + " sectors)");
    EXPECT_EQ(l["lblHPFSBUFSVal"], Grouped(sectors * 512 - bytes));
    EXPECT_EQ(l["lblHPFSBIDVal"], Grouped(dirblkSectors * 512));
    EXPECT_EQ(l["lblHPFSBIDValStr"], "bytes in " + Grouped(dirs) + " directories (" + Grouped(dirblkSectors) + " sectors)");
    EXPECT_EQ(l["lblHPFSFnodeVal"], Grouped((files + dirs) * 512));
    EXPECT_EQ(l["lblHPFSFnodeValStr"], "bytes in file/dir Fnodes (" + Grouped(files + dirs) + " sectors)");
    EXPECT_EQ(l["lblHPFSBRSVal"], Grouped(system * 512));
    EXPECT_EQ(l["lblHPFSBRSValStr"], "bytes reserved by system (" + Grouped(system) + " sectors)");
    EXPECT_EQ(l["lblHPFSBEAVal"], "0");
}

// Cancel while the analysis runs: the dialog stays until the analysis has
// returned, then closes with Cancel, and the bridge it put in place is gone.
TEST_F(InfoDialogTest, CancelDuringTheAnalysisClosesOnceItReturns) {
    Make("mixed");
    WindowTest::Open();
    VPartition* p = Labelled("TOOLS");
    ASSERT_NE(p, nullptr);
    Select(p);
    UIBRIDGE* before = ui;
    bool clicked = false, shownAfterClick = false;
    driver.On("TdlgInfo", {[&](QDialog& dlg) {
        auto& d = dynamic_cast<TdlgInfo&>(dlg);
        if (d.Analysed() || !d.btnCancel->isEnabled() || ui == before) return false;
        d.btnCancel->click();
        clicked = true;
        shownAfterClick = d.isVisible();
        return true;
    }});
    window->Action("mnuInfo")->trigger();
    ASSERT_TRUE(clicked) << "the analysis let no one cancel it";
    EXPECT_TRUE(shownAfterClick);
    EXPECT_EQ(driver.results, std::vector<int>{mrCancel});
    EXPECT_EQ(ui, before);
}

}  // namespace
