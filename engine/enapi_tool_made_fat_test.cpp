// FAT volumes in the forms mkfs.fat makes on users' disks (every cluster
// size, odd reserved areas, one FAT, small and large roots, the FAT32 boot
// copy elsewhere), filled by mtools with what users keep (deep folders, long
// and odd names, empty files, files of exactly a cluster, fragmented files),
// taken through check, figures, shrink, grow, move, copy and label. After
// each step fsck.fat -n must be clean and mtools must read every file, its
// attributes and times as before.
#include <map>
#include <regex>
#include <sstream>

#include "core/limits.h"
#include "fat/fat_types.h"
#include "tool_made_test.h"
#include "umlinux.h"

namespace {

namespace fs = std::filesystem;
using seconddisk::CYL;

using toolmade::START;

struct Form {
    const char* name;
    std::uint8_t type;
    u32 cyls;
    std::vector<std::string> mkfs;
    u32 shortBy = 0;  // sectors of the partition the volume leaves unused
};

// Cluster sizes mkfs.fat allows at each size, and the reserved, FAT and
// root fields users change. mtools reads a FAT32 volume only from 65,525
// clusters on, which sizes the FAT32 ones.
const Form kForms[] = {
    {"FAT12 2 KiB", 0x01, 1, {"-F", "12", "-s", "4"}},
    {"FAT12 8 KiB", 0x01, 1, {"-F", "12", "-s", "16"}},
    {"FAT12 32 KiB", 0x01, 1, {"-F", "12", "-s", "64"}},
    {"FAT12 64 KiB", 0x01, 2, {"-F", "12", "-s", "128"}},
    {"FAT12 odd reserved, one FAT, 16 root entries", 0x01, 1,
     {"-F", "12", "-s", "8", "-R", "3", "-f", "1", "-r", "16"}},
    {"FAT12 of 4084 clusters", 0x01, 2, {"-F", "12", "-s", "4", "-r", "224", "-R", "1", "-a"}, 2 * CYL - START - 16376},
    {"FAT16 512 B", 0x06, 4, {"-F", "16", "-s", "1"}},
    {"FAT16 short of its partition", 0x06, 4, {"-F", "16", "-s", "1"}, 2 * CYL},
    {"FAT16 1 KiB, 7 reserved", 0x06, 4, {"-F", "16", "-s", "2", "-R", "7"}},
    {"FAT16 2 KiB, one FAT, 1024 root entries", 0x06, 4, {"-F", "16", "-s", "4", "-f", "1", "-r", "1024"}},
    {"FAT16 4 KiB, 112 root entries", 0x06, 4, {"-F", "16", "-s", "8", "-r", "112"}},
    {"FAT32 512 B", 0x0B, 5, {"-F", "32", "-s", "1"}},
    {"FAT32 1 KiB", 0x0B, 10, {"-F", "32", "-s", "2"}},
    {"FAT32 4 KiB", 0x0B, 34, {"-F", "32", "-s", "8"}},
    {"FAT32 backup boot at 3, 9 reserved", 0x0B, 5, {"-F", "32", "-s", "1", "-R", "9", "-b", "3"}},
    {"FAT32 one FAT, backup at 20 of 33", 0x0B, 10, {"-F", "32", "-s", "2", "-R", "33", "-b", "20", "-f", "1"}},
};

void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }

std::string Random(std::size_t size, std::uint32_t seed) {
    std::string s(size, '\0');
    for (char& c : s) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return s;
}

