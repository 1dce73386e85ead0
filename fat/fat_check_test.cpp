// The integrity check on damaged volumes: each damage made by a byte patch
// on a volume that mkfs.fat and mtools made, our findings (codes) beside
// fsck.fat -n's verdict on the same image.
#include <algorithm>
#include <functional>
#include <regex>

#include "core/prefs.h"
#include "fat/fat_check.h"
#include "fat_volume_fixture.h"

namespace fattest {
namespace {

// Where the files of the base volume live.
struct Layout {
    std::uint32_t a[3];   // \A.BIN, 3 clusters
    std::uint32_t b[2];   // \B.BIN, 2 clusters
    std::uint32_t dir;    // \DIR
    std::uint32_t sub;    // \DIR\SUB
    std::uint32_t c;      // \DIR\C.BIN, first cluster
    std::uint32_t last;   // the volume's last cluster
    std::uint32_t freeA;  // two clusters that are free
    std::uint32_t freeB;
    FatDisk::Place aEntry, bEntry, subEntry;
};

class Check : public FatDisk {
public:
    Layout L{};

    // FAT16 of 512-byte clusters: \A.BIN, \B.BIN, \DIR\C.BIN, \DIR\SUB.
    void MakeBase() {
        MakeFat(16002, 0x04, {"-F", "16", "-s", "1"});
        MtoolsOk({"mcopy", HostFile("a", Pattern(1500, 1)).string(), "::/A.BIN"});
        MtoolsOk({"mcopy", HostFile("b", Pattern(1000, 2)).string(), "::/B.BIN"});
        MtoolsOk({"mmd", "::/DIR", "::/DIR/SUB"});
        MtoolsOk({"mcopy", HostFile("c", Pattern(600, 3)).string(), "::/DIR/C.BIN"});
        ASSERT_EQ(Fsck().status, 0);
        FAT_VOLUME* v = Volume(Open());
        auto start = [&](const char* path, u8 mask) {
            FAT_FILE* f = nullptr;
            EXPECT_EQ(v->OpenFile(path, &f, mask), KX_OK) << path;
            u32 s = f ? v->GetStartClust(&f->entry) : 0;
            delete f;
            return s;
        };
        L.a[0] = start("\\A.BIN", 0);
        L.a[1] = v->NextChainClust(L.a[0]);
        L.a[2] = v->NextChainClust(L.a[1]);
        L.b[0] = start("\\B.BIN", 0);
        L.b[1] = v->NextChainClust(L.b[0]);
        L.dir = start("\\DIR", FAT_ATTR_DIR);
        L.sub = start("\\DIR\\SUB", FAT_ATTR_DIR);
        L.c = start("\\DIR\\C.BIN", 0);
        L.last = v->vars->GetLastClust();
        L.freeA = v->vars->FirstFreeClust() + 10;
        L.freeB = L.freeA + 1;
        L.aEntry = EntryPlace(v, "\\A.BIN");
        L.bEntry = EntryPlace(v, "\\B.BIN");
        L.subEntry = EntryPlace(v, "\\DIR\\SUB", FAT_ATTR_DIR);
        Drop(v);
    }

