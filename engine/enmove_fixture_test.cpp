/*
 * Builds a machine with two disks once per process, six FAT volumes on the second, and gives each
 * test its own copy to damage or move. SetUp copies that template and opens the library on the
 * copy; a test may call MakeMoveMachine again to start afresh. Records are looked up in the
 * library's own list, while the partition table and files are judged by sfdisk, mcopy and diff
 * reading the image. The file trees stay beside the template as the reference for those
 * comparisons.
 */
#include <fstream>
#include <map>

#include "enmove_test.h"

namespace enmovetest {

namespace {

namespace fs = std::filesystem;

const Volume* const kVolumes[] = {&kP12, &kP16, &kP32, &kL12, &kL16, &kL32};

// The mtools form of an image with a byte offset: sector 63 gives "@@32256". The product is taken
// in 64 bits because a 32-bit one would wrap from sector 8388608 on.
std::string ImageAt(const fs::path& img, u32 start) { return img.string() + "@@" + std::to_string(u64{start} * 512); }

// A tree of files of deterministic content: a few small files in a
// sub-folder, then large files filling `fill` percent of the volume.
fs::path Tree(const fs::path& root, const Volume& v, u32 fill) {
    fs::path dir = root / v.name / "DATA";
    fs::create_directories(dir / "SUB");
    // Seeded from the volume's start, and carried on from file to file, so volumes and files
    // differ in content and data copied from the wrong place shows up in the diff.
    std::uint32_t seed = 0x9E3779B9u ^ v.start;
    auto put = [&seed](const fs::path& p, std::size_t size) {
        std::string s(size, '\0');
        for (char& c : s) {
            seed = seed * 1664525u + 1013904223u;
            c = static_cast<char>(seed >> 24);
        }
        std::ofstream(p, std::ios::binary) << s;
    };
    put(dir / "SMALL.TXT", 100);
    put(dir / "SUB" / "MID.BIN", 70000);
    put(dir / "SUB" / "ODD.BIN", 12345);
    // The small files come on top of this target. A target of 10 MiB makes three files of 3 MiB
    // and a last one of 1 MiB.
    const u64 target = u64{v.count} * 512 * fill / 100;
    u64 done = 0;
    for (int i = 0; done < target; ++i) {
        std::size_t size = static_cast<std::size_t>(std::min<u64>(target - done, 3u << 20));
        put(dir / ("BIG" + std::to_string(i) + ".BIN"), size);
        done += size;
    }
    return root / v.name;
}

struct Template {
    testsupport::TempDir dir;
    fs::path machine;
    fs::path trees;
};

Template& Made() {
    static Template t;
    // A set path means the template was built by an earlier call, so tests must work on copies and
    // leave it as it is.
    if (!t.machine.empty()) return t;
    t.trees = t.dir.path() / "trees";
    // The Windows volume and the hives on disk 0, the moves on disk 1.
    t.machine = testsupport::make_machine(t.dir.path() / "machine", "fat");
    fs::path img = t.machine / "disks" / "disk1.img";
    testsupport::make_image(img, u64{DISK_CYLS} * CYL * 512);
    using testsupport::Part;
    auto part = [](const Volume& v) { return Part{v.type, v.start, v.count, &v == &kP12}; };
    testsupport::write_layout(img, {part(kP12), part(kP16), part(kP32), Part{0x05, EXT_START, (DISK_CYLS - 17) * CYL}},
                              {part(kL12), part(kL16), part(kL32)});
    // Goes after write_layout, since it works out the CHS fields from the entries already in each
    // table. Each logical drive's table lies one track before the drive.
    WriteChs(img, 0, EXT_START);
    for (const Volume* v : {&kL12, &kL16, &kL32}) WriteChs(img, v->start - TRACK, EXT_START);
    for (const Volume* v : kVolumes) {
        testsupport::make_fat(img, Part{v->type, v->start, v->count & ~1u}, v->bits, v->name);
        const fs::path tree = Tree(t.trees, *v, v == &kP16 ? 70 : 10);
        auto r = testsupport::run({"mcopy", "-s", "-i", ImageAt(img, v->start), (tree / "DATA").string(), "::/"});
        if (r.status != 0) ADD_FAILURE() << r.out;
    }
    std::ofstream(t.machine / "machine.ini", std::ios::binary | std::ios::app)
        << "\n[disk1]\npath = disks/disk1.img\nbios = 0x81\n";
    return t;
}

}  // namespace

// Cylinders above 1023 do not fit the ten bits and are stored as 1023/254/63, the bytes FE FF FF.
// Bits 8 and 9 of the cylinder go on top of the sector byte: cylinder 600 puts 0x80 there and 88
// in the last byte.
static void PutChs(std::uint8_t* at, u64 lba) {
    u64 c = lba / CYL, h = lba / TRACK % 255, sec = lba % TRACK + 1;
    if (c > 1023) c = 1023, h = 254, sec = 63;
    at[0] = static_cast<std::uint8_t>(h);
    at[1] = static_cast<std::uint8_t>(sec | ((c >> 2) & 0xC0));
    at[2] = static_cast<std::uint8_t>(c);
}

void WriteChs(const fs::path& img, u64 table, u64 ext) {
    auto s = testsupport::read_bytes(img, table * 512, 512);
    for (int i = 0; i < 4; ++i) {
        std::uint8_t* e = s.data() + 0x1BE + 16 * i;
        u64 rel = entest::Le32(s, 0x1BE + 16 * i + 8), count = entest::Le32(s, 0x1BE + 16 * i + 12);
        if (e[4] == 0) continue;
        // In a logical drive's table the link entry (type 0x05) counts from the extended
        // partition's start, the drive's own entry from the table's sector.
        u64 base = table == 0 ? 0 : (e[4] == 0x05 ? ext : table);
        PutChs(e + 1, base + rel);
        PutChs(e + 5, base + rel + count - 1);
    }
    testsupport::write_bytes(img, table * 512, s);
}

void MoveTest::SetUp() {
    MachineTest::SetUp();
    MakeMoveMachine();
}

void MoveTest::MakeMoveMachine(const std::string& extraIni) {
    // The library is closed before the directory under it is replaced.
    CloseLibrary();
    Template& t = Made();
    dir_ = tmp_.path() / "m";
    win32::ResetForTests();
    // With the old directory still there, cp -r would put the copy inside it instead of in its
    // place.
    fs::remove_all(dir_);
    auto r = testsupport::run({"cp", "-r", "--sparse=always", t.machine.string(), dir_.string()});
    ASSERT_EQ(r.status, 0) << r.out;
    testsupport::use_machine(dir_);
    cAt_ = ImageAt(DISK, 63);
    if (!extraIni.empty()) AddToIni(extraIni);
    win32::ResetForTests();
    Open();
}

// Finds a real partition only, not a link or free space. A miss fails the test but returns null,
// so callers must check before using the result.
partition_info_tag* MoveTest::At(u32 start) {
    for (partition_info_tag* p = GetDi(DISK)->firstPi; p; p = p->next)
        if (p->startSector == start && !kxIsLink(p) && !kxIsFree(p)) return p;
    // What there is instead: start+count/kind of every record.
    std::string seen;
    for (partition_info_tag* p = GetDi(DISK)->firstPi; p; p = p->next)
        seen += " " + std::to_string(p->startSector) + "+" + std::to_string(p->sectorCount) + "/" +
                std::to_string(p->fsKind);
    ADD_FAILURE() << "no record at " << start << ";" << seen;
    return nullptr;
}

std::vector<SfPart> MoveTest::Table() const { return entest::SfdiskTable(Image(DISK)); }

SfPart MoveTest::Entry(std::uint64_t start) const { return entest::SfdiskEntry(Image(DISK), start); }

bool MoveTest::Verify(std::string* out) const {
    auto r = testsupport::run({testsupport::sbin("sfdisk"), "--verify", Image(DISK).string()});
    if (out) *out = r.out;
    // Both the exit status and the message must agree; the output is handed back either way.
    return r.status == 0 && r.out.find("No errors detected") != std::string::npos;
}

// An empty result means the trees are equal; otherwise the text names the tool that failed or
// found a difference.
std::string MoveTest::FilesDiffer(const Volume& v, u32 start) const {
    fs::path got = tmp_.path() / "got" / v.name;
    // Files left from an earlier call for the same volume would otherwise count as differences or
    // hide missing ones.
    fs::remove_all(got);
    fs::create_directories(got);
    auto r = testsupport::run({"mcopy", "-s", "-n", "-i", ImageAt(DISK, start), "::/DATA", got.string()});
    if (r.status != 0) return "mcopy: " + r.out;
    auto d = testsupport::run({"diff", "-r", (Made().trees / v.name / "DATA").string(), (got / "DATA").string()});
    return d.status == 0 ? "" : "diff: " + d.out;
}

testsupport::RunResult MoveTest::Fsck(u32 start, u32 count) const { return FsckCopy(DISK, start, count); }

void MoveTest::ExpectVolumeAt(const Volume& v, u32 start, bool fsck) const {
    SCOPED_TRACE(std::string(v.name) + " at " + std::to_string(start));
    SfPart e = Entry(start);
    EXPECT_EQ(e.size, v.count);
    EXPECT_EQ(e.type, v.type);
    EXPECT_EQ(FilesDiffer(v, start), "");
    if (!fsck) return;
    auto r = Fsck(start, v.count);
    EXPECT_EQ(r.status, 0) << r.out;
}

std::uint32_t MoveTest::Le32At(u32 sector, u32 offset) const {
    return entest::Le32(Sector(DISK, sector), offset);
}

// Keeps a single copy, which a later call overwrites; SameAsSnapshot is false without one.
void MoveTest::Snapshot() const {
    auto r = testsupport::run({"cp", "--sparse=always", Image(DISK).string(), (tmp_.path() / "before.img").string()});
    ASSERT_EQ(r.status, 0) << r.out;
}

bool MoveTest::SameAsSnapshot() const {
    return testsupport::run({"cmp", "-s", Image(DISK).string(), (tmp_.path() / "before.img").string()}).status == 0;
}

}  // namespace enmovetest