class ToolMadeFat : public toolmade::SecondDiskTest, public testing::WithParamInterface<Form> {
protected:
    void Build(const Form& f, bool fill = true) {
        CloseLibrary();
        Make("fat");
        // Room behind it to grow, move and copy.
        seconddisk::WriteSecondDisk(dir_, {2 * f.cyls + 5, {{f.type, START, f.cyls * CYL - START}}, {}});
        std::vector<std::string> argv = {testsupport::sbin("mkfs.fat"), "--offset", std::to_string(START),
                                         "-h", std::to_string(START), "-g", "255/63", "-n", "TOOLMADE"};
        argv.insert(argv.end(), f.mkfs.begin(), f.mkfs.end());
        argv.push_back(Image(1).string());
        argv.push_back(std::to_string((f.cyls * CYL - START - f.shortBy) / 2));
        auto r = testsupport::run(argv);
        ASSERT_EQ(r.status, 0) << r.out;
        if (fill) Fill();
        Open();
    }

    u64 BytesFree(u32 start) const {
        auto free = testsupport::run({"mdir", "-i", ImageAt(1, start), "::"});
        std::smatch m;
        static const std::regex bytesFree(R"(([0-9 ]+) bytes free)");
        EXPECT_TRUE(std::regex_search(free.out, m, bytesFree)) << free.out;
        std::string digits;
        for (char ch : m[1].str())
            if (ch != ' ') digits += ch;
        return digits.empty() ? 0 : std::stoull(digits);
    }

    u32 ClusterBytes(u32 start) const {
        auto boot = testsupport::read_bytes(Image(1), u64{start} * 512, 512);
        return 512u * boot[13];
    }

    // mtools in a UTF-8 locale, so names outside the OEM code page reach
    // the long names as a user's system wrote them.
    static testsupport::RunResult Mtools(std::vector<std::string> argv) {
        argv.insert(argv.begin(), {"env", "LC_ALL=C.UTF-8"});
        return testsupport::run(argv);
    }
    void M(const std::vector<std::string>& args, u32 start = START) const {
        std::vector<std::string> argv = {args[0], "-i", ImageAt(1, start)};
        argv.insert(argv.end(), args.begin() + 1, args.end());
        auto r = Mtools(argv);
        ASSERT_EQ(r.status, 0) << r.out;
    }
    void Put(const std::string& path, const std::string& bytes) const {
        auto local = tmp_.path() / "put.tmp";
        testsupport::write_file(local, {bytes.begin(), bytes.end()});
        M({"mcopy", "-o", local.string(), "::" + path});
    }

    // What a user keeps: deep folders, long and odd names, empty files,
    // files of exactly one cluster and one byte either side, a folder of
    // many entries, files split over the holes of deleted ones, attributes.
    void Fill() {
        const u32 cluster = ClusterBytes(START);
        std::string deep;
        for (int i = 1; i <= 10; ++i) {
            deep += "/Level " + std::to_string(i) + " of a deep tree";
            M({"mmd", "::" + deep});
            Put(deep + "/note" + std::to_string(i) + ".txt", Random(100u * i, i));
        }
        Put("/A long name with spaces, commas; and more.text", Random(5000, 1));
        Put("/name.with.many.dots.tar.gz", Random(777, 2));
        Put("/MiXeD CaSe.TxT", "mixed");
        Put("/Grüße aus Köln.txt", Random(300, 10));
        Put("/日本語のファイル.txt", Random(301, 11));
        Put("/emoji 😀.txt", Random(302, 12));
        Put("/ends with dot.", Random(303, 13));
        Put("/ leading space", Random(304, 14));
        Put("/a+b=c [1],{2};'3'.x", Random(305, 15));
        Put("/" + std::string(200, 'n') + ".long", Random(50, 3));
        Put("/EMPTY.TXT", "");
        Put("/an empty file with a long name", "");
        Put("/ONECLUST.BIN", Random(cluster, 4));
        Put("/CLUSTLES.BIN", Random(cluster - 1, 5));
        Put("/CLUSTMOR.BIN", Random(cluster + 1, 6));
        M({"mmd", "::/Many"});
        for (int i = 0; i < 150; ++i) Put("/Many/file number " + std::to_string(i) + ".dat", Random(i * 37 % 900, i));
        M({"mmd", "::/Split"});
        for (int i = 0; i < 12; ++i) Put("/Split/GAP" + std::to_string(i), Random(cluster, 100 + i));
        for (int i = 0; i < 12; i += 2) M({"mdel", "::/Split/GAP" + std::to_string(i)});
        Put("/Split/SPREAD.BIN", Random(cluster * 9 + 17, 7));
        M({"mattrib", "+r", "::/MiXeD CaSe.TxT"});
        M({"mattrib", "+h", "+s", "::/name.with.many.dots.tar.gz"});
        M({"mattrib", "-a", "::/EMPTY.TXT"});
    }