    // The check on a fresh volume: its result and the codes it showed.
    int RunCheck(bool locked, std::vector<int>* codes, FAT_VOLUME** out = nullptr) {
        // One volume per partition: an earlier one would keep the record.
        for (FAT_VOLUME* old : volumes) delete old;
        volumes.clear();
        partition_info_tag* pi = FindPi(PART_START);
        if (locked) pi->flags |= PI_LOCKED;
        bridge.clear();
        FAT_VOLUME* v = new FAT_VOLUME(pi);
        volumes.push_back(v);
        int r = v->CheckIntegrity();
        pi->flags &= ~PI_LOCKED;
        for (const auto& e : bridge.displayed) codes->push_back(e.code);
        if (out) *out = v;
        return r;
    }
};

void PutEntry16(FatDisk* d, const FatDisk::Place& p, std::uint32_t offset, std::uint32_t value, int width) {
    Bytes b(width);
    if (width == 2) kxPutLe16(b.data(), static_cast<u16>(value));
    else kxPutLe32(b.data(), value);
    testsupport::write_bytes(d->img, (std::uint64_t{PART_START} + p.sector) * 512 + p.offset + offset, b);
}

struct Damage {
    std::string name;
    std::function<void(Check*, FAT_VOLUME*)> patch;  // on the base, through a volume for the FAT
    bool locked;
    std::vector<int> codes;
    int result;
    int fsck;  // fsck.fat -n exit status on the damaged image
};

std::ostream& operator<<(std::ostream& os, const Damage& d) { return os << d.name; }

class Corruption : public Check, public ::testing::WithParamInterface<Damage> {};

TEST_P(Corruption, FindingsBesideFsck) {
    const Damage& d = GetParam();
    MakeBase();
    FAT_VOLUME* probe = Volume(FindPi(PART_START));
    d.patch(this, probe);
    Drop(probe);
    std::vector<int> codes;
    int r = RunCheck(d.locked, &codes);
    EXPECT_EQ(codes, d.codes);
    EXPECT_EQ(r, d.result);
    testsupport::RunResult fsck = Fsck();
    EXPECT_EQ(fsck.status, d.fsck) << fsck.out;
}

using P = Check*;
using V = FAT_VOLUME*;

INSTANTIATE_TEST_SUITE_P(
    Damages, Corruption,
    ::testing::Values(
        Damage{"Clean", [](P, V) {}, true, {}, KX_OK, 0},
        // B's chain runs into A's: two links to one cluster.
        Damage{"CrossLinkedChains", [](P c, V v) { c->PutDiskFatEntry(v, c->L.b[0], c->L.a[1]); }, false,
               {FAT_FINDING_CROSS_LINK}, KX_ERR_CANCELLED, 1},
        // B's entry starts inside A's chain; B's own clusters are lost.
        Damage{"EntryStartsInAnotherChain",
               [](P c, V) { PutEntry16(c, c->L.bEntry, 26, c->L.a[1], 2); }, false,
               {FAT_FINDING_CROSS_LINK, FAT_FINDING_LOST}, KX_OK, 1},
        Damage{"LostChain",
               [](P c, V v) {
                   c->PutDiskFatEntry(v, c->L.freeA, c->L.freeB);
                   c->PutDiskFatEntry(v, c->L.freeB, 0xFFFF);
               },
               false, {FAT_FINDING_LOST}, KX_OK, 1},
        Damage{"LostLastCluster", [](P c, V v) { c->PutDiskFatEntry(v, c->L.last, 0xFFFF); }, false,
               {FAT_FINDING_LOST}, KX_OK, 1},
        // A chain that loops with no entry reaching it has no start cluster.
        Damage{"LostLoop",
               [](P c, V v) {
                   c->PutDiskFatEntry(v, c->L.freeA, c->L.freeB);
                   c->PutDiskFatEntry(v, c->L.freeB, c->L.freeA);
               },
               false, {FAT_FINDING_LOST}, KX_OK, 1},
        Damage{"SizeTooLargeLocked", [](P c, V) { PutEntry16(c, c->L.aEntry, 28, 3000, 4); }, true,
               {FAT_FINDING_SIZE}, KX_OK, 1},
        Damage{"SizeTooLargeUnlocked", [](P c, V) { PutEntry16(c, c->L.aEntry, 28, 3000, 4); }, false, {},
               KX_OK, 1},
        Damage{"SizeTooSmallLocked", [](P c, V) { PutEntry16(c, c->L.aEntry, 28, 500, 4); }, true,
               {FAT_FINDING_SIZE}, KX_OK, 1},
        // Bytes without a cluster: the root would be read in their place.
        Damage{"SizeWithoutCluster", [](P c, V) { PutEntry16(c, c->L.bEntry, 26, 0, 2); }, true,
               {FAT_FINDING_SIZE, FAT_FINDING_LOST}, KX_OK, 1},
        // The first copy alone holds a chain.
        Damage{"FatCopiesDiffer", [](P c, V v) { c->PutDiskFatEntry(v, c->L.freeA, 0xFFFF, 1); }, false,
               {FAT_FINDING_FAT_COPIES, FAT_FINDING_LOST}, KX_OK, 1},
        Damage{"EntryValueOne", [](P c, V v) { c->PutDiskFatEntry(v, c->L.a[1], 1); }, false,
               {FAT_FINDING_INVALID, FAT_FINDING_LOST}, KX_OK, 1},
        Damage{"EntryPastTheLastCluster", [](P c, V v) { c->PutDiskFatEntry(v, c->L.a[1], c->L.last + 5); },
               false, {FAT_FINDING_INVALID, FAT_FINDING_LOST}, KX_OK, 1},
        Damage{"LinkIntoABadCluster", [](P c, V v) { c->PutDiskFatEntry(v, c->L.a[2], 0xFFF7); }, false,
               {FAT_FINDING_BAD_LINK}, KX_ERR_CANCELLED, 1},
        // DIR's chain loops: DIR is not entered, what it held is lost.
        Damage{"DirectoryChainLoops",
               [](P c, V v) {
                   c->PutDiskFatEntry(v, c->L.dir, c->L.freeA);
                   c->PutDiskFatEntry(v, c->L.freeA, c->L.dir);
               },
               false, {FAT_FINDING_CROSS_LINK, FAT_FINDING_LOST, FAT_FINDING_LOST}, KX_OK, 1},
        // SUB points back at its parent.
        Damage{"DirectoryPointsAtItsParent", [](P c, V) { PutEntry16(c, c->L.subEntry, 26, c->L.dir, 2); },
               false, {FAT_FINDING_CROSS_LINK, FAT_FINDING_LOST}, KX_OK, 1}),
    [](const auto& p) { return p.param.name; });

TEST_F(Check, FatCopiesThatDifferAreReportedOncePerPiece) {
    MakeBase();
    FAT_VOLUME* v = Volume(FindPi(PART_START));
    u32 copy2 = v->vars->reservedSects + v->vars->sectsPerFat;
    u32 spf = v->vars->sectsPerFat;
    Drop(v);
    // Two sectors of the second copy differ from the first; the whole FAT is
    // one piece.
    Patch(copy2 + spf - 1, 100, Bytes{0xAB});
    Patch(copy2 + spf - 2, 7, Bytes{0xCD});
    std::vector<int> codes;
    EXPECT_EQ(RunCheck(false, &codes), KX_OK);
    EXPECT_EQ(codes, std::vector<int>{FAT_FINDING_FAT_COPIES});
}

TEST_F(Check, StatisticsAndInformationFigures) {
    MakeFat(16002, 0x04, {"-F", "16", "-s", "2"});
    MtoolsOk({"mmd", "::/D1", "::/D1/D2"});
    MtoolsOk({"mcopy", HostFile("a", Pattern(1500, 1)).string(), "::/A.BIN"});
    MtoolsOk({"mcopy", HostFile("l", Pattern(3000, 2)).string(), "::/D1/Long name file.txt"});
    MtoolsOk({"mcopy", HostFile("h", Pattern(10, 3)).string(), "::/D1/D2/HIDDEN.SYS"});
    MtoolsOk({"mattrib", "+h", "::/D1/D2/HIDDEN.SYS"});
    MtoolsOk({"mattrib", "+h", "::/D1/D2"});
    testsupport::RunResult fsck = testsupport::run({testsupport::sbin("fsck.fat"), "-n", "-v", Extract().string()});
    ASSERT_EQ(fsck.status, 0) << fsck.out;
    Open();
    std::vector<int> codes;
    FAT_VOLUME* v = nullptr;
    ASSERT_EQ(RunCheck(true, &codes, &v), KX_OK);
    EXPECT_TRUE(codes.empty());
    fat_chkdsk_tag info{};
    v->GetCheckInfo(&info);
    EXPECT_EQ(info.files, 3u);
    EXPECT_EQ(info.hiddenFiles, 1u);
    EXPECT_EQ(info.dirs, 2u);
    EXPECT_EQ(info.hiddenDirs, 1u);
    EXPECT_EQ(info.lfnEntries, 2u);  // "Long name file.txt": 18 characters, two entries
    EXPECT_EQ(info.lfnBytes, 64u);
    u32 bpc = v->bytesPerClust;
    EXPECT_EQ(info.fileBytes, (2 + 3 + 1) * bpc);  // 1500, 3000 and 10 bytes in 1024-byte clusters
    EXPECT_EQ(info.slackBytes, (2 + 3 + 1) * bpc - 4510);
    EXPECT_EQ(info.dirBytes, 2 * bpc);
    EXPECT_EQ(info.totalClusts, v->vars->clusters);
    EXPECT_EQ(info.usedClusts + info.freeClusts, info.totalClusts);
    EXPECT_EQ(info.totalBytes, v->vars->clusters * bpc);
    EXPECT_EQ(info.totalBytesHigh, 0u);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(fsck.out, m, std::regex(R"((\d+)/(\d+) clusters)")));
    EXPECT_EQ(info.usedClusts, std::stoul(m[1]));
    EXPECT_EQ(v->dirTable->count, 3u);  // the fixed root, D1, D2
}

TEST_F(Check, ByteCountsOfALargeVolumePassFourGigabytes) {
    // 9 GB of FAT32 in a sparse image.
    MakeFat(18008802, 0x0C, {"-F", "32", "-s", "64"});
    Open();
    std::vector<int> codes;
    FAT_VOLUME* v = nullptr;
    ASSERT_EQ(RunCheck(false, &codes, &v), KX_OK);
    fat_chkdsk_tag info{};
    v->GetCheckInfo(&info);
    std::uint64_t total = (std::uint64_t{info.totalBytesHigh} << 32) | info.totalBytes;
    EXPECT_EQ(total, std::uint64_t{v->vars->clusters} * v->bytesPerClust);
    EXPECT_GT(total, 0x100000000ull);
}

TEST_F(Check, CancelFromTheProgressEndsTheCheck) {
    MakeBase();
    bridge.cancelAfterProgressCalls = 3;
    std::vector<int> codes;
    EXPECT_EQ(RunCheck(false, &codes), KX_ERR_CANCELLED);
}

TEST_F(Check, ADamagedExtendedAttributeFileIsReportedUnlessIgnored) {
    MakeBase();
    Bytes ea(2048, 0);
    ea[0] = 'E', ea[1] = 'D';
    kxPutLe16(ea.data() + 32, 2);  // two 512-byte index clusters; the other bases (0) run backwards
    MtoolsOk({"mcopy", HostFile("ea", ea).string(), "::/EADATA.SF"});
    FAT_VOLUME* v = Volume(FindPi(PART_START));
    Place p = EntryPlace(v, "\\EADATA.SF");
    Patch(p.sector, p.offset, Bytes{'E', 'A', ' ', 'D', 'A', 'T', 'A', ' ', ' ', 'S', 'F'});
    Drop(v);
    PREFERENCES prefs;
    bridge.preferences = &prefs;
    std::vector<int> codes;
    EXPECT_EQ(RunCheck(false, &codes), KX_OK);
    EXPECT_EQ(codes, std::vector<int>{2024});
    prefs.SetIgnoreOS2EAs(1);
    codes.clear();
    EXPECT_EQ(RunCheck(false, &codes), KX_OK);
    EXPECT_TRUE(codes.empty());
    bridge.preferences = nullptr;
}

TEST_F(Check, CountRootEntriesCountsUpToTheFirstEmptyEntry) {
    MakeFat(16002, 0x04, {"-F", "16", "-s", "1"});  // no label: an empty root
    FAT_VOLUME* v = Volume(Open());
    u32 n = 99;
    ASSERT_EQ(v->CountRootEntries(&n), KX_OK);
    EXPECT_EQ(n, 0u);
    for (const char* f : {"\\F1", "\\F2", "\\F3", "\\F4", "\\F5"}) ASSERT_EQ(v->FileCreate(f, FAT_ATTR_ARCHIVE), KX_OK);
    Place p4 = EntryPlace(v, "\\F4");
    Patch(p4.sector, p4.offset, Bytes{FAT_ENTRY_DELETED});
    ASSERT_EQ(v->CountRootEntries(&n), KX_OK);
    EXPECT_EQ(n, 5u);
}

}  // namespace
}  // namespace fattest
