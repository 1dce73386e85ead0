/*
 * Tests the sector-to-CHS conversions, the packed three-byte address and the placeholder rules,
 * first against fixed tables and then against sfdisk. Most table cases run twice, once with plain
 * heads and sectors and once through a disk record, so both sets of overloads must agree. The
 * sfdisk tests work in both directions: it decodes a partition table written here, and the code
 * here checks one that it wrote. They need sfdisk to be runnable, and keep their images in a
 * temporary directory.
 */
#include "core/chs.h"
#include "core/kxdisk.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"

// POSIX leaves this declaration to the program; runWithInput hands it on so the child inherits the
// environment.
extern char** environ;

namespace {

struct Triple {
    u32 c, h, s;
    bool operator==(const Triple&) const = default;
};

// Lets failed comparisons print as 1023/254/63. The sfdisk test also relies on this format,
// through text().
std::ostream& operator<<(std::ostream& os, const Triple& t) {
    return os << t.c << "/" << t.h << "/" << t.s;
}

Triple trueTriple(u32 lba, u32 heads, u32 spt) {
    Triple t{};
    log2chs(lba, heads, spt, &t.c, &t.h, &t.s);
    return t;
}

// Reads the address back through its getters, so a comparison covers both packing and unpacking.
Triple stored(const BIOS_HSC& a) { return {a.Cyl(), a.Head(), a.Sect()}; }

struct LbaCase {
    u32 lba, heads, spt;
    Triple want;
};

// With 255 heads and 63 sectors a cylinder holds 16065 sectors, so 16064 is the last sector of
// cylinder 0 and 16065 the first of cylinder 1. The 1/1 geometry makes each sector its own
// cylinder.
const LbaCase kLbaCases[] = {
    {0, 255, 63, {0, 0, 1}},
    {63, 255, 63, {0, 1, 1}},
    {16064, 255, 63, {0, 254, 63}},
    {16065, 255, 63, {1, 0, 1}},
    {16450560, 255, 63, {1024, 0, 1}},  // first sector past the 10-bit cylinder
    {2047, 64, 32, {0, 63, 32}},
    {2048, 64, 32, {1, 0, 1}},
    {123456, 15, 17, {484, 2, 3}},
    {5, 1, 1, {5, 0, 1}},
    {0x7FFFFFFF, 255, 63, {133674, 172, 2}},
    // Above 2^31 the division stays unsigned.
    {0xFFFFFFFF, 255, 63, {267349, 89, 4}},
};

TEST(Chs, LbaToChs) {
    for (const auto& c : kLbaCases) {
        SCOPED_TRACE(testing::Message() << "lba " << c.lba << " at " << c.heads << "/" << c.spt);
        EXPECT_EQ(trueTriple(c.lba, c.heads, c.spt), c.want);
        EXPECT_EQ(Sect2Cyl(c.heads, c.spt, c.lba), c.want.c);
        u16 cyl, head, sect;
        EXPECT_EQ(kxLog2Chs(c.lba, c.heads, c.spt, &cyl, &head, &sect), KX_OK);
        // The 16-bit form drops the cylinder's upper bits: for 0x7FFFFFFF, 133674 comes back as
        // 2602.
        EXPECT_EQ(Triple(cyl, head, sect), (Triple{c.want.c & 0xFFFF, c.want.h, c.want.s}));

        // The packed address keeps the cylinder's low 10 bits.
        BIOS_HSC a;
        a.SetLogSect(c.lba, c.heads, c.spt);
        EXPECT_EQ(stored(a), (Triple{c.want.c & 0x3FF, c.want.h, c.want.s}));

        // The disk-record forms read the record's geometry.
        disk_info_tag di{};
        di.heads = static_cast<u16>(c.heads);
        di.sectorsPerTrack = static_cast<u16>(c.spt);
        Triple t{};
        log2chs(c.lba, &di, &t.c, &t.h, &t.s);
        EXPECT_EQ(t, c.want);
        EXPECT_EQ(Sect2Cyl(&di, c.lba), c.want.c);
        EXPECT_EQ(kxLog2Chs(c.lba, &di, &cyl, &head, &sect), KX_OK);
        EXPECT_EQ(Triple(cyl, head, sect), (Triple{c.want.c & 0xFFFF, c.want.h, c.want.s}));
        BIOS_HSC r;
        r.SetLogSect(c.lba, &di);
        // Both overloads must pack the same address, including for cylinders that have wrapped.
        EXPECT_EQ(stored(r), stored(a));
    }
}

TEST(Chs, ZeroGeometryGivesTheEmptyAddress) {
    // Either factor being zero is enough. The outputs start at 9 so that the check proves they
    // were overwritten despite the error.
    for (auto [heads, spt] : {std::pair<u32, u32>{0, 63}, {255, 0}}) {
        u16 cyl = 9, head = 9, sect = 9;
        EXPECT_EQ(kxLog2Chs(1000, heads, spt, &cyl, &head, &sect), KX_ERR_BAD_ARGUMENT);
        EXPECT_EQ(Triple(cyl, head, sect), (Triple{0, 0, 0}));
        BIOS_HSC a;
        // The end writer is the one that computes heads - 1, so it is the one to try with no
        // heads.
        a.SetTableEnd(1000, heads, spt);
        EXPECT_EQ(stored(a), (Triple{0, 0, 0}));
    }
    u16 cyl = 9, head = 9, sect = 9;
    // A missing disk record must behave just like zero geometry.
    EXPECT_EQ(kxLog2Chs(1000, static_cast<const disk_info_tag*>(nullptr), &cyl, &head, &sect),
              KX_ERR_BAD_ARGUMENT);
    EXPECT_EQ(Triple(cyl, head, sect), (Triple{0, 0, 0}));
}

TEST(Chs, PackedBytes) {
    BIOS_HSC a;
    a.SetCyl(1023);
    a.SetHead(254);
    a.SetSect(63);
    // Byte 0 is the head. Byte 1 holds the sector in its low six bits and cylinder bits 8-9 on
    // top, and byte 2 holds the cylinder's low eight bits. The setters share byte 1, so each must
    // leave the other's bits alone.
    EXPECT_EQ(a.b[0], 0xFE);
    EXPECT_EQ(a.b[1], 0xFF);
    EXPECT_EQ(a.b[2], 0xFF);

    a.SetCyl(1030);  // no clamping: only the low 10 bits survive
    EXPECT_EQ(a.Cyl(), 6);
    EXPECT_EQ(a.Sect(), 63) << "SetCyl must keep the sector bits";

    a.SetCyl(0x2AB);
    a.SetSect(1);
    EXPECT_EQ(a.Cyl(), 0x2AB) << "SetSect must keep cylinder bits 8-9";
    // 0x2AB has 2 in bits 8-9, which gives 0x80, and sector 1 makes it 0x81.
    EXPECT_EQ(a.b[1], 0x81);
    EXPECT_EQ(a.b[2], 0xAB);

    a.SetSect(0x7F);  // the sector has six bits
    EXPECT_EQ(a.Sect(), 0x3F);
    EXPECT_EQ(a.Cyl(), 0x2AB);
}

// The two expected triples differ once the cylinder passes 1023: the begin address keeps its true
// head and sector, the end address takes the geometry's last ones.
struct TableCase {
    u32 lba, heads, spt;
    Triple begin, end;
};

TEST(Chs, TableWritersUsePlaceholdersPastCylinder1023) {
    // In the last case, 77 sectors into cylinder 1024 is track 2, remainder 13, so the true
    // address is 1024/2/14. Begin stores 1023/2/14 and end stores 1023/63/32.
    const TableCase cases[] = {
        {16064, 255, 63, {0, 254, 63}, {0, 254, 63}},
        {1023 * 16065 + 16064, 255, 63, {1023, 254, 63}, {1023, 254, 63}},  // last true address
        {1029 * 16065 + 10 * 63 + 19, 255, 63, {1023, 10, 20}, {1023, 254, 63}},
        {1024 * 2048 + 77, 64, 32, {1023, 2, 14}, {1023, 63, 32}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "lba " << c.lba);
        BIOS_HSC begin, end;
        begin.SetTableBegin(c.lba, c.heads, c.spt);
        end.SetTableEnd(c.lba, c.heads, c.spt);
        EXPECT_EQ(stored(begin), c.begin);
        EXPECT_EQ(stored(end), c.end);
        disk_info_tag di{};
        di.heads = static_cast<u16>(c.heads);
        di.sectorsPerTrack = static_cast<u16>(c.spt);
        begin.SetTableBegin(c.lba, &di);
        end.SetTableEnd(c.lba, &di);
        EXPECT_EQ(stored(begin), c.begin);
        EXPECT_EQ(stored(end), c.end);
    }
}

// The stored triple is what a table entry holds, while lba gives the sector it should point at;
// want is 1 when the triple is accepted as a placeholder.
struct PlaceholderCase {
    Triple stored;
    u8 type;
    u32 lba;
    int want;
};

TEST(Chs, LargeDrivePlaceholders) {
    const u32 at1029 = 1029 * 16065 + 10 * 63 + 19;  // true address 1029/10/20
    disk_info_tag di{};
    di.heads = 255;
    di.sectorsPerTrack = 63;
    // The cases that miss by one in sector, head or cylinder show that a wrapped address must
    // match in all three parts. In the last one the sector number really is 5/10/20, so the same
    // triple is an ordinary address.
    const PlaceholderCase cases[] = {
        {{1023, 254, 63}, 0x07, 63, 1},  // cylinder 1023 whatever the LBA
        {{1023, 0, 1}, 0x06, 16065, 1},
        {{1022, 3, 3}, 0x65, 63, 1},
        {{1022, 3, 3}, 0x07, 63, 0},
        {{0, 0, 0}, 0x0C, 16065, 1},  // LBA-addressed types
        {{7, 7, 7}, 0x0E, 16065, 1},
        {{7, 7, 7}, 0x0F, 16065, 1},
        {{7, 7, 7}, 0x1C, 16065, 1},
        {{7, 7, 7}, 0x1E, 16065, 1},
        {{7, 7, 7}, 0x0B, 16065, 0},
        {{5, 10, 20}, 0x07, at1029, 1},  // the cylinder wrapped: 1029 & 1023 = 5
        {{5, 10, 21}, 0x07, at1029, 0},
        {{5, 11, 20}, 0x07, at1029, 0},
        {{6, 10, 20}, 0x07, at1029, 0},
        {{5, 10, 20}, 0x07, 5 * 16065 + 10 * 63 + 19, 0},  // a true address is no placeholder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stored << " type " << int(c.type) << " lba " << c.lba);
        EXPECT_EQ(LargeDrivePlaceholders(c.stored.c, c.stored.h, c.stored.s, 255, 63, c.type, c.lba),
                  c.want);
        EXPECT_EQ(LargeDrivePlaceholders(c.stored.c, c.stored.h, c.stored.s, &di, c.type, c.lba),
                  c.want);
    }
}

// --- against sfdisk -------------------------------------------------------

void putLe32(u8* p, u32 v) {
    // Stored byte by byte, so the result does not depend on the host's byte order.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

u32 getLe32(const u8* p) {
    // The top byte is widened to unsigned first; as a promoted int, a value of 0x80 or more would
    // shift into the sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24;
}

struct Part {
    u32 start, size;
    u8 type;
};

// Builds a master boot record with 16-byte entries from offset 446. Callers may pass at most four
// partitions, since a fifth entry would run over the signature at 510.
void writeTable(const std::string& path, const std::vector<Part>& parts, u32 heads, u32 spt,
                u64 bytes) {
    std::vector<u8> mbr(512, 0);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        u8* e = &mbr[446 + 16 * i];
        BIOS_HSC begin, end;
        begin.SetTableBegin(parts[i].start, heads, spt);
        // The end address names the last sector inside the partition, hence the minus one.
        end.SetTableEnd(parts[i].start + parts[i].size - 1, heads, spt);
        std::memcpy(e + 1, begin.b, 3);
        e[4] = parts[i].type;
        std::memcpy(e + 5, end.b, 3);
        putLe32(e + 8, parts[i].start);
        putLe32(e + 12, parts[i].size);
    }
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    testsupport::write_file(path, mbr);
    // Extends the 512-byte file to the full disk size without writing the data, so the partitions
    // lie within the disk sfdisk sees. A failed assertion here leaves this helper but not the
    // calling test.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(bytes)), 0);
}

// sfdisk's Start-C/H/S and End-C/H/S columns, one pair per partition.
std::vector<std::pair<std::string, std::string>> sfdiskChs(const std::string& image) {
    auto r = testsupport::run({"sfdisk", "-l", "-o", "Start-C/H/S,End-C/H/S", image});
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<std::pair<std::string, std::string>> rows;
    std::istringstream in(r.out);
    std::string line;
    bool inRows = false;
    while (std::getline(in, line)) {
        if (line.find("Start-C/H/S") != std::string::npos) {
            inRows = true;
            continue;
        }
        std::istringstream cols(line);
        std::string a, b;
        // Rows count once the column header has been seen, and must contain a slash, which skips
        // the disk summary and blank lines.
        if (inRows && cols >> a >> b && a.find('/') != std::string::npos) rows.emplace_back(a, b);
    }
    return rows;
}

std::string text(const Triple& t) {
    std::ostringstream os;
    os << t;
    return os.str();
}

TEST(ChsSfdisk, SfdiskDecodesTheTablesWeWrite) {
    testsupport::TempDir dir;
    const std::pair<u32, u32> geometries[] = {{255, 63}, {64, 32}, {16, 63}, {240, 63}, {15, 17}};
    for (auto [heads, spt] : geometries) {
        SCOPED_TRACE(testing::Message() << heads << "/" << spt);
        const u32 cyl = heads * spt;
        // At 255/63 the first partition runs from sector 63 to 300 * 16065 - 1, which is
        // 299/254/63. The third is one sector longer than 324 cylinders, so just its last sector
        // lies past cylinder 1023.
        const std::vector<Part> parts = {
            {spt, 300 * cyl - spt, 0x06},                        // 0/1/1 to 299/H-1/S
            {300 * cyl + 3 * spt + 4, 400 * cyl - 3 * spt - 4, 0x07},  // cylinder bits 8-9 used
            {700 * cyl, 324 * cyl + 1, 0x0B},                    // ends in cylinder 1024
            {1029 * cyl + 10 * spt + 12, 1000, 0x83},            // 1029/10/13 wraps
        };
        const std::string image = (dir.path() / "disk.img").string();
        // 1100 cylinders leave room for the last partition, which starts in cylinder 1029, in
        // every geometry tried.
        writeTable(image, parts, heads, spt, static_cast<u64>(1100) * cyl * 512);
        // The end placeholder shared by both partitions that finish past cylinder 1023.
        const std::string last = text({1023, heads - 1, spt});
        const std::vector<std::pair<std::string, std::string>> want = {
            {"0/1/1", text({299, heads - 1, spt})},
            {"300/3/5", text({699, heads - 1, spt})},
            {"700/0/1", last},
            {"1023/10/13", last},
        };
        EXPECT_EQ(sfdiskChs(image), want);
    }
}

// Runs a program with its standard input read from a file.
int runWithInput(const std::vector<std::string>& argv, const std::string& input) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, input.c_str(), O_RDONLY, 0);
    // Just the standard output is discarded; error messages still reach the test's own output.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    // The pointers borrow argv's strings, which outlive the call. posix_spawnp wants non-const
    // pointers and a null at the end.
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int st = 0;
    if (waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
    return WEXITSTATUS(st);
}