    // Every file's bytes, and the listing mtools gives of names, sizes,
    // times and attributes (the label, serial and free bytes left out).
    struct Contents {
        std::map<std::string, std::string> sums;
        std::string listing, attributes;
        bool operator==(const Contents&) const = default;
    };
    Contents Read(u32 start) const {
        Contents c;
        const fs::path out = tmp_.path() / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        auto r = Mtools({"mcopy", "-s", "-n", "-i", ImageAt(1, start), "::*", out.string()});
        EXPECT_EQ(r.status, 0) << r.out;
        for (auto& e : fs::recursive_directory_iterator(out))
            if (e.is_regular_file()) {
                auto bytes = testsupport::read_file(e.path());
                c.sums[fs::relative(e.path(), out).string()] = {bytes.begin(), bytes.end()};
            }
        auto dir = Mtools({"mdir", "-/", "-a", "-i", ImageAt(1, start), "::"});
        EXPECT_EQ(dir.status, 0) << dir.out;
        std::istringstream in(dir.out);
        for (std::string line; std::getline(in, line);)
            if (line.find("Volume") == std::string::npos && line.find("bytes free") == std::string::npos)
                c.listing += line + "\n";
        c.attributes = Mtools({"mattrib", "-/", "-i", ImageAt(1, start), "::"}).out;
        return c;
    }

    void ExpectSound(u32 start, const Contents& before, const std::string& step) const {
        SCOPED_TRACE(step);
        auto fsck = FsckCopy(1, start, static_cast<u32>(EntrySize(start)));
        EXPECT_EQ(fsck.status, 0) << fsck.out;
        EXPECT_EQ(fsck.out.find("differences between boot sector and its backup"), std::string::npos) << fsck.out;
        // A FAT32 boot sector's copy, wherever mkfs.fat put it, follows it.
        const auto boot = testsupport::read_bytes(Image(1), u64{start} * 512, 512);
        if (boot[22] == 0 && boot[23] == 0) {
            const u32 backup = boot[50] | boot[51] << 8;
            EXPECT_TRUE(testsupport::read_bytes(Image(1), (u64{start} + backup) * 512, 512) == boot);
        }
        const Contents now = Read(start);
        EXPECT_EQ(now.sums, before.sums);
        EXPECT_EQ(now.listing, before.listing);
        EXPECT_EQ(now.attributes, before.attributes);
    }
};

