// The FAT volume a conversion test starts from, made and read by mkfs.fat
// and mtools, and what ntfs-3g's tools and our check see afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/kxerrormgr.h"
#include "ntfs/ntfs_attribute.h"
#include "ntfs/ntfs_check.h"
#include "ntfs/ntfs_convert.h"
#include "ntfs/ntfs_frs.h"
#include "ntfs/ntfs_helpers.h"
#include "ntfs/ntfs_layout.h"
#include "ntfs_convert_fat.h"
#include "ntfs_fixture.h"
#include "ntfstools.h"

namespace ntfstest {

inline constexpr std::uint32_t kSectors = 16065 * 3 - 63;

inline std::string Padded(int i) {
    std::string s = std::to_string(i);
    return std::string(3 - s.size(), '0') + s;
}

class Convert : public NtfsDisk {
public:
    partition_info_tag* pi = nullptr;

    void SetUp() override {
        NtfsDisk::SetUp();
        // FAT keeps local times; both sides read them in one zone.
        setenv("TZ", "UTC", 1);
        tzset();
    }

    // An empty FAT volume in `part`: FAT16 of 2 KB clusters unless asked otherwise.
    // `layout`: more of mkfs.fat's options.
    void MakeFat(std::uint32_t sectors, const std::string& bits = "16", const std::string& spc = "4",
                 const std::vector<std::string>& layout = {}) {
        MakeDisk(sectors);
        WriteTable(bits == "12" ? 0x01 : bits == "32" ? 0x0B : 0x06, PART_START, sectors);
        testsupport::write_file(part, Bytes(std::size_t{sectors} * 512, 0));
        std::vector<std::string> cmd{"mkfs.fat", "-F", bits, "-s", spc, "-n", "CONVTEST", "-i", "1234ABCD"};
        cmd.insert(cmd.end(), layout.begin(), layout.end());
        cmd.push_back(part.string());
        ToolOk(cmd);
    }

    // What mdir says is free.
    std::size_t FreeBytes() {
        std::smatch m;
        std::string out = MtoolsOk({"mdir", "-a", "::"});
        static const std::regex line("([0-9 ]+) bytes free");
        EXPECT_TRUE(std::regex_search(out, m, line)) << out;
        std::string digits;
        for (char c : m[1].str())
            if (c != ' ') digits += c;
        return digits.empty() ? 0 : std::stoull(digits);
    }

    // A file that takes all free space but `leave` bytes.
    void Fill(const std::string& path, std::size_t leave) { Put(path, Pattern(FreeBytes() - leave, 77)); }

    // The byte offset in `part` of the root directory's entry of an 8.3 name ("NAME    EXT").
    std::size_t RootEntry(const std::string& name11) {
        Bytes b = testsupport::read_file(part);
        std::size_t reserved = b[14] | b[15] << 8, fats = b[16], perFat = b[22] | b[23] << 8;
        std::size_t root = (reserved + fats * perFat) * 512, entries = b[17] | b[18] << 8;
        for (std::size_t i = 0; i < entries; ++i)
            if (std::string(b.begin() + root + 32 * i, b.begin() + root + 32 * i + 11) == name11) return root + 32 * i;
        ADD_FAILURE() << "no entry " << name11;
        return 0;
    }

    testsupport::RunResult Mtools(std::vector<std::string> cmd) {
        cmd.insert(cmd.begin() + 1, {"-i", part.string()});
        cmd.insert(cmd.begin(), {"env", "MTOOLS_SKIP_CHECK=1"});
        return testsupport::run(cmd);
    }
    std::string MtoolsOk(const std::vector<std::string>& cmd) {
        testsupport::RunResult r = Mtools(cmd);
        EXPECT_EQ(r.status, 0) << cmd[0] << ": " << r.out;
        return r.out;
    }

    // A file into the FAT volume with its time of last change.
    void Put(const std::string& path, const Bytes& data, const std::string& when = "2003-04-05 06:07:08") {
        fs::path host = HostFile("put.bin", data);
        testsupport::run({"touch", "-d", when, host.string()});
        MtoolsOk({"mcopy", "-m", "-o", host.string(), "::" + path});
    }