TEST(ChsSfdisk, OurAddressesMatchTheTablesSfdiskWrites) {
    testsupport::TempDir dir;
    const std::string image = (dir.path() / "disk.img").string();
    const std::string script = (dir.path() / "layout.txt").string();
    {
        // The enclosing block closes the stream, so the script is fully on disk before sfdisk
        // reads it.
        std::ofstream s(script);
        s << "label: dos\n"
             "start=63, size=16002, type=6\n"
             "start=16065, size=2000000, type=7\n"
             "start=5000000, size=12000000, type=b\n"       // crosses cylinder 1024
             "start=20000000, size=1000000, type=83\n";     // wholly beyond it
    }
    { std::ofstream f(image); }
    // Widened before the shift, as 12 << 30 overflows an int. 12 GiB is 25165824 sectors, and the
    // last partition ends at 20999999.
    ASSERT_EQ(truncate(image.c_str(), static_cast<off_t>(12) << 30), 0);
    ASSERT_EQ(runWithInput({"sfdisk", "--no-reread", "--no-tell-kernel", image}, script), 0);

    std::vector<u8> mbr(512);
    std::ifstream(image, std::ios::binary).read(reinterpret_cast<char*>(mbr.data()), 512);
    int beyond = 0;
    for (int i = 0; i < 4; ++i) {
        const u8* e = &mbr[446 + 16 * i];
        const u32 start = getLe32(e + 8), size = getLe32(e + 12);
        SCOPED_TRACE(testing::Message() << "entry " << i << " start " << start);
        BIOS_HSC begin, end;
        std::memcpy(begin.b, e + 1, 3);
        std::memcpy(end.b, e + 5, 3);
        for (auto [addr, lba] : {std::pair{begin, start}, std::pair{end, start + size - 1}}) {
            // The script names no geometry, so this comparison depends on sfdisk using 255 heads
            // and 63 sectors for the image.
            const Triple t = trueTriple(lba, 255, 63);
            if (t.c <= CHS_MAX_CYLINDER) {
                EXPECT_EQ(stored(addr), t);
            } else {
                ++beyond;
                EXPECT_TRUE(LargeDrivePlaceholders(addr.Cyl(), addr.Head(), addr.Sect(), 255, 63,
                                                   e[4], lba))
                    << stored(addr);
            }
        }
    }
    // The end of the third partition and both ends of the fourth. The count guards against a
    // layout that no longer reaches the placeholder branch.
    EXPECT_EQ(beyond, 3);
}

}  // namespace