TEST_P(ToolMadeFat, TakesEachOperationAndKeepsEveryFile) {
    {
        const Form& f = GetParam();
        Build(f);
        if (HasFatalFailure()) return;
        const Contents before = Read(START);
        ASSERT_FALSE(before.sums.empty());

        partition_info_tag* pi = At(START);
        ASSERT_NE(pi, nullptr);
        pi->flags &= ~PI_CHECKED;
        EXPECT_EQ(enCheck(pi, 0), KX_OK) << Trace();
        EXPECT_NE(pi->flags & PI_CHECKED, 0u);

        // The free figure is the one mdir counts.
        fs_info_tag info{};
        ASSERT_EQ(enInfo(pi, &info), KX_OK) << Trace();
        EXPECT_EQ(u64{info.fat.freeSectors} * 512, BytesFree(START));
        EXPECT_EQ(info.fat.sectorsPerCluster * 512u, ClusterBytes(START));

        // Grow by two cylinders, then shrink back by one.
        const u32 size = f.cyls * CYL - START;
        EXPECT_EQ(Resize(START, size + 2 * CYL), KX_OK) << Trace();
        EXPECT_EQ(EntrySize(START), size + 2 * CYL);
        ExpectSound(START, before, "grown");
        EXPECT_EQ(Resize(START, size + CYL), KX_OK) << Trace();
        EXPECT_EQ(EntrySize(START), size + CYL);
        ExpectSound(START, before, "shrunk");

        // A move one cylinder on, over its own old place.
        const u32 moved = CYL + START;
        ASSERT_EQ(enMove(At(START), moved, 0), KX_OK) << Trace();
        ExpectSound(moved, before, "moved");

        // A copy into the free space behind it.
        const u32 copyStart = CopyInto(moved, moved + size + 2 * CYL);
        ASSERT_NE(copyStart, 0u);
        ExpectSound(copyStart, before, "copied");
        ExpectSound(moved, before, "source of the copy");

        char label[] = "RELABEL";
        ASSERT_EQ(enLabel(At(moved), label), KX_OK) << Trace();
        EXPECT_NE(testsupport::run({"mlabel", "-s", "-i", ImageAt(1, moved), "::"}).out.find("RELABEL"),
                  std::string::npos);
        ExpectSound(moved, before, "labelled");
    }
}

// A volume filled to its last cluster: checked and shown with nothing free,
// grown as far as its FAT reaches and moved with every file; no shrink is
// offered, as the clusters it gives up have nowhere to go.
TEST_F(ToolMadeFat, AVolumeFilledToItsLastCluster) {
    const Form forms[] = {
        {"FAT12 full", 0x01, 1, {"-F", "12", "-s", "8"}},
        {"FAT16 full", 0x06, 2, {"-F", "16", "-s", "4"}},
        {"FAT32 full", 0x0B, 5, {"-F", "32", "-s", "1"}},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        Build(form);
        if (HasFatalFailure()) return;
        CloseLibrary();
        Put("/FILLER.BIN", Random(BytesFree(START), 9));
        ASSERT_EQ(BytesFree(START), 0u);
        Open();
        const Contents before = Read(START);
        partition_info_tag* pi = At(START);
        ASSERT_NE(pi, nullptr);
        pi->flags &= ~PI_CHECKED;
        EXPECT_EQ(enCheck(pi, 0), KX_OK) << Trace();
        fs_info_tag info{};
        ASSERT_EQ(enInfo(pi, &info), KX_OK) << Trace();
        EXPECT_EQ(info.fat.freeSectors, 0u);

        const u32 size = form.cyls * CYL - START;
        PARTITION_LIMITS* limits = nullptr;
        ASSERT_EQ(enGetResizeLimits(At(START), &limits, 0), KX_OK) << Trace();
        EXPECT_EQ(limits->GetMinSize(), size) << "nothing to give up";
        EXPECT_GE(limits->GetMaxSize(), size);
        // The FAT grows only into free clusters: as far as its own sectors
        // reach.
        const u32 most = limits->GetMaxSize();
        delete limits;
        if (most > size) {
            EXPECT_EQ(Resize(START, most), KX_OK) << Trace();
            ExpectSound(START, before, "grown");
        }
        const u32 moved = CYL + START;
        ASSERT_EQ(enMove(At(START), moved, 0), KX_OK) << Trace();
        ExpectSound(moved, before, "moved");
        const u32 copyStart = CopyInto(moved, static_cast<u32>(moved + EntrySize(moved) + CYL));
        ASSERT_NE(copyStart, 0u);
        ExpectSound(copyStart, before, "copied");
    }
}

