// The file layer reads FAT volumes in this process; mtools, which writes
// them, is the judge of what it must answer.
#include "machine/error.h"
#include "machine/machine.h"
#include "machine/power.h"
#include "machine/volume_files.h"
#include "fat_files.h"
#include "machine/dos_path.h"
#include "mtools.h"
#include "test_machines.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace testmachines;
namespace code = machine::code;

struct Kind {
    const char* name;
    std::uint8_t type;
    int bits;
};
void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

class FatFiles : public testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        img_ = dir_.path() / "disks/disk0.img";
        part_ = {GetParam().type, 63, 2 * kCyl - 64, true};
        testsupport::make_image(img_, 3 * kCyl * 512);
        testsupport::write_layout(img_, {part_});
        testsupport::make_fat(img_, part_, GetParam().bits);
        write_ini(dir_.path(), file_machine_ini());
    }
    std::string image() const { return img_.string() + "@@" + std::to_string(part_.start * 512); }
    void tool(const std::string& name, const std::vector<std::string>& args) {
        auto r = machine::mtools::run(name, image(), args);
        ASSERT_EQ(r.status, 0) << name << ": " << r.err << r.out;
    }
    std::string local(const std::string& name, std::size_t bytes, char seed) {
        auto p = dir_.path() / name;
        std::string data(bytes, seed);
        for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>(seed + i * 7 % 251);
        std::ofstream(p, std::ios::binary) << data;
        return p.string();
    }
    // Every folder and file below `at` ("::/..."), compared with what mdir,
    // mattrib and mcopy print; the folders walked.
    void compare_tree(machine::Machine& m, const std::string& at, int* seen) {
        SCOPED_TRACE(at);
        machine::VolumeFiles& files = m.files();
        const std::string dos = "C:\\" + (at.size() > 3 ? at.substr(3) : "");
        // The reader answers itself, but for a name outside ASCII.
        {
            machine::DosPath p;
            ASSERT_EQ(machine::parse_dos_path(dos, p), 0u);
            machine::fatfs::Reader rd(*m.disk(0), part_.start, part_.sectors);
            machine::fatfs::Node n;
            std::vector<machine::fatfs::Node> entries;
            ASSERT_EQ(rd.lookup(p, n), machine::fatfs::Answer::found);
            EXPECT_EQ(rd.list(n, entries), at == "::/Other" ? machine::fatfs::Answer::unsure : machine::fatfs::Answer::found);
        }
        auto r = machine::mtools::run("mdir", image(), {"-a", at});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto want = machine::mtools::parse_mdir(r.out).entries;
        std::vector<machine::DirEntry> got;
        ASSERT_TRUE(files.list_directory(dos, got).ok());
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(want[i].name);
            EXPECT_EQ(got[i].name, want[i].name);
            EXPECT_EQ(got[i].short_name, want[i].short_name);
            EXPECT_EQ(got[i].directory, want[i].directory);
            EXPECT_EQ(got[i].size, want[i].size);
            const std::string child = (at == "::/" ? at : at + "/") + want[i].name;
            const std::string dchild = (dos.back() == '\\' ? dos : dos + "\\") + want[i].name;
            machine::DirEntry e;
            ASSERT_TRUE(files.stat(dchild, e).ok());
            EXPECT_EQ(e.short_name, want[i].short_name);
            // By the short name too, in another case.
            std::string lower = want[i].short_name;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            EXPECT_TRUE(files.stat((dos.back() == '\\' ? dos : dos + "\\") + lower, e).ok());
            std::uint8_t attributes = 0;
            ASSERT_TRUE(files.get_attributes(dchild, attributes).ok());
            auto a = machine::mtools::run("mattrib", image(), {child});
            EXPECT_EQ(attributes, machine::mtools::parse_mattrib(a.out) | (want[i].directory ? machine::kAttrDirectory : 0));
            ++*seen;
            if (want[i].directory) {
                compare_tree(m, child, seen);
                continue;
            }
            std::vector<std::uint8_t> data;
            ASSERT_TRUE(files.read_file(dchild, data).ok());
            auto c = machine::mtools::run("mcopy", image(), {child, "-"});
            EXPECT_EQ(std::string(data.begin(), data.end()), c.out);
        }
    }

    testsupport::TempDir dir_;
    std::filesystem::path img_;
    Part part_;
};

