// The OS/2 extended-attribute file on mkfs.fat volumes: the check against
// damaged headers, tables and sets (fsck.fat sees none of it, since the FAT
// stays sound), and the re-basing for a larger or smaller cluster, read back
// byte for byte and checked with fsck.fat.
#include <functional>

#include "fat/fat_ea.h"
#include "fat_ea_fixture.h"
#include "fat_volume_fixture.h"

namespace fattest {
namespace {

// Builds a small FAT16 volume, puts a crafted extended-attribute file on it and checks what the
// volume's calls report or write back. MakeFat has to come before WithEaFile, which installs the
// bytes and returns a reopened volume. EaBytes then reads the file through mtools, so a reader
// other than the engine judges the result. Damaged files come from one table run by a
// parameterized test, while the tests that rewrite the file compare clusters before and after by
// offset. The last test needs no volume: it checks the HPFS allocation sector FillLeaf fills in
// memory.
class Ea : public FatDisk {
public:
    // The file copied in by mtools under an 8.3 name, then given its own
    // name, which has a space mtools would keep only as a long name.
    FAT_VOLUME* WithEaFile(const Bytes& ea) {
        MtoolsOk({"mcopy", HostFile("ea", ea).string(), "::/EADATA.SF"});
        FAT_VOLUME* v = Volume(Open());
        Place p = EntryPlace(v, "\\EADATA.SF");
        // The 11 raw bytes of a directory entry's name: eight for the base, "EA DATA" and a space,
        // then three for the extension, which itself begins with a space.
        Patch(p.sector, p.offset, Bytes{'E', 'A', ' ', 'D', 'A', 'T', 'A', ' ', ' ', 'S', 'F'});
        Drop(v);
        return Volume(FindPi(PART_START));
    }
    // The file's bytes as mtools reads them, under a name we give it back.
    Bytes EaBytes(FAT_VOLUME* v) {
        Place p = EntryPlace(v, "\\EA DATA. SF");
        // The place was looked up under the real name and stays valid while the entry is renamed,
        // so the same sector and offset serve both patches.
        Patch(p.sector, p.offset, Bytes{'E', 'A', 'D', 'A', 'T', 'A', ' ', ' ', 'S', 'F', ' '});
        fs::path out = tmp.path() / "ea.out";
        fs::remove(out);
        MtoolsOk({"mcopy", "::/EADATA.SF", out.string()});
        // The real name has to be back before returning: tests call CheckEas or read the file
        // again afterwards, and both look for it under that name.
        Patch(p.sector, p.offset, Bytes{'E', 'A', ' ', 'D', 'A', 'T', 'A', ' ', ' ', 'S', 'F'});
        return testsupport::read_bytes(out, 0, fs::file_size(out));
    }
};

TEST_F(Ea, VolumeWithoutEaFilePasses) {
    MakeFat(48132, 0x04, {"-F", "16", "-s", "1"});
    EXPECT_EQ(kxCheckFatEas(Open()), KX_OK);
}

// One row of the table. The shape function changes the spec before the file is built, the damage
// function changes the finished bytes; either may be null. A null trace means that no message is
// looked for.
struct DamageCase {
    const char* name;
    std::function<void(EaSpec&)> shape;
    std::function<void(Bytes&)> damage;
    int code;
    const char* trace;
};

std::vector<DamageCase> DamageCases() {
    // Makes a damage function that stores a little-endian 16-bit value at a byte offset. Both
    // numbers are captured by value, since the function runs long after this call has returned.
    auto patch16 = [](std::size_t at, std::uint16_t v) { return [=](Bytes& f) { kxPutLe16(f.data() + at, v); }; };
    // Wraps a simple value in the given number of multi-value lists. The cases below hold both
    // sides of the limit: 19 lists pass, 20 are refused.
    auto nested = [](int depth) {
        Bytes v = EaSimple(0xFFFE, Bytes{1, 2});
        for (int i = 0; i < depth; ++i) v = EaMulti({v});
        return v;
    };
    // Offsets assume 512-byte clusters. The header has 240 bases from byte 32, the handle table
    // starts at byte 512 and sets 1 to 3 lie in clusters 2 to 4. A set's cluster is its group's
    // base plus its handle's entry: handle 3 has base 2 and entry 2, so cluster 4. Entry 40 in its
    // place would mean cluster 42 of a five-cluster file.
    return {
        {"sound", nullptr, nullptr, 0, nullptr},
        {"nesting at the limit", [nested](EaSpec& s) { s.sets[0] = EaAttr(0, "N", nested(19)); }, nullptr, 0, nullptr},
        {"header signature", nullptr, [](Bytes& f) { f[1] = 'X'; }, 2024, "EA Signature invalid"},
        {"too many groups", [](EaSpec& s) { s.indexClusts = 200; }, nullptr, 2024,
         "Too many pages allocated in the EA file"},
        {"bases decrease", nullptr, patch16(32 + 2 * 7, 1), 2024, "Invalid EA header (values decreased)"},
        {"first entry of a group", nullptr, patch16(512, 4), 2024, "Invalid EA page (first entry is not 0xFFFF)"},
        {"entries decrease", nullptr, patch16(512 + 2 * 3, 0), 2024, "Invalid EA page (values decreased)"},
        {"set signature", nullptr, [](Bytes& f) { f[512 * 3] = 'X'; }, 2024, "EAFATHEAD Signature invalid"},
        {"set needs two clusters", nullptr, [](Bytes& f) { kxPutLe32(f.data() + 512 * 2 + 26, 490); }, 2024,
         "EA Allocation too small for contained EA"},
        {"stored externally", nullptr, [](Bytes& f) { f[512 * 2 + 30] = 0x40; }, 2024, "EA Stored externally"},
        {"value past the list", nullptr, patch16(512 * 2 + 32, 400), 2024, "EA Size field too small"},
        {"list shorter than its head", nullptr, [](Bytes& f) { kxPutLe32(f.data() + 512 * 2 + 26, 2); }, 2024,
         "EA Size field too small"},
        {"simple value past its attribute", [](EaSpec& s) { s.sets[0] = EaAttr(0, "X", EaSimple(0xFFFD, Bytes(8, 'a'))); },
         [](Bytes& f) { kxPutLe16(f.data() + 512 * 2 + 30 + 6 + 2, 9); }, 2024, "EA MVST Attribute size exceeded"},
        {"invalid type in a list", [](EaSpec& s) { s.sets[0] = EaAttr(0, "X", EaMulti({EaSimple(0xFFF0, Bytes{1})})); },
         nullptr, 0, "EA Contains invalid EA type"},
        {"too deep", [nested](EaSpec& s) { s.sets[0] = EaAttr(0, "N", nested(20)); }, nullptr, 2024,
         "EA Recursion level exceeded"},
        {"truncated header", nullptr, [](Bytes& f) { f.resize(300); }, 2004, "EA file too short for its header"},
        {"no index clusters", nullptr, patch16(32, 0), 2024, "Invalid EA header (no index clusters)"},
        {"index past the file", nullptr, patch16(32, 9), 2004, "EA file too short for its handle table"},
        {"set past the file's chain", nullptr, [](Bytes& f) { f.resize(512 * 4); }, 2004,
         "EA file too short for its EA set"},
        {"handle table points outside the file", nullptr, patch16(512 + 2 * 3, 40), 2004,
         "EA file too short for its EA set"},
        {"last set runs past the file",
         nullptr,
         [](Bytes& f) {
             // With the later bases at 10 the last set may reach cluster 10, so its allocation is
             // large enough and the file's end is what stops it: 26 + 1000 bytes need three
             // clusters from cluster 4, and the file ends after one.
             for (std::uint32_t g = 1; g < 240; ++g) kxPutLe16(f.data() + 32 + 2 * g, 10);
             kxPutLe32(f.data() + 512 * 4 + 26, 1000);
         },
         2004, "EA file too short for its EA set"},
        {"multi-value list counts more than it holds",
         [](EaSpec& s) {
             Bytes m = EaMulti({EaSimple(0xFFFE, Bytes{1})});
             kxPutLe16(m.data() + 2, 3);
             s.sets[0] = EaAttr(0, "X", m);
         },
         nullptr, 2024, "EA Attribute size exceeded"},
    };
}

class EaDamage : public Ea, public ::testing::WithParamInterface<std::size_t> {};

// The FAT stays sound whatever the file holds, so fsck.fat passes each one.
TEST_P(EaDamage, FoundWhereFsckSeesNothing) {
    // The parameter is only an index, so the number of tests follows the table's size when rows
    // are added.
    const DamageCase c = DamageCases()[GetParam()];
    SCOPED_TRACE(c.name);
    {
        MakeFat(48132, 0x04, {"-F", "16", "-s", "1"});
        EaSpec shape;
        shape.sets = {EaSoundList(1), EaSoundList(2), EaSoundList(3)};
        if (c.shape) c.shape(shape);
        Bytes ea = EaFile(shape);
        if (c.damage) c.damage(ea);
        FAT_VOLUME* v = WithEaFile(ea);
        win32::OutputDebugStringCapture(true);
        EXPECT_EQ(v->CheckEas(), c.code);
        std::string traces = win32::OutputDebugStringCapture(true);
        if (c.trace) {
            // With the line ending appended, the message must finish its line; other text may
            // stand before it.
            EXPECT_NE(traces.find(std::string(c.trace) + "\r\n"), std::string::npos) << traces;
        }
        EXPECT_EQ(Fsck().status, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EaDamage, ::testing::Range<std::size_t>(0, DamageCases().size()));

TEST_F(Ea, CheckCanBeCancelled) {
    MakeFat(48132, 0x04, {"-F", "16", "-s", "1"});
    EaSpec shape;
    shape.sets = {EaSoundList(1), EaSoundList(2), EaSoundList(3)};
    FAT_VOLUME* v = WithEaFile(EaFile(shape));
    // The sets are sound, so the 7 can only come from the cancel, not from a finding.
    bridge.cancelAfterProgressCalls = 1;
    EXPECT_EQ(v->CheckEas(), 7);
}

// A size field beyond the chain: the set lies where the size says there is
// file, but the chain holds no cluster for it.
TEST_F(Ea, SetBeyondTheChainOfALargerSizeField) {
    MakeFat(48132, 0x04, {"-F", "16", "-s", "1"});
    EaSpec shape;
    shape.sets = {EaSoundList(1), EaSoundList(2), EaSoundList(3)};
    Bytes ea = EaFile(shape);
    // Raised to 8, the bases agree with the larger size field, which leaves the short chain as the
    // one thing wrong.
    for (std::uint32_t g = 1; g < 240; ++g) kxPutLe16(ea.data() + 32 + 2 * g, 8);
    kxPutLe16(ea.data() + 512 + 2 * 3, 4);  // handle 3 at cluster 6 of a 5-cluster chain
    FAT_VOLUME* v = WithEaFile(ea);
    Place p = EntryPlace(v, "\\EA DATA. SF");
    Bytes size(4);
    kxPutLe32(size.data(), 8 * 512);
    // Byte 28 of a directory entry is the file size. It now claims eight clusters, while the FAT
    // still chains five.
    Patch(p.sector, p.offset + 28, size);
    Drop(v);
    v = Volume(FindPi(PART_START));
    win32::OutputDebugStringCapture(true);
    EXPECT_EQ(v->CheckEas(), FAT_ERR_BAD_CLUSTER);
    EXPECT_NE(std::string(win32::OutputDebugStringCapture(true)).find("EA file too short for its EA set"), std::string::npos);
    Bytes buf(1024);
    // Handle 2 has entry 1, so its set starts at cluster 3, and the 1024 bytes asked for end with
    // cluster 4, the chain's last.
    EXPECT_EQ(v->GetEA(2, buf.data(), 1024), KX_OK) << "a set inside the chain still reads";
}

// The converter's reading of one file's set: a free handle or none loads
// nothing and is no error; a set the file does not hold is one.
TEST_F(Ea, LoadEaTakesOnlyWhatTheFileHolds) {
    MakeFat(48132, 0x04, {"-F", "16", "-s", "1"});
    EaSpec shape;
    shape.sets = {EaSoundList(1), EaSoundList(2)};
    Bytes ea = EaFile(shape);
    kxPutLe16(ea.data() + 512 + 2 * 3, 7);  // handle 3: cluster 9 of a 4-cluster file
    Drop(WithEaFile(ea));
    FAT_EA fe;
    ASSERT_EQ(fe.Init(FindPi(PART_START)), KX_OK);
    struct Want {
        u16 handle;
        int code;
        u32 loaded;
    };
    // The order matters. Handle 0 follows a successful load and must bring loaded back to 0, and
    // handle 1 follows the failure to show that the reader still works. It also has to come last,
    // because the buffer is compared with its set below.
    for (Want w : {Want{2, KX_OK, 1}, Want{0, KX_OK, 0}, Want{4, KX_OK, 0}, Want{3, 2004, 0}, Want{1, KX_OK, 1}}) {
        EXPECT_EQ(fe.LoadEa(w.handle), w.code) << w.handle;
        EXPECT_EQ(fe.loaded, w.loaded) << w.handle;
    }
    const std::uint32_t length = kxGetLe32(ea.data() + 2 * 512 + 26);
    // A set takes 26 bytes and then the length stored at byte 26, so that sum is what the buffer
    // must hold.
    EXPECT_TRUE(std::equal(ea.begin() + 2 * 512, ea.begin() + 2 * 512 + 26 + length, fe.buffer));
}

// Reads the 16-bit values of the index from the file's bytes.
std::uint16_t Le16(const Bytes& f, std::size_t at) { return kxGetLe16(f.data() + at); }

TEST_F(Ea, DoublingTheClusterPadsIndexAndSetsAndHalvesEntries) {
    MakeFat(48132, 0x04, {"-F", "16", "-s", "1"});
    EaSpec shape;
    shape.indexClusts = 3;  // odd: one cluster of free handles is added
    shape.sets = {EaSoundList(1), EaSoundList(2), EaSoundList(3)};
    Bytes before = EaFile(shape);
    FAT_VOLUME* v = WithEaFile(before);
    ASSERT_EQ(v->ChangeEAClustBasis(FAT_EA_FILE_NAME, 2), KX_OK);
    Bytes after = EaBytes(v);
    ASSERT_EQ(after.size(), 10u * 512);  // index 4, three sets of 2
    EXPECT_EQ(Le16(after, 32), 2);       // index of 2 new clusters
    for (std::uint32_t g = 1; g < 240; ++g) EXPECT_EQ(Le16(after, 32 + 2 * g), 5) << g;
    for (std::uint32_t h = 1; h <= 3; ++h) {
        // Padded to two old clusters each, the sets start 0, 2 and 4 clusters past the base, which
        // is 0, 1 and 2 in new ones. The entries therefore keep their old values.
        EXPECT_EQ(Le16(after, 512 + 2 * h), h - 1) << h;
        std::size_t from = (3 + (h - 1)) * 512, to = (2 + (h - 1)) * 1024;
        EXPECT_TRUE(std::equal(before.begin() + from, before.begin() + from + 512, after.begin() + to)) << h;
    }
    // The cluster added to the index is all 0xFF, so each of its 16-bit entries reads 0xFFFF, a
    // free handle.
    EXPECT_TRUE(std::all_of(after.begin() + 3 * 512, after.begin() + 4 * 512, [](std::uint8_t b) { return b == 0xFF; }));
    // Only the file is rewritten for the new cluster size. The volume itself keeps its old one,
    // which is why fsck.fat must still pass.
    EXPECT_EQ(Fsck().status, 0) << Fsck().out;
}

TEST_F(Ea, HalvingTheClusterDoublesEntriesInPlace) {
    MakeFat(48132, 0x04, {"-F", "16", "-s", "2"});
    EaSpec shape;
    shape.clustBytes = 1024;
    shape.sets = {EaSoundList(1), EaSoundList(2)};
    Bytes before = EaFile(shape);
    FAT_VOLUME* v = WithEaFile(before);
    ASSERT_EQ(v->ChangeEAClustBasis(FAT_EA_FILE_NAME, 1), KX_OK);
    Bytes after = EaBytes(v);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(Le16(after, 32), 4);
    // The file ends at cluster 4 in units of 1024 bytes and at cluster 8 in units of 512.
    EXPECT_EQ(Le16(after, 32 + 2 * 239), 8);
    EXPECT_EQ(Le16(after, 512 + 2), 0);
    EXPECT_EQ(Le16(after, 512 + 4), 2);
    // No data moves: the index fills two clusters of 1024 bytes, so the sets start at byte 2048
    // before and after.
    EXPECT_TRUE(std::equal(before.begin() + 2048, before.end(), after.begin() + 2048));
    EXPECT_EQ(Fsck().status, 0);
}

TEST_F(Ea, ReclaimFreesWhatEachSetDoesNotNeed) {
    MakeFat(48132, 0x04, {"-F", "16", "-s", "1"});
    EaSpec shape;
    shape.alloc = 2;  // as a halved cluster leaves them
    shape.sets = {EaSoundList(1), EaAttr(0, "BIG", EaSimple(0xFFFE, Pattern(700, 9))), EaSoundList(3)};
    Bytes before = EaFile(shape);
    FAT_VOLUME* v = WithEaFile(before);
    ASSERT_EQ(v->ReclaimUnusedEAClusts(FAT_EA_FILE_NAME), KX_OK);
    Bytes after = EaBytes(v);
    ASSERT_EQ(after.size(), (2u + 1 + 2 + 1) * 512);
    // Cluster numbers in the file. Set 2 holds a value of 700 bytes and keeps both its clusters;
    // its neighbours give up one each, so set 3 moves from 6 to 5 and its entry becomes 3.
    const std::uint32_t oldAt[] = {2, 4, 6}, newAt[] = {2, 3, 5}, keep[] = {1, 2, 1};
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Le16(after, 512 + 2 * (i + 1)), newAt[i] - 2) << i;
        EXPECT_TRUE(std::equal(before.begin() + oldAt[i] * 512, before.begin() + (oldAt[i] + keep[i]) * 512,
                               after.begin() + newAt[i] * 512))
            << i;
    }
    // Bases of groups without sets follow the end of the file, here from 8 down to 6.
    EXPECT_EQ(Le16(after, 32 + 2 * 239), 6);
    EXPECT_EQ(v->CheckEas(), KX_OK);
    testsupport::RunResult fsck = Fsck();
    EXPECT_EQ(fsck.status, 0) << fsck.out;
}

TEST_F(Ea, UnusedBasesLeaveTheLastSetRunningToTheChainEnd) {
    MakeFat(48132, 0x04, {"-F", "16", "-s", "1"});
    EaSpec shape;
    shape.alloc = 2;
    shape.sets = {EaSoundList(1), EaSoundList(2)};
    Bytes ea = EaFile(shape);
    // A base of 0xFFFF marks an unused group, so no later base tells where set 2 ends and the
    // chain's end has to.
    for (std::uint32_t g = 1; g < 240; ++g) kxPutLe16(ea.data() + 32 + 2 * g, 0xFFFF);
    FAT_VOLUME* v = WithEaFile(ea);
    ASSERT_EQ(v->ReclaimUnusedEAClusts(FAT_EA_FILE_NAME), KX_OK);
    Bytes after = EaBytes(v);
    ASSERT_EQ(after.size(), 4u * 512);
    EXPECT_EQ(Le16(after, 512 + 4), 1);
    // The unused mark is not a cluster number and must survive without being lowered with the
    // entries.
    EXPECT_EQ(Le16(after, 32 + 2 * 239), 0xFFFF);
    EXPECT_TRUE(std::equal(ea.begin() + 4 * 512, ea.begin() + 5 * 512, after.begin() + 3 * 512));
    EXPECT_EQ(Fsck().status, 0);
}

TEST_F(Ea, ShrinkThatOverflowsSixteenBitsWritesNothing) {
    // 2100 clusters of 16 KB, each 32 clusters of 512 bytes: past 0xFFFE.
    MakeFat(16065 * 9 - 63, 0x06, {"-F", "16", "-s", "32"});
    EaSpec shape;
    shape.clustBytes = 16384;
    shape.indexClusts = 1;
    // With the one index cluster this makes 2100, and 2100 * 32 = 67200 does not fit a 16-bit
    // base.
    shape.alloc = 2099;
    shape.sets = {EaSoundList(1)};
    Bytes before = EaFile(shape);
    FAT_VOLUME* v = WithEaFile(before);
    EXPECT_EQ(v->ChangeEAClustBasis(FAT_EA_FILE_NAME, 1), FAT_ERR_TOO_MANY_CLUSTERS);
    Bytes after = EaBytes(v);
    EXPECT_TRUE(after == before);
}

TEST_F(Ea, RebaseRefusesAnIndexTheChainDoesNotHold) {
    MakeFat(48132, 0x04, {"-F", "16", "-s", "1"});
    EaSpec shape;
    shape.sets = {EaSoundList(1)};
    Bytes ea = EaFile(shape);
    kxPutLe16(ea.data() + 32 + 2 * 239, 40);  // the last set runs past the file
    // Bases 1 to 239 all become 40, so they still never decrease and only the file's length
    // contradicts them.
    for (std::uint32_t g = 1; g < 239; ++g) kxPutLe16(ea.data() + 32 + 2 * g, 40);
    FAT_VOLUME* v = WithEaFile(ea);
    EXPECT_EQ(v->ChangeEAClustBasis(FAT_EA_FILE_NAME, 2), FAT_ERR_BAD_CLUSTER);
    EXPECT_EQ(v->ReclaimUnusedEAClusts(FAT_EA_FILE_NAME), FAT_ERR_BAD_CLUSTER);
    // Both refusals must come before the first write, as the file has to be unchanged after the
    // two calls.
    EXPECT_TRUE(EaBytes(v) == ea);
    EXPECT_EQ(Fsck().status, 0);
}

TEST(FillLeaf, LeavesFollowTheRunsAndTheRestAreFree) {
    ALSEC a{};
    HPFS_RUN runs[] = {{1024, 100}, {513, 300}};
    // Run lengths are in bytes and round up to whole sectors: 1024 gives 2 and 513 also gives 2,
    // so logical sectors 10 to 13 are used and 14 is returned as the next.
    EXPECT_EQ(FillLeaf(&a, runs, 2, 10), 10u + 2 + 2);
    EXPECT_EQ(kxGetLe32(a.bytes), ALSEC_SIGNATURE);
    EXPECT_EQ(a.bytes[16], 38);
    EXPECT_EQ(a.bytes[17], 2);
    // The free offset counts from byte 12: 12 + 32 = 44, just past two 12-byte leaves that start
    // at byte 20.
    EXPECT_EQ(kxGetLe16(a.bytes + 18), 2 * 12 + 8);
    EXPECT_EQ(kxGetLe32(a.bytes + 20 + 12), 12u);  // second leaf's logical sector
    EXPECT_EQ(kxGetLe32(a.bytes + 20 + 12 + 4), 2u);
    EXPECT_EQ(kxGetLe32(a.bytes + 20 + 12 + 8), 300u);
    EXPECT_EQ(kxGetLe32(a.bytes + 20 + 39 * 12), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace fattest