    // Every file mtools lists, by its path, with its content.
    std::map<std::string, Bytes> FatFiles() {
        std::map<std::string, Bytes> out;
        std::istringstream lines(MtoolsOk({"mdir", "-/", "-a", "-b", "::"}));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("::", 0) != 0 || line.back() == '/') continue;
            fs::path host = tmp.path() / "got.bin";
            MtoolsOk({"mcopy", "-n", line, host.string()});
            out[line.substr(2)] = testsupport::read_file(host);
        }
        return out;
    }

    // Every file and folder mdir lists: "PATH SIZE YYYY-MM-DD HH:MM".
    std::set<std::string> FatListing() {
        std::set<std::string> out;
        std::istringstream lines(MtoolsOk({"mdir", "-/", "-a", "::"}));
        static const std::regex entry("^(.{8}) (.{3}) +(<DIR>|[0-9]+) +([0-9]{4}-[0-9]{2}-[0-9]{2}) +([0-9]+):([0-9]{2}) ?( (.*))?$");
        std::string dir;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("Directory for ::", 0) == 0) {
                dir = line.substr(16);
                if (dir.back() != '/') dir += '/';
                continue;
            }
            std::smatch m;
            if (!std::regex_match(line, m, entry) || line[0] == '.') continue;
            auto trim = [](std::string t) { return t.substr(0, t.find_last_not_of(' ') + 1); };
            std::string name = m[8].length() ? m[8].str() : trim(m[1]) + (trim(m[2]).empty() ? "" : "." + trim(m[2]));
            std::string size = m[3] == "<DIR>" ? "0" : m[3].str();
            std::string hour = m[5].length() == 1 ? "0" + m[5].str() : m[5].str();
            out.insert(dir + name + " " + size + " " + m[4].str() + " " + hour + ":" + m[6].str());
        }
        return out;
    }

    // The same of `ntfsls -R -l`.
    std::set<std::string> NtfsListing() {
        std::set<std::string> out;
        std::istringstream lines(ToolOk({"ntfsls", "-R", "-l", "-f", part.string()}));
        static const std::regex entry("^ *([0-9]+) ([A-Z][a-z]{2}) +([0-9]+) ([0-9]{2}):([0-9]{2}) ([0-9]{4}) (.*)$");
        static const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
        std::string dir = "/";
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == ':') {
                dir = line.substr(0, line.size() - 1);
                if (dir.back() != '/') dir += '/';
                continue;
            }
            std::smatch m;
            if (!std::regex_match(line, m, entry) || m[7] == "." || m[7] == "..") continue;
            auto two = [](std::size_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
            std::string date = m[6].str() + "-" + two(months.find(m[2].str()) / 3 + 1) + "-" + two(std::stoul(m[3]));
            out.insert(dir + m[7].str() + " " + m[1].str() + " " + date + " " + m[4].str() + ":" + m[5].str());
        }
        return out;
    }

    // The volume converted in the machine's disk, the partition's bytes in `part` afterwards.
    // What the FAT volume held as the conversion reads it goes to `fat` when given.
    // `faults`: the machine's fault map for the run.
    int Converted(NTFS_CONVERT_REPORT* report, FAT_TREE* fat = nullptr, const std::string& faults = "") {
        PutBack();
        pi = Open(faults);
        EXPECT_NE(pi, nullptr);
        if (!pi) return -1;
        EXPECT_TRUE(pi->fsKind == FS_FAT || pi->fsKind == FS_FAT32) << int{pi->fsKind};
        if (fat) {
            EXPECT_EQ(ReadFatTree(pi, fat), KX_OK);
        }
        int r = ntfsConvertFat(pi, report);
        Extract();
        return r;
    }

    // The volume converted and judged against what mtools saw before:
    // ntfsfix, every file through ntfs-3g, names, sizes and times as mdir
    // listed them.
    void ConvertAndCompare(NTFS_CONVERT_REPORT* report, FAT_TREE* fat = nullptr) {
        const std::map<std::string, Bytes> before = FatFiles();
        const std::set<std::string> listing = FatListing();
        ASSERT_EQ(Converted(report, fat), KX_OK) << report->why;
        EXPECT_EQ(pi->fsKind, FS_NTFS);
        ToolOk({"ntfsfix", "-n", part.string()});
        std::string error;
        EXPECT_EQ(testsupport::ntfs_tree(part.string(), &error), before) << error;
        EXPECT_EQ(NtfsListing(), listing);
    }

    // Our check in report-only mode: no finding, no error.
    void CheckClean() {
        bridge.clear();
        G_pErrorList->SetupErrorList(100, 30, KX_SEV_ERROR);
        EXPECT_EQ(ntfsCheck(pi, nullptr, NTFS_CHECK_REPORT_ONLY), KX_OK);
        EXPECT_TRUE(bridge.displayed.empty() && bridge.fixesAsked.empty());
        for (const auto& d : bridge.displayed) ADD_FAILURE() << "finding " << d.code;
    }

    // The sectors of the unnamed $DATA of a file, through our engine.
    std::vector<FAT_EXTENT> NtfsRuns(const std::string& path) {
        NTFS_VOLUME* v = Volume(pi);
        u32 rec = 0, parent = 0;
        std::vector<FAT_EXTENT> out;
        EXPECT_EQ(v->FindFile(path.c_str(), &rec, &parent), KX_OK) << path;
        NTFS_FRS* frs = nullptr;
        NTFS_ATTRIBUTE* a = nullptr;
        if (v->OpenFrsAndAttribute(rec, AT_DATA, 0, nullptr, &frs, &a) == KX_OK) {
            for (RUN_TAG* r = a->IsNonResident() ? a->runs : nullptr; r; r = r->next) {
                if (!out.empty() && out.back().first + out.back().count == r->lcn) out.back().count += r->length;
                else out.push_back({r->lcn, r->length});
            }
            v->CloseFrsAndAttribute(&frs, &a);
        }
        Drop(v);
        return out;
    }
};

}  // namespace ntfstest