TEST_P(FatFiles, AnswersAsMtoolsDoes) {
    tool("mmd", {"::/Program Files", "::/Program Files/Sub Dir", "::/EMPTY", "::/Other"});
    tool("mcopy", {local("boot.ini", 300, 'b'), "::/boot.ini"});
    tool("mcopy", {local("long", 54, 'l'), "::/Long File Name Example.txt"});
    tool("mcopy", {local("MixedCase.Txt", 5000, 'm'), "::/Program Files/MixedCase.Txt"});
    tool("mcopy", {local("big", 70000, 'g'), "::/Program Files/Sub Dir/BIG.BIN"});
    tool("mcopy", {local("empty", 0, 'e'), "::/EMPTY/ZERO.DAT"});
    tool("mcopy", {local("gone", 900, 'x'), "::/Program Files/gone.txt"});
    tool("mdel", {"::/Program Files/gone.txt"});
    // Enough entries that the folder spans several clusters, long names among them.
    std::vector<std::string> many;
    for (int i = 0; i < 90; ++i)
        many.push_back(local("File number " + std::to_string(i) + ".txt", static_cast<std::size_t>(i * 37), 'a'));
    many.push_back("::/Program Files");
    tool("mcopy", many);
    tool("mattrib", {"+h", "+s", "::/Program Files/Sub Dir/BIG.BIN"});
    tool("mattrib", {"+r", "-a", "::/boot.ini"});
    // A name outside ASCII, shown as mtools' code page has it: its folder
    // is listed by mdir.
    tool("mcopy", {local("cafe", 10, 'c'), "::/Other/Caf\xc3\xa9 au lait.txt"});

    auto m = machine::Machine::load(dir_.path());
    int seen = 0;
    compare_tree(*m, "::/", &seen);
    // Every entry but the one outside ASCII, whose mdir line the listing
    // parser skips (its columns count bytes): on both roads alike.
    EXPECT_EQ(seen, 5 + 92 + 1 + 1) << "every entry compared";

    struct Miss {
        const char* path;
        std::uint32_t code;
    };
    const Miss misses[] = {
        {"C:\\nothing.txt", code::file_not_found},
        {"C:\\Program Files\\gone.txt", code::file_not_found},
        {"C:\\No Folder\\x.txt", code::path_not_found},
        {"C:\\boot.ini\\x.txt", code::path_not_found},
        {"C:\\boot.ini\\x\\y.txt", code::path_not_found},
    };
    for (const Miss& c : misses) {
        SCOPED_TRACE(c.path);
        machine::DirEntry e;
        EXPECT_EQ(m->files().stat(c.path, e).code, c.code);
        std::vector<std::uint8_t> data;
        EXPECT_EQ(m->files().read_file(c.path, data).code, c.code);
    }
    std::vector<machine::DirEntry> entries;
    EXPECT_EQ(m->files().list_directory("C:\\boot.ini", entries).code, code::directory);
    std::vector<std::uint8_t> data;
    EXPECT_EQ(m->files().read_file("C:\\EMPTY", data).code, code::access_denied);
}