// Sectors other than 512 bytes, which the engine does not read: every
// operation says so and leaves the disk as it was.
TEST_F(ToolMadeFat, OtherSectorSizesAreRefusedBeforeAWrite) {
    for (const char* bytes : {"1024", "2048", "4096"}) {
        SCOPED_TRACE(bytes);
        CloseLibrary();
        Make("fat");
        const u32 sectors = 2 * CYL - START;
        seconddisk::WriteSecondDisk(dir_, {4, {{0x06, START, sectors}}, {}});
        // mkfs.fat counts its offset in the sectors it makes: the volume is
        // made apart and put in place.
        const fs::path made = tmp_.path() / "made.img";
        testsupport::make_image(made, u64{sectors} * 512);
        auto r = testsupport::run({testsupport::sbin("mkfs.fat"), "-S", bytes, "-h",
                                   std::to_string(START), "-g", "255/63", made.string()});
        ASSERT_EQ(r.status, 0) << r.out;
        r = testsupport::run({"mcopy", "-i", made.string(), TEST_SOURCE_DIR "/README.md", "::/KEEP.TXT"});
        ASSERT_EQ(r.status, 0) << r.out;
        testsupport::write_bytes(Image(1), u64{START} * 512, testsupport::read_file(made));
        Open();
        const auto disk = testsupport::read_bytes(Image(1), 0, std::size_t{2} * CYL * 512);
        partition_info_tag* pi = At(START);
        ASSERT_NE(pi, nullptr);
        pi->flags &= ~PI_CHECKED;
        EXPECT_NE(enCheck(pi, 0), KX_OK) << Trace();
        EXPECT_NE(enMove(At(START), CYL + START, 0), KX_OK) << Trace();
        PARTITION_LIMITS* limits = nullptr;
        if (enGetResizeLimits(At(START), &limits, 0) == KX_OK && limits) {
            limits->SetSize(limits->GetMaxSize());
            EXPECT_NE(enResize(At(START), limits, 0), KX_OK) << Trace();
            delete limits;
        }
        char label[] = "RELABEL";
        EXPECT_NE(enLabel(At(START), label), KX_OK) << Trace();
        EXPECT_TRUE(testsupport::read_bytes(Image(1), 0, std::size_t{2} * CYL * 512) == disk) << "the disk changed";
        auto fsck = FsckCopy(1, START, sectors);
        EXPECT_EQ(fsck.status, 0) << fsck.out;
    }
}

// FAT16 to FAT32 on volumes with one FAT, an odd reserved area, a large
// root and 64 KiB clusters (FAT32 is offered from 257 MB on): every file
// and its attributes come through.
TEST_F(ToolMadeFat, Fat16BecomesFat32WithEveryFile) {
    const Form forms[] = {
        {"one FAT, 7 reserved", 0x06, 33, {"-F", "16", "-s", "32", "-f", "1", "-R", "7"}},
        {"1024 root entries, 64 KiB", 0x06, 33, {"-F", "16", "-s", "128", "-r", "1024"}},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.name);
        Build(f);
        if (HasFatalFailure()) return;
        const Contents before = Read(START);
        const auto fat16Boot = testsupport::read_bytes(Image(1), u64{START} * 512, 512);
        PARTITION_LIMITS* limits = nullptr;
        ASSERT_EQ(enGetResizeLimits(At(START), &limits, 0), KX_OK) << Trace();
        auto* fat = dynamic_cast<FAT_LIMITS*>(limits);
        ASSERT_NE(fat, nullptr);
        fat->SetFatType(FAT_LIMITS_FAT32);
        EXPECT_EQ(fat->GetFatType(), FAT_LIMITS_FAT32);
        EXPECT_EQ(enResize(At(START), limits, 0), KX_OK) << Trace();
        delete limits;
        const auto boot = testsupport::read_bytes(Image(1), u64{START} * 512, 512);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&boot[82]), 5), "FAT32");
        // The old boot sector is kept in the root for the way back; with it
        // gone the volume holds what it held.
        const Contents now = Read(START);
        ASSERT_TRUE(now.sums.count("BOOTSECT.F16"));
        EXPECT_TRUE(now.sums.at("BOOTSECT.F16") == std::string(fat16Boot.begin(), fat16Boot.end()));
        EXPECT_NE(now.attributes.find("  A  SHR     ::/BOOTSECT.F16"), std::string::npos);
        CloseLibrary();
        M({"mattrib", "-r", "-s", "-h", "::/BOOTSECT.F16"});
        M({"mdel", "::/BOOTSECT.F16"});
        ExpectSound(START, before, "as FAT32");
        Open();
    }
}