// A file whose chain the FAT has cut short is not read as if whole.
TEST_P(FatFiles, ChainCutShortIsNoFile) {
    tool("mcopy", {local("big", 70000, 'g'), "::/BIG.BIN"});
    auto m = machine::Machine::load(dir_.path());
    std::vector<std::uint8_t> whole;
    ASSERT_TRUE(m->files().read_file("C:\\BIG.BIN", whole).ok());
    ASSERT_EQ(whole.size(), 70000u);
    m.reset();
    // The file's first cluster, from its entry, marked as the chain's end.
    const std::uint64_t part = part_.start * 512;
    auto bs = testsupport::read_bytes(img_, part, 512);
    const std::uint64_t reserved = bs[14] | bs[15] << 8, fats = bs[16], fat_sectors = bs[22] | bs[23] << 8;
    const std::uint64_t root = part + (reserved + fats * fat_sectors) * 512;
    auto entries = testsupport::read_bytes(img_, root, 512);
    std::uint32_t first = 0;
    for (int e = 0; e < 16; ++e)
        if (std::memcmp(&entries[static_cast<std::size_t>(e) * 32], "BIG     BIN", 11) == 0)
            first = entries[static_cast<std::size_t>(e) * 32 + 26] | entries[static_cast<std::size_t>(e) * 32 + 27] << 8;
    ASSERT_GE(first, 2u);
    const std::uint64_t fat = part + reserved * 512;
    if (GetParam().bits == 16) {
        testsupport::write_bytes(img_, fat + first * 2, {0xFF, 0xFF});
    } else {
        auto pair = testsupport::read_bytes(img_, fat + first * 3 / 2, 2);
        std::uint16_t v = static_cast<std::uint16_t>(pair[0] | pair[1] << 8);
        v = first & 1 ? static_cast<std::uint16_t>((v & 0x000F) | 0xFFF0) : static_cast<std::uint16_t>(v | 0x0FFF);
        testsupport::write_bytes(img_, fat + first * 3 / 2, {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
    }
    m = machine::Machine::load(dir_.path());
    std::vector<std::uint8_t> data;
    auto s = m->files().read_file("C:\\BIG.BIN", data);
    EXPECT_FALSE(s.ok() && data == whole) << "a cut chain read as the whole file";
    EXPECT_FALSE(s.ok()) << s.message;
}

// Chains whose clusters lie out of their order on the disk, and one run
// longer than a single request takes, read as mcopy reads them.
TEST_P(FatFiles, ChainsReadInTheirOrder) {
    const std::size_t big = 1536 * 1024;
    const std::string big_local = local("big", big, 'g');
    tool("mcopy", {local("a", 70000, 'a'), "::/A.BIN"});
    tool("mcopy", {big_local, "::/BIG.BIN"});
    const std::uint64_t part = part_.start * 512;
    const auto bs = testsupport::read_bytes(img_, part, 512);
    const std::uint64_t reserved = bs[14] | bs[15] << 8, fats = bs[16], fat_sectors = bs[22] | bs[23] << 8;
    const std::uint64_t cluster = std::uint64_t{bs[13]} * 512;
    const std::uint64_t fat = part + reserved * 512, root = fat + fats * fat_sectors * 512;
    const std::uint64_t data_at = root + (std::uint64_t{static_cast<std::uint16_t>(bs[17] | bs[18] << 8)} * 32 + 511) / 512 * 512;
    auto entries = testsupport::read_bytes(img_, root, 512);
    std::uint32_t first = 0;
    for (int e = 0; e < 16; ++e)
        if (std::memcmp(&entries[static_cast<std::size_t>(e) * 32], "A       BIN", 11) == 0)
            first = entries[static_cast<std::size_t>(e) * 32 + 26] | entries[static_cast<std::size_t>(e) * 32 + 27] << 8;
    ASSERT_GE(first, 2u);
    const std::size_t count = (70000 + cluster - 1) / cluster;
    ASSERT_GE(count, 6u);
    auto content = [&] {
        auto r = machine::mtools::run("mcopy", image(), {"::/A.BIN", "-"});
        return std::vector<std::uint8_t>(r.out.begin(), r.out.end());
    };
    ASSERT_EQ(content().size(), 70000u);
    auto set_fat = [&](std::uint32_t c, std::uint32_t v) {
        for (std::uint64_t copy = 0; copy < fats; ++copy) {
            const std::uint64_t at = fat + copy * fat_sectors * 512;
            if (GetParam().bits == 16) {
                testsupport::write_bytes(img_, at + c * 2, {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
                continue;
            }
            auto pair = testsupport::read_bytes(img_, at + c * 3 / 2, 2);
            std::uint16_t w = static_cast<std::uint16_t>(pair[0] | pair[1] << 8);
            w = c & 1 ? static_cast<std::uint16_t>((w & 0x000F) | v << 4) : static_cast<std::uint16_t>((w & 0xF000) | v);
            testsupport::write_bytes(img_, at + c * 3 / 2, {static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(w >> 8)});
        }
    };
    struct Order {
        const char* name;
        std::vector<std::size_t> (*of)(std::size_t);
    };
    const Order orders[] = {
        {"backwards", [](std::size_t k) {
             std::vector<std::size_t> o;
             for (std::size_t i = k; i-- > 0;) o.push_back(i);
             return o;
         }},
        {"two runs swapped", [](std::size_t k) {
             std::vector<std::size_t> o;
             for (std::size_t i = k / 2; i < k; ++i) o.push_back(i);
             for (std::size_t i = 0; i < k / 2; ++i) o.push_back(i);
             return o;
         }},
        {"every other cluster", [](std::size_t k) {
             std::vector<std::size_t> o;
             for (std::size_t i = 0; i < k; i += 2) o.push_back(i);
             for (std::size_t i = 1; i < k; i += 2) o.push_back(i);
             return o;
         }},
    };
    for (const Order& order : orders) {
        SCOPED_TRACE(order.name);
        const std::vector<std::size_t> o = order.of(count);
        for (std::size_t i = 0; i < o.size(); ++i)
            set_fat(first + static_cast<std::uint32_t>(o[i]),
                    i + 1 < o.size() ? first + static_cast<std::uint32_t>(o[i + 1]) : (GetParam().bits == 16 ? 0xFFFF : 0xFFF));
        for (int e = 0; e < 16; ++e)
            if (std::memcmp(&entries[static_cast<std::size_t>(e) * 32], "A       BIN", 11) == 0) {
                const std::uint32_t head = first + static_cast<std::uint32_t>(o[0]);
                entries[static_cast<std::size_t>(e) * 32 + 26] = static_cast<std::uint8_t>(head);
                entries[static_cast<std::size_t>(e) * 32 + 27] = static_cast<std::uint8_t>(head >> 8);
            }
        testsupport::write_bytes(img_, root, entries);
        // The clusters as they lie on the disk, slack and all, in the chain's order.
        std::vector<std::uint8_t> want;
        for (std::size_t i : o) {
            const auto bytes = testsupport::read_bytes(img_, data_at + (first + i - 2) * cluster, cluster);
            want.insert(want.end(), bytes.begin(), bytes.end());
        }
        want.resize(70000);
        ASSERT_EQ(content(), want) << "mcopy reads the chain as relinked";
        auto m = machine::Machine::load(dir_.path());
        std::vector<std::uint8_t> data;
        ASSERT_TRUE(m->files().read_file("C:\\A.BIN", data).ok());
        EXPECT_EQ(data, want);
    }
    auto m = machine::Machine::load(dir_.path());
    std::vector<std::uint8_t> data;
    ASSERT_TRUE(m->files().read_file("C:\\BIG.BIN", data).ok());
    std::ifstream in(big_local, std::ios::binary);
    const std::vector<std::uint8_t> whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(whole.size(), big);
    EXPECT_EQ(data, whole);
}

// Files replaced, created and renamed and attributes set in this process
// land on the volume as mcopy -o -m, mmove -D o and mattrib leave them: a
// twin image changed by mtools is the judge, through mdir's whole listing
// (names, short names, order, sizes, stamps, free bytes), mattrib and every
// file's content; fsck.fat finds nothing.
TEST_P(FatFiles, WritesAsMtoolsDoes) {
    tool("mmd", {"::/Program Files", "::/Program Files/Sub Dir", "::/EMPTY"});
    tool("mcopy", {local("boot.ini", 300, 'b'), "::/boot.ini"});
    // EARLY.BIN among the first clusters, the free ones past FILL.BIN: its
    // growth changes FAT sectors apart.
    tool("mcopy", {local("early", 3000, 'y'), "::/EARLY.BIN"});
    tool("mcopy", {local("gone", 900, 'x'), "::/GONE.TXT"});
    tool("mcopy", {local("fill", 3000000, 'f'), "::/FILL.BIN"});
    tool("mcopy", {local("long", 54, 'l'), "::/Long File Name Example.txt"});
    tool("mcopy", {local("MixedCase.Txt", 5000, 'm'), "::/Program Files/MixedCase.Txt"});
    tool("mcopy", {local("big", 70000, 'g'), "::/Program Files/Sub Dir/BIG.BIN"});
    tool("mcopy", {local("empty", 0, 'e'), "::/EMPTY/ZERO.DAT"});
    tool("mcopy", {local("after", 3000, 'a'), "::/after.txt"});
    tool("mattrib", {"+h", "+s", "::/Program Files/Sub Dir/BIG.BIN"});
    tool("mdel", {"::/GONE.TXT"});  // a free entry amid the root's
    const auto twin = dir_.path() / "twin.img";
    std::filesystem::copy_file(img_, twin);
    const std::string twinImage = twin.string() + "@@" + std::to_string(part_.start * 512);

    const time_t stamp = 1700000000;  // 2023-11-14
    tm when{};
    localtime_r(&stamp, &when);
    const auto dosTime = static_cast<std::uint16_t>(when.tm_hour << 11 | when.tm_min << 5 | when.tm_sec / 2);
    const auto dosDate = static_cast<std::uint16_t>((when.tm_year - 80) << 9 | (when.tm_mon + 1) << 5 | when.tm_mday);
    using machine::fatfs::Answer;
    struct Replace {
        const char* dos;
        const char* tools;
        std::size_t bytes;
        Answer want = Answer::found;
    };
    const Replace replaces[] = {
        // mtools writes the entry anew, into the deleted one before it: left to mtools.
        {"C:\\Long File Name Example.txt", "::/Long File Name Example.txt", 70000, Answer::unsure},
        {"C:\\Program Files\\Sub Dir\\BIG.BIN", "::/Program Files/Sub Dir/BIG.BIN", 70000 * 3},  // grown, hidden and system
        {"C:\\EMPTY\\ZERO.DAT", "::/EMPTY/ZERO.DAT", 5000},                      // from empty
        {"C:\\Program Files\\MixedCase.Txt", "::/Program Files/MixedCase.Txt", 0},  // to empty
        {"C:\\boot.ini", "::/boot.ini", 100},                                  // shrunk
        {"C:\\EARLY.BIN", "::/EARLY.BIN", 40000},                              // grown far away
    };
    // New files, then renames: to a free name and over a file.
    const Replace creates[] = {
        {"C:\\NEW.TXT", "::/NEW.TXT", 5000},
        {"C:\\Program Files\\KX_AX20.$$$", "::/Program Files/KX_AX20.$$$", 700},
        {"C:\\EMPTY\\Z", "::/EMPTY/Z", 0},
        // Parts in lower case: short entries with case bits.
        {"C:\\kx_info.txt", "::/kx_info.txt", 900},
        {"C:\\EMPTY\\low.TXT", "::/EMPTY/low.TXT", 10},
        {"C:\\EMPTY\\UP.txt", "::/EMPTY/UP.txt", 20},
        {"C:\\EMPTY\\1-2.$$$", "::/EMPTY/1-2.$$$", 30},
    };
    {
        auto m = machine::Machine::load(dir_.path());
        // Anew for every change: mtools may have changed the volume since.
        auto reader = [&] { return machine::fatfs::Reader(*m->disk(0), part_.start, part_.sectors); };
        // mtools on the twin, and on ours where the reader left it to mtools.
        auto both = [&](Answer got, Answer want, const std::string& tool, const std::vector<std::string>& args) {
            EXPECT_EQ(got, want);
            auto r = machine::mtools::run(tool, twinImage, args);
            ASSERT_EQ(r.status, 0) << r.err;
            if (got == Answer::unsure) {
                r = machine::mtools::run(tool, image(), args);
                ASSERT_EQ(r.status, 0) << r.err;
            }
        };
        char seed = 'A';
        auto write = [&](const Replace& c, bool create) {
            SCOPED_TRACE(c.dos);
            machine::DosPath p;
            ASSERT_EQ(machine::parse_dos_path(c.dos, p), 0u);
            const std::string host = local("new" + std::to_string(seed), c.bytes, seed);
            ++seed;
            std::ifstream in(host, std::ios::binary);
            std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            Answer a = create ? reader().create(p, data, dosTime, dosDate) : reader().replace(p, data, dosTime, dosDate);
            timespec times[2] = {{stamp, 0}, {stamp, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, host.c_str(), times, 0), 0);
            both(a, c.want, "mcopy", {"-o", "-m", host, c.tools});
        };
        for (const Replace& c : replaces) write(c, false);
        for (const Replace& c : creates) write(c, true);
        auto rename = [&](const char* from, const char* to, const char* tfrom, const char* tto, Answer want) {
            SCOPED_TRACE(from);
            machine::DosPath f, t;
            ASSERT_EQ(machine::parse_dos_path(from, f), 0u);
            ASSERT_EQ(machine::parse_dos_path(to, t), 0u);
            both(reader().rename(f, t), want, "mmove", {"-D", "o", tfrom, tto});
        };
        rename("C:\\Program Files\\KX_AX20.$$$", "C:\\Program Files\\KX_AX20.KXB", "::/Program Files/KX_AX20.$$$",
               "::/Program Files/KX_AX20.KXB", Answer::found);
        rename("C:\\NEW.TXT", "C:\\ABOUT.TXT", "::/NEW.TXT", "::/ABOUT.TXT", Answer::found);
        write({"C:\\Program Files\\A.$$$", "::/Program Files/A.$$$", 3000}, true);
        rename("C:\\Program Files\\KX_AX20.KXB", "C:\\Program Files\\A.$$$", "::/Program Files/KX_AX20.KXB",
               "::/Program Files/A.$$$", Answer::found);
        // The file of the new name stands before: the entry moves into its place.
        rename("C:\\EMPTY\\Z", "C:\\EMPTY\\ZERO.DAT", "::/EMPTY/Z", "::/EMPTY/ZERO.DAT", Answer::found);
        // A deleted entry before both: the entry moves there.
        for (const std::string name : {"X.TXT", "W.TXT", "Y.TXT"})
            write({("C:\\Program Files\\" + name).c_str(), ("::/Program Files/" + name).c_str(), 10}, true);
        for (const std::string& img : {image(), twinImage}) {
            auto r = machine::mtools::run("mdel", img, {"::/Program Files/X.TXT"});
            ASSERT_EQ(r.status, 0) << r.err;
        }
        rename("C:\\Program Files\\Y.TXT", "C:\\Program Files\\Q.TXT", "::/Program Files/Y.TXT",
               "::/Program Files/Q.TXT", Answer::found);
        // mmove keeps the entry's case bits whatever the new name's case.
        rename("C:\\kx_info.txt", "C:\\kx_orig.txt", "::/kx_info.txt", "::/kx_orig.txt", Answer::found);
        rename("C:\\EMPTY\\low.TXT", "C:\\EMPTY\\HIGH.txt", "::/EMPTY/low.TXT", "::/EMPTY/HIGH.txt", Answer::found);
        rename("C:\\EMPTY\\ZERO.DAT", "C:\\EMPTY\\zero2.dat", "::/EMPTY/ZERO.DAT", "::/EMPTY/zero2.dat", Answer::found);
        rename("C:\\EMPTY\\UP.txt", "C:\\EMPTY\\1-2.$$$", "::/EMPTY/UP.txt", "::/EMPTY/1-2.$$$", Answer::found);
        machine::fatfs::Reader rd(*m->disk(0), part_.start, part_.sectors);

        machine::DosPath p;
        ASSERT_EQ(machine::parse_dos_path("C:\\after.txt", p), 0u);
        EXPECT_EQ(rd.set_attributes(p, machine::kAttrHidden | machine::kAttrReadOnly), machine::fatfs::Answer::found);
        auto r = machine::mtools::run("mattrib", twinImage, {"+h", "+r", "-a", "-s", "::/after.txt"});
        ASSERT_EQ(r.status, 0) << r.err;

        // Left to mtools, nothing written: a name spelled otherwise than
        // stored (mtools would store the new spelling), a folder, a
        // read-only file, a growth past the free room.
        const auto before = testsupport::read_bytes(img_, 0, std::filesystem::file_size(img_));
        struct Unsure {
            const char* dos;
            std::size_t bytes;
        };
        const Unsure unsure[] = {
            {"C:\\long file name example.txt", 10},
            {"C:\\BOOT.INI", 10},
            {"C:\\EMPTY", 10},
            {"C:\\after.txt", 10},
            {"C:\\boot.ini", static_cast<std::size_t>(part_.sectors) * 512},
        };
        for (const Unsure& c : unsure) {
            SCOPED_TRACE(c.dos);
            ASSERT_EQ(machine::parse_dos_path(c.dos, p), 0u);
            EXPECT_EQ(rd.replace(p, std::vector<std::uint8_t>(c.bytes, 1), dosTime, dosDate),
                      machine::fatfs::Answer::unsure);
        }
        ASSERT_EQ(machine::parse_dos_path("C:\\nothing.txt", p), 0u);
        EXPECT_EQ(rd.replace(p, {1}, dosTime, dosDate), machine::fatfs::Answer::not_found);
        // New names mtools stores with a long name (mixed case in a part,
        // a space, beyond 8.3), a name in use, a folder that is missing.
        for (const char* dos : {"C:\\New.txt", "C:\\new.Txt", "C:\\New File.txt", "C:\\ABOUT.TXT.X", "C:\\after.txt", "C:\\EMPTY"}) {
            SCOPED_TRACE(dos);
            ASSERT_EQ(machine::parse_dos_path(dos, p), 0u);
            EXPECT_EQ(rd.create(p, {1}, dosTime, dosDate), machine::fatfs::Answer::unsure);
        }
        ASSERT_EQ(machine::parse_dos_path("C:\\NO\\X.TXT", p), 0u);
        EXPECT_EQ(rd.create(p, {1}, dosTime, dosDate), machine::fatfs::Answer::not_found);
        // Renames of a file with a long name, to a long name, to another
        // folder, onto a folder and onto itself.
        const std::pair<const char*, const char*> renames[] = {
            {"C:\\Long File Name Example.txt", "C:\\X.TXT"},
            {"C:\\ABOUT.TXT", "C:\\About it.txt"},
            {"C:\\ABOUT.TXT", "C:\\About.txt"},
            {"C:\\kx_orig.txt", "C:\\Kx_new.txt"},
            {"C:\\ABOUT.TXT", "C:\\EMPTY\\ABOUT.TXT"},
            {"C:\\ABOUT.TXT", "C:\\EMPTY"},
            {"C:\\ABOUT.TXT", "C:\\ABOUT.TXT"},
        };
        for (const auto& [from, to] : renames) {
            SCOPED_TRACE(std::string(from) + " -> " + to);
            machine::DosPath f, t;
            ASSERT_EQ(machine::parse_dos_path(from, f), 0u);
            ASSERT_EQ(machine::parse_dos_path(to, t), 0u);
            EXPECT_EQ(rd.rename(f, t), machine::fatfs::Answer::unsure);
        }
        EXPECT_EQ(testsupport::read_bytes(img_, 0, before.size()), before) << "an unsure change wrote";
    }

    for (const char* dir : {"::/", "::/Program Files", "::/Program Files/Sub Dir", "::/EMPTY"}) {
        SCOPED_TRACE(dir);
        auto ours = machine::mtools::run("mdir", image(), {"-a", dir});
        auto theirs = machine::mtools::run("mdir", twinImage, {"-a", dir});
        EXPECT_EQ(ours.out, theirs.out);
        auto attrOurs = machine::mtools::run("mattrib", image(), {"-/", dir});
        auto attrTheirs = machine::mtools::run("mattrib", twinImage, {"-/", dir});
        EXPECT_EQ(attrOurs.out, attrTheirs.out);
    }
    for (const Replace& c : {replaces[0], replaces[1], replaces[3], replaces[4], replaces[5], Replace{"", "::/ABOUT.TXT", 5000},
                             Replace{"", "::/Program Files/A.$$$", 700}, Replace{"", "::/EMPTY/zero2.dat", 0},
                             Replace{"", "::/kx_orig.txt", 900}, Replace{"", "::/EMPTY/HIGH.txt", 10},
                             Replace{"", "::/EMPTY/1-2.$$$", 20}}) {
        SCOPED_TRACE(c.tools);
        auto ours = machine::mtools::run("mcopy", image(), {c.tools, "-"});
        auto theirs = machine::mtools::run("mcopy", twinImage, {c.tools, "-"});
        EXPECT_EQ(ours.out.size(), c.bytes);
        EXPECT_EQ(ours.out, theirs.out);
    }
    const auto part = dir_.path() / "c.img";
    testsupport::make_image(part, 0);
    testsupport::write_bytes(part, 0, testsupport::read_bytes(img_, part_.start * 512, part_.sectors * 512));
    auto r = testsupport::run({testsupport::sbin("fsck.fat"), "-n", part.string()});
    EXPECT_EQ(r.status, 0) << r.out;

    // The file layer takes mtools' road where the reader is unsure, and answers as it does.
    auto m = machine::Machine::load(dir_.path());
    EXPECT_EQ(m->files().write_file("C:\\boot.ini", std::vector<std::uint8_t>(static_cast<std::size_t>(part_.sectors) * 512, 1)).code,
              code::disk_full);
    // A full root: the reader has no entry to give, and mcopy refuses.
    {
        machine::fatfs::Reader rd(*m->disk(0), part_.start, part_.sectors);
        int made = 0;
        for (;; ++made) {
            machine::DosPath p;
            ASSERT_EQ(machine::parse_dos_path("C:\\F" + std::to_string(made), p), 0u);
            if (rd.create(p, {}, 0, 0x21) != machine::fatfs::Answer::found) break;
        }
        EXPECT_GT(made, 100);
    }
    auto full = m->files().write_file("C:\\FULL.TXT", {1, 2, 3});
    EXPECT_FALSE(full.ok());
    EXPECT_EQ(full.message.rfind("mcopy", 0), 0u) << full.message;
    machine::DirEntry e;
    EXPECT_EQ(m->files().stat("C:\\FULL.TXT", e).code, code::file_not_found);
}

// One reader through a run of changes, in the root and in a folder: what
// it read before a change is not what it answers after it.
TEST_P(FatFiles, OneReaderSeesItsOwnChanges) {
    tool("mmd", {"::/SUB"});
    tool("mcopy", {local("old", 700, 'o'), "::/SUB/OLD.TXT"});
    using machine::fatfs::Answer;
    auto m = machine::Machine::load(dir_.path());
    machine::fatfs::Reader rd(*m->disk(0), part_.start, part_.sectors);
    auto path = [](const char* dos) {
        machine::DosPath p;
        EXPECT_EQ(machine::parse_dos_path(dos, p), 0u);
        return p;
    };
    auto names = [&](const char* dos) {
        machine::fatfs::Node dir;
        std::vector<machine::fatfs::Node> entries;
        std::set<std::string> all;
        if (rd.lookup(path(dos), dir) != Answer::found || rd.list(dir, entries) != Answer::found) return std::string("?");
        for (const auto& e : entries) all.insert(e.entry.name + "=" + std::to_string(e.entry.size));
        std::string text;
        for (const std::string& n : all) text += n + " ";
        return text;
    };
    EXPECT_EQ(names("C:\\SUB"), "OLD.TXT=700 ");
    EXPECT_EQ(rd.create(path("C:\\SUB\\A.TXT"), std::vector<std::uint8_t>(10, 1), 0, 0x21), Answer::found);
    EXPECT_EQ(names("C:\\SUB"), "A.TXT=10 OLD.TXT=700 ");
    EXPECT_EQ(rd.create(path("C:\\SUB\\B.TXT"), std::vector<std::uint8_t>(20, 2), 0, 0x21), Answer::found);
    EXPECT_EQ(rd.replace(path("C:\\SUB\\OLD.TXT"), std::vector<std::uint8_t>(9000, 3), 0, 0x21), Answer::found);
    EXPECT_EQ(names("C:\\SUB"), "A.TXT=10 B.TXT=20 OLD.TXT=9000 ");
    EXPECT_EQ(rd.rename(path("C:\\SUB\\A.TXT"), path("C:\\SUB\\C.TXT")), Answer::found);
    EXPECT_EQ(names("C:\\SUB"), "B.TXT=20 C.TXT=10 OLD.TXT=9000 ");
    EXPECT_EQ(names("C:\\"), "SUB=0 ");
    EXPECT_EQ(rd.create(path("C:\\TOP.TXT"), {}, 0, 0x21), Answer::found);
    EXPECT_EQ(names("C:\\"), "SUB=0 TOP.TXT=0 ");
    machine::fatfs::Node file;
    std::vector<std::uint8_t> data;
    ASSERT_EQ(rd.lookup(path("C:\\SUB\\OLD.TXT"), file), Answer::found);
    ASSERT_EQ(rd.read(file, data), Answer::found);
    EXPECT_EQ(data, std::vector<std::uint8_t>(9000, 3));
    auto r = machine::mtools::run("mdir", image(), {"-b", "::/SUB"});
    EXPECT_NE(r.out.find("C.TXT"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("A.TXT"), std::string::npos) << r.out;
}

// A power cut at each write of a rename over a file, as the batch file is
// replaced by its temporary copy: the file's name (or, with no file of it
// before, the temporary name) holds a whole file, old or new, no two
// entries share a chain, and the next replacement leaves one file of the
// name. The folders put the two entries in one sector or in two, with a
// free entry before them or not.
TEST_P(FatFiles, ACutInARenameLeavesAWholeFileUnderItsName) {
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    const std::string kBatch = "C:\\KX_AX20.KXB", kTemp = "C:\\KX_AX20.$$$";
    const std::vector<std::uint8_t> oldText(700, 'o'), newText(1500, 'n'), nextText(300, 'x');
    struct Case {
        const char* what;
        const char* steps;  // B the old file, T the temporary copy, F sixteen others, - the third other removed
        std::size_t writes;  // the change, then each sector of the folder and of the two FATs it writes
    };
    const Case cases[] = {
        {"both in one sector", "BT", 1 + 1 + 2},
        {"the copy a sector further on", "BFT", 1 + 2 + 2},
        {"a free entry a sector before both", "FBT-", 1 + 3 + 2},
        {"the copy in a free entry a sector before", "FB-T", 1 + 2 + 2},
        // Renamed in place: its one sector.
        {"no file of the name, a free entry a sector before", "FT-", 1 + 1},
    };
    const auto pristine = dir_.path() / "pristine.img", start = dir_.path() / "start.img";
    std::filesystem::copy_file(img_, pristine);
    auto restore = [&](const std::filesystem::path& from) {
        std::filesystem::copy_file(from, img_, std::filesystem::copy_options::overwrite_existing);
        machine::clear_power_state(dir_.path());
    };
    // The rename in a child, as the program on the machine; whether the power cut it.
    auto renameIn = [&](const std::string& power) {
        write_ini(dir_.path(), file_machine_ini() + power);
        pid_t pid = fork();
        if (pid == 0) {
            auto m = machine::Machine::load(dir_.path());
            _exit(m->files().rename_file(kTemp, kBatch).ok() ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        write_ini(dir_.path(), file_machine_ini());
        return WIFSIGNALED(status);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restore(pristine);
        const bool target = std::strchr(c.steps, 'B') != nullptr;
        {
            auto m = machine::Machine::load(dir_.path());
            for (const char* step = c.steps; *step; ++step) {
                machine::FileStatus done;
                if (*step == 'B') done = m->files().write_file(kBatch, oldText);
                if (*step == 'T') done = m->files().write_file(kTemp, newText);
                for (int i = 0; *step == 'F' && i < 16 && done.ok(); ++i)
                    done = m->files().write_file("C:\\OTHER" + std::to_string(i), {'o'});
                if (*step == '-') done = m->files().remove_file("C:\\OTHER2");
                ASSERT_TRUE(done.ok()) << *step << ": " << done.message;
            }
        }
        std::filesystem::copy_file(img_, start, std::filesystem::copy_options::overwrite_existing);
        // The run without a cut: its writes, and a sound volume after it.
        ASSERT_FALSE(renameIn("[power]\nlog = 1\nfiles = sectors\n"));
        std::size_t writes = 0;
        {
            std::ifstream log(dir_.path() / "state" / "power.log");
            for (std::string line; std::getline(log, line);) writes += !line.empty() && std::isdigit(static_cast<unsigned char>(line[0]));
        }
        // So many places to cut: the layout is the one the case names.
        ASSERT_EQ(writes, c.writes);
        {
            const auto part = dir_.path() / "c.img";
            testsupport::make_image(part, 0);
            testsupport::write_bytes(part, 0, testsupport::read_bytes(img_, part_.start * 512, part_.sectors * 512));
            auto r = testsupport::run({testsupport::sbin("fsck.fat"), "-n", part.string()});
            EXPECT_EQ(r.status, 0) << r.out;
            std::filesystem::remove(part);
        }
        for (std::size_t cut = 1; cut <= writes; ++cut) {
            SCOPED_TRACE("cut at write " + std::to_string(cut));
            restore(start);
            ASSERT_TRUE(renameIn("[power]\nfiles = sectors\ncut = " + std::to_string(cut) + "\n"));
            auto m = machine::Machine::load(dir_.path());
            std::vector<std::uint8_t> batch, temp;
            const machine::FileStatus b = m->files().read_file(kBatch, batch);
            const machine::FileStatus t = m->files().read_file(kTemp, temp);
            if (target) {
                EXPECT_TRUE(b.ok()) << b.message;
                EXPECT_TRUE(batch == oldText || batch == newText) << batch.size() << " bytes";
            } else {
                EXPECT_TRUE((b.ok() && batch == newText) || (t.ok() && temp == newText)) << b.message << "; " << t.message;
            }
            if (t.ok()) {
                EXPECT_EQ(temp, newText);
            }
            {
                machine::fatfs::Reader rd(*m->disk(0), part_.start, part_.sectors);
                machine::fatfs::Node root;
                root.root = true;
                root.entry.directory = true;
                root.attributes = machine::kAttrDirectory;
                std::vector<machine::fatfs::Node> entries;
                ASSERT_EQ(rd.list(root, entries), machine::fatfs::Answer::found);
                std::set<std::uint32_t> chains;
                for (const auto& n : entries) {
                    if (n.first_cluster) {
                        EXPECT_TRUE(chains.insert(n.first_cluster).second) << n.entry.name << " shares a chain";
                    }
                }
            }
            // The next replacement, as the batch file's writer makes it.
            if (t.ok()) {
                ASSERT_TRUE(m->files().remove_file(kTemp).ok());
            }
            ASSERT_TRUE(m->files().write_file(kTemp, nextText).ok());
            ASSERT_TRUE(m->files().rename_file(kTemp, kBatch).ok());
            ASSERT_TRUE(m->files().read_file(kBatch, batch).ok());
            EXPECT_EQ(batch, nextText);
            std::vector<machine::DirEntry> listing;
            ASSERT_TRUE(m->files().list_directory("C:\\", listing).ok());
            int named = 0, temps = 0;
            for (const auto& e : listing) {
                named += e.short_name == "KX_AX20.KXB";
                temps += e.short_name == "KX_AX20.$$$";
            }
            EXPECT_EQ(named, 1);
            EXPECT_EQ(temps, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatFiles, testing::Values(Kind{"fat12", 0x01, 12}, Kind{"fat16", 0x06, 16}),
                         [](const testing::TestParamInfo<Kind>& i) { return std::string(i.param.name); });

}  // namespace