// FAT12 and FAT16 forms of mkfs.fat converted to HPFS: Linux's strict
// driver finds every file's bytes where they were. Clusters larger than
// HPFS takes are refused before a write.
TEST_F(ToolMadeFat, FatFormsBecomeHpfsWithEveryFile) {
    if (std::string missing = testsupport::uml_missing(); !missing.empty()) GTEST_FAIL() << missing;
    const std::pair<Form, KXRESULT> forms[] = {
        {{"FAT16 one FAT, 7 reserved, 1024 root entries", 0x06, 4,
          {"-F", "16", "-s", "4", "-f", "1", "-R", "7", "-r", "1024"}},
         KX_OK},
        {{"FAT12 odd reserved, 16 root entries", 0x01, 1, {"-F", "12", "-s", "8", "-R", "3", "-r", "16"}}, KX_OK},
        {{"FAT12 64 KiB", 0x01, 2, {"-F", "12", "-s", "128"}}, FAT_ERR_CLUSTER_TOO_BIG},
    };
    for (const auto& [f, expected] : forms) {
        SCOPED_TRACE(f.name);
        Build(f);
        if (HasFatalFailure()) return;
        const fs::path tree = tmp_.path() / "tree";
        fs::remove_all(tree);
        fs::create_directories(tree);
        auto r = Mtools({"mcopy", "-s", "-n", "-i", ImageAt(1, START), "::*", tree.string()});
        ASSERT_EQ(r.status, 0) << r.out;
        // HPFS names are in the OEM code page, which Linux shows as bytes;
        // a long name that has no form there keeps its short name.
        fs::rename(tree / "Grüße aus Köln.txt", tree / "Gr\x81\xE1" "e aus K\x94ln.txt");
        fs::rename(tree / "日本語のファイル.txt", tree / "________.TXT");
        // and OS/2 opens no name with a trailing dot.
        fs::rename(tree / "ends with dot.", tree / "ends with dot");
        for (auto& e : fs::directory_iterator(tree))
            if (e.path().filename().string().starts_with("emoji")) fs::rename(e.path(), tree / "EMOJI_~1.TXT");
        const auto disk = testsupport::read_bytes(Image(1), 0, std::size_t{f.cyls} * CYL * 512);
        convert_info_tag hpfs{FS_HPFS, 0};
        ASSERT_EQ(enConvert(At(START), &hpfs), expected) << Trace();
        CloseLibrary();
        if (expected != KX_OK) {
            EXPECT_TRUE(testsupport::read_bytes(Image(1), 0, std::size_t{f.cyls} * CYL * 512) == disk);
            continue;
        }
        testsupport::UmlResult u = testsupport::run_uml(
            {{Image(1), false}},
            "M=$WORK/mnt; mkdir -p $M\n"
            "mount -t hpfs -o ro,check=strict /dev/ubda1 $M && diff -r " + tree.string() + " $M && echo SAME\n"
            "umount $M\n",
            tmp_.path() / "uml");
        EXPECT_TRUE(u.finished) << u.problem;
        EXPECT_NE(u.output.find("SAME"), std::string::npos) << u.output;
        EXPECT_EQ(testsupport::uml_driver_errors(u), "") << u.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, ToolMadeFat, testing::ValuesIn(kForms),
                         toolmade::ParamName<testing::TestParamInfo<Form>>);

}  // namespace
