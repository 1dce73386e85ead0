// The volume's own 8.3 file system against mtools: what mtools wrote we
// read, what we write mtools reads, and fsck.fat finds every tree we leave
// sound; damaged directories end walks instead of hanging them.
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <utility>
#include <vector>

#include "core/kxfile.h"
#include "fat/fat_dir.h"
#include "fat/kxfat_file.h"
#include "fat_dir_walk.h"
#include "fat_volume_fixture.h"

namespace fattest {
namespace {

std::string Entry11(const u8* b) { return std::string(reinterpret_cast<const char*>(b), 11); }

TEST(FileNameToDirEntry, PathComponentsToEntryNames) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"EA DATA. SF", "EA DATA  SF"},   {"\\autoexec.bat", "AUTOEXECBAT"}, {"c:autoexec.bat", "AUTOEXECBAT"},
        {"c:\\autoexec.bat", "AUTOEXECBAT"}, {"verylongname.text", "VERYLONGTEX"}, {"os2\\system", "OS2        "},
        {"a.b", "A       B  "},              {"noext", "NOEXT      "},
    };
    for (const Case& c : cases) {
        u8 out[11];
        FAT_VOLUME::FileNameToDirEntry(c.in, out);
        EXPECT_EQ(Entry11(out), c.out) << c.in;
    }
}

class Dir : public FatDisk {
protected:
    // A FAT16 volume of 1-sector clusters with a small tree.
    FAT_VOLUME* SmallTree() {
        MakeFat(48132, 0x04, {"-F", "16", "-s", "1"});
        MtoolsOk({"mmd", "::/OS2", "::/OS2/SYSTEM"});
        MtoolsOk({"mcopy", HostFile("boot.os2", Pattern(600, 7)).string(), "::/OS2/SYSTEM/BOOT.OS2"});
        MtoolsOk({"mcopy", HostFile("etc", Pattern(10, 8)).string(), "::/ETC"});
        return Volume(Open());
    }
};

TEST_F(Dir, PathLookups) {
    FAT_VOLUME* v = SmallTree();
    struct Case {
        const char* path;
        u8 mask;
        int result;
    } cases[] = {
        {"\\os2\\system\\boot.os2", 0, KX_OK},
        {"C:\\OS2\\SYSTEM\\BOOT.OS2", 0, KX_OK},
        {"os2\\system\\boot.os2", 0, KX_OK},
        {"\\os2\\system", FAT_ATTR_DIR, KX_OK},
        {"\\etc\\hosts", 0, 504},          // ETC is a file, no directory
        {"\\etc", FAT_ATTR_DIR, 504},      // the mask asks for a directory
        {"\\os2\\nothere", 0, 504},
        {"\\", 0, 504},                    // the root has no entry
    };
    for (const Case& c : cases) {
        FAT_FILE* f = nullptr;
        EXPECT_EQ(v->OpenFile(c.path, &f, c.mask), c.result) << c.path;
        delete f;
    }
    EXPECT_EQ(ReadAll(v, "\\OS2\\SYSTEM\\BOOT.OS2"), Pattern(600, 7));
}

// A walk reads a directory's sectors ahead of the one it shows; a change
// made to a sector ahead while the walk runs is what the walk then shows,
// in the fixed root as in a folder's cluster.
TEST_F(Dir, AWalkShowsWhatIsWrittenAheadOfIt) {
    MakeFat(48132, 0x04, {"-F", "16", "-s", "4"});
    MtoolsOk({"mmd", "::/SUB"});
    std::vector<std::string> root{"mcopy"}, sub{"mcopy"};
    for (int i = 0; i < 40; ++i) {
        const std::string name = std::to_string(10 + i) + ".TXT";
        root.push_back(HostFile("r" + std::to_string(i), Pattern(10, static_cast<u8>(i))).string());
        sub.push_back(HostFile("s" + std::to_string(i), Pattern(10, static_cast<u8>(i))).string());
        root.push_back("::/R" + name);
        sub.push_back("::/SUB/S" + name);
    }
    // One file a command: mcopy names a single target only.
    for (std::size_t i = 1; i < root.size(); i += 2) {
        MtoolsOk({"mcopy", root[i], root[i + 1]});
        MtoolsOk({"mcopy", sub[i], sub[i + 1]});
    }
    FAT_VOLUME* v = Volume(Open());
    struct Changer : FAT_WALK_VISITOR {
        FAT_VOLUME* v = nullptr;
        bool inRoot = true;  // the place whose second sector changes
        bool wrote = false;
        const char* mark = "";  // the 11 bytes of the new name
        std::string replaced;
        std::vector<std::string> names;
        int Sector(u32 cluster, u32 lba, u8*) override {
            if (wrote || (cluster == 0) != inRoot) return 0;
            wrote = true;
            u8 next[SECTOR_SIZE];
            if (int r = v->ReadSects(lba + 1, 1, next)) return r;
            replaced = Entry11(next);
            std::memcpy(next, mark, 11);
            return v->WriteSects(lba + 1, 1, next);
        }
        int Entry(FAT_DIRENTRY* e, bool*) override {
            if (e->InUse() && !e->IsLfn()) names.push_back(Entry11(reinterpret_cast<const u8*>(e)));
            return 0;
        }
    };
    for (bool inRoot : {true, false}) {
        SCOPED_TRACE(inRoot ? "the root" : "a folder");
        Changer c;
        c.v = v;
        c.inRoot = inRoot;
        c.mark = inRoot ? "CHANGED RTX" : "CHANGED STX";
        ASSERT_EQ(FatWalkTree(v, &c), KX_OK);
        ASSERT_TRUE(c.wrote);
        EXPECT_EQ(std::count(c.names.begin(), c.names.end(), std::string(c.mark)), 1);
        EXPECT_EQ(std::count(c.names.begin(), c.names.end(), c.replaced), 0) << c.replaced << " shown from before the write";
    }
}

// ---- round trips with mtools over every FAT type ----

struct TypeCase {
    std::string name;
    std::uint32_t sectors;
    std::uint8_t type;
    std::vector<std::string> mkfs;
};
// Shown in test names by its name, never as its bytes.
void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }

class RoundTrip : public FatDisk, public ::testing::WithParamInterface<TypeCase> {
protected:
    void SetUp() override {
        FatDisk::SetUp();
        const TypeCase& c = GetParam();
        MakeFat(c.sectors, c.type, c.mkfs);
    }
};

TEST_P(RoundTrip, TreeWrittenByMtoolsReadsBackByteForByte) {
    std::map<std::string, Bytes> files;  // volume path -> content
    fs::path tree = tmp.path() / "host" / "tree";
    auto add = [&](const std::string& rel, std::size_t n, std::uint32_t seed) {
        Bytes b = Pattern(n, seed);
        HostFile("tree/" + rel, b);
        std::string vol = "\\TREE\\" + rel;
        for (char& ch : vol) ch = ch == '/' ? '\\' : ch;
        files[vol] = b;
    };
    add("BIG.BIN", 1500000, 1);
    add("EMPTY.TXT", 0, 2);
    add("D1/D2/D3/D4/D5/D6/DEEP.DAT", 3000, 3);
    for (int i = 0; i < 40; ++i) add("MANY/F" + std::to_string(i) + ".TXT", 100 + 37 * i, 10 + i);
    // Long names live beside 8.3 ones; the short file must still be found.
    HostFile("tree/MANY/A long name of a file.txt", Pattern(5000, 99));
    MtoolsOk({"mcopy", "-s", tree.string(), "::/"});

    FAT_VOLUME* v = Volume(Open());
    for (const auto& [path, want] : files) {
        int r = -1;
        Bytes got = ReadAll(v, path, &r);
        EXPECT_EQ(r, KX_OK) << path;
        EXPECT_EQ(got, want) << path;
    }
    EXPECT_EQ(v->BuildDirTable(), KX_OK);
}

TEST_P(RoundTrip, TreeWeWriteReadsBackThroughMtoolsAndChecksClean) {
    // Entries mtools made, long names among them, must survive our writes.
    HostFile("keep/A long name kept.txt", Pattern(3000, 5));
    MtoolsOk({"mcopy", "-s", (tmp.path() / "host" / "keep").string(), "::/"});
    FAT_VOLUME* v = Volume(Open());
    u32 bpc = v->bytesPerClust;
    ASSERT_EQ(v->FileCreate("\\OUT", FAT_ATTR_DIR), KX_OK);
    ASSERT_EQ(v->FileCreate("\\OUT\\SUB", FAT_ATTR_DIR), KX_OK);
    struct Out {
        std::string path;
        std::size_t size;
        std::size_t chunk;  // 0: one write
    } outs[] = {
        {"\\OUT\\ONE.BIN", 1, 0},
        {"\\OUT\\CLUST.BIN", bpc, 0},
        {"\\OUT\\CLUST1.BIN", bpc + 1, 0},
        {"\\OUT\\SUB\\BIG.BIN", 1200000, 0},
        // Each write ends on a cluster boundary; the next one grows the file from there.
        {"\\OUT\\SUB\\CHUNKS.BIN", 5 * bpc + 100, bpc},
        {"\\OUT\\SUB\\ODD.BIN", 20000, 777},
        {"\\ROOTFILE.TXT", 4000, 0},
    };
    for (const Out& o : outs) {
        Bytes data = Pattern(o.size, static_cast<std::uint32_t>(o.size));
        ASSERT_EQ(WriteAll(v, o.path, data, o.chunk), KX_OK) << o.path;
    }
    ASSERT_EQ(v->FileCreate("\\OUT\\EMPTY.TXT", FAT_ATTR_ARCHIVE), KX_OK);
    Drop(v);

    testsupport::RunResult fsck = Fsck();
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    for (const Out& o : outs) {
        std::string mpath = "::" + o.path;
        for (char& ch : mpath) ch = ch == '\\' ? '/' : ch;
        fs::path host = tmp.path() / "out.bin";
        fs::remove(host);
        MtoolsOk({"mcopy", "-n", mpath, host.string()});
        EXPECT_EQ(testsupport::read_file(host), Pattern(o.size, static_cast<std::uint32_t>(o.size))) << o.path;
    }
    testsupport::RunResult dir = Mtools({"mdir", "-a", "::/KEEP"});
    EXPECT_NE(dir.out.find("A long name kept.txt"), std::string::npos) << dir.out;
    testsupport::RunResult empty = Mtools({"mdir", "-a", "::/OUT"});
    EXPECT_NE(empty.out.find("EMPTY"), std::string::npos) << empty.out;
}

INSTANTIATE_TEST_SUITE_P(
    Types, RoundTrip,
    ::testing::Values(TypeCase{"Fat12", 16002, 0x01, {"-F", "12", "-s", "4"}},
                      TypeCase{"Fat16", 48132, 0x04, {"-F", "16", "-s", "1"}},
                      TypeCase{"Fat32", 144522, 0x0B, {"-F", "32", "-s", "1"}}),
    [](const auto& p) { return p.param.name; });

// ---- sizes, slots and edits ----

// Bytes past a directory's end mark are no entries; a new entry that takes
// the mark's slot must not bring them into the directory, whether the next
// slot is in the same sector or begins the next one. The parameter is the
// end mark's slot in the root.
class EndMark : public Dir, public ::testing::WithParamInterface<u32> {};

TEST_P(EndMark, ANewEntryInItsSlotLeavesWhatLayPastItOutside) {
    MakeFat(48132, 0x04, {"-F", "16", "-s", "1"});
    for (u32 i = 0; i < GetParam(); ++i)
        MtoolsOk({"mcopy", HostFile("f", Pattern(10, i)).string(), "::/F" + std::to_string(i)});
    const Bytes boot = Sector(0);
    const u32 root = kxGetLe16(boot.data() + 14) + boot[16] * kxGetLe16(boot.data() + 22);
    const u32 end = GetParam();
    ASSERT_EQ(Sector(root + end / 16)[end % 16 * 32], 0) << "the end mark is elsewhere";
    // Garbage from the next slot on, as a damaged or reused sector may hold:
    // names, attributes and clusters of no file.
    const u32 next = end + 1;
    Patch(root + next / 16, next % 16 * 32, Bytes(64, 0x60));
    FAT_VOLUME* v = Volume(Open());
    ASSERT_EQ(v->FileCreate("\\NEW.TXT", FAT_ATTR_ARCHIVE), KX_OK);
    Drop(v);
    // mtools ends a directory at its end mark (fsck.fat reads on past it,
    // so it sees the garbage with or without the new entry).
    testsupport::RunResult dir = Mtools({"mdir", "-a", "::/"});
    EXPECT_NE(dir.out.find("NEW"), std::string::npos) << dir.out;
    EXPECT_EQ(dir.out.find("```"), std::string::npos) << dir.out;
}

INSTANTIATE_TEST_SUITE_P(Slots, EndMark, ::testing::Values(2u, 15u),
                         [](const auto& p) { return p.param == 15 ? std::string("LastOfASector") : std::string("MidSector"); });

TEST_F(Dir, SetFileSizeGrowsAndShrinksTheChain) {
    FAT_VOLUME* v = SmallTree();
    u32 bpc = v->bytesPerClust;
    ASSERT_EQ(v->FileCreate("\\SIZED.BIN", FAT_ATTR_ARCHIVE), KX_OK);
    FAT_FILE* f = nullptr;
    ASSERT_EQ(v->OpenFile("\\SIZED.BIN", &f, 0), KX_OK);
    u32 freeBefore = v->vars->CountFreeClusts();
    ASSERT_EQ(v->SetFileSize(f, 3 * bpc), KX_OK);
    u32 start = v->GetStartClust(&f->entry);
    ASSERT_TRUE(v->IsDataClust(start));
    u32 second = v->NextChainClust(start), third = v->NextChainClust(second);
    EXPECT_NE(second, 0u);
    EXPECT_NE(third, 0u);
    EXPECT_TRUE(FatIsEndOfChain(v->vars->GetNextClust(third)));
    EXPECT_EQ(v->vars->CountFreeClusts(), freeBefore - 3);
    ASSERT_EQ(v->SetFileSize(f, bpc), KX_OK);
    EXPECT_TRUE(FatIsEndOfChain(v->vars->GetNextClust(start)));
    EXPECT_EQ(v->vars->GetNextClust(second), 0u);
    EXPECT_EQ(v->vars->GetNextClust(third), 0u);
    ASSERT_EQ(v->SetFileSize(f, 0), KX_OK);
    EXPECT_EQ(v->GetStartClust(&f->entry), 0u);
    EXPECT_EQ(v->vars->CountFreeClusts(), freeBefore);
    EXPECT_EQ(v->vars->GetNextClust(start), 0u);
    delete f;
    EXPECT_EQ(Fsck().status, 0);
}

TEST_F(Dir, AFullVolumeRefusesTheGrowthAndKeepsItsFat) {
    MakeFat(16002, 0x01, {"-F", "12", "-s", "4"});
    MtoolsOk({"mcopy", HostFile("a", Pattern(3000, 1)).string(), "::/A.BIN"});
    FAT_VOLUME* v = Volume(Open());
    u32 freeBefore = v->vars->CountFreeClusts();
    u32 fatSect = v->vars->reservedSects;
    Bytes fatBefore = Sector(fatSect);
    Bytes tooBig = Pattern((freeBefore + 1) * v->bytesPerClust, 2);
    EXPECT_EQ(WriteAll(v, "\\BIG.BIN", tooBig), FAT_ERR_NO_FREE_CLUSTER);
    EXPECT_EQ(v->vars->CountFreeClusts(), freeBefore);
    // The file that grows past the end of a full volume keeps what it had.
    FAT_FILE* f = nullptr;
    ASSERT_EQ(v->OpenFile("\\A.BIN", &f, 0), KX_OK);
    EXPECT_EQ(v->SetFileSize(f, (2 + freeBefore) * v->bytesPerClust + 1), FAT_ERR_NO_FREE_CLUSTER);
    delete f;
    EXPECT_EQ(v->vars->CountFreeClusts(), freeBefore);
    EXPECT_EQ(ReadAll(v, "\\A.BIN"), Pattern(3000, 1));
    Drop(v);
    EXPECT_EQ(Sector(fatSect), fatBefore);
    EXPECT_EQ(Fsck().status, 0) << Fsck().out;
}

// A cut while a file grows must leave it as it was: its bytes reach the disk
// before the FAT links them and the FAT before the entry's size takes them
// in, flushed first; growth inside its last cluster leaves the FAT alone. A
// shrink writes the size first and frees the clusters after a flush.
TEST_F(Dir, AGrowingFileWritesItsBytesThenItsFatThenItsSize) {
    MakeFat(80262, 0x06, {"-F", "16", "-s", "4"});
    MtoolsOk({"mcopy", HostFile("a", Pattern(100, 1)).string(), "::/A.BIN"});
    FAT_VOLUME* v = Volume(Open("", "geometry = auto\n[power]\nlog = 1\n"));
    const u32 fat = PART_START + v->vars->reservedSects, root = fat + v->vars->numFats * v->vars->sectsPerFat;
    const u32 data = PART_START + v->vars->ClustToSect(2);
    const fs::path logFile = machineDir / "state" / "power.log";
    // The areas the writes since the last call landed in, runs of one area
    // counted once.
    auto areas = [&] {
        const Bytes written = testsupport::read_file(logFile);
        fs::remove(logFile);
        std::istringstream log(std::string(written.begin(), written.end()));
        std::vector<std::string> seen;
        for (std::string number, disk, sector, count; log >> number;) {
            if (number == "flush") {
                log >> disk;
                seen.push_back("flush");
                continue;
            }
            log >> disk >> sector >> count;
            const u32 at = static_cast<u32>(std::stoul(sector));
            std::string area = at >= data ? "data" : at >= root ? "root" : at >= fat ? "fat" : "boot";
            if (seen.empty() || seen.back() != area) seen.push_back(area);
        }
        return seen;
    };
    areas();
    FAT_FILE* f = nullptr;
    ASSERT_EQ(v->OpenFile("\\A.BIN", &f, 0), KX_OK);
    const Bytes more = Pattern(v->bytesPerClust, 2);
    ASSERT_EQ(v->Seek(f, 100), KX_OK);
    ASSERT_EQ(v->Write(f, more.data(), 50), KX_OK);
    EXPECT_EQ(areas(), (std::vector<std::string>{"data", "flush", "root"}));
    ASSERT_EQ(v->Write(f, more.data(), static_cast<u32>(more.size())), KX_OK);
    EXPECT_EQ(areas(), (std::vector<std::string>{"data", "fat", "flush", "root"}));
    ASSERT_EQ(v->Seek(f, 100), KX_OK);
    ASSERT_EQ(v->Write(f, more.data(), 10), KX_OK);  // in place: nothing to order
    EXPECT_EQ(areas(), (std::vector<std::string>{"data", "root"}));
    ASSERT_EQ(v->SetFileSize(f, 120), KX_OK);
    EXPECT_EQ(areas(), (std::vector<std::string>{"root", "flush", "fat"}));
    delete f;
    Bytes whole = Pattern(100, 1);
    whole.insert(whole.end(), more.begin(), more.begin() + 20);
    EXPECT_EQ(ReadAll(v, "\\A.BIN"), whole);
    EXPECT_EQ(Fsck().status, 0) << Fsck().out;
}

TEST_F(Dir, NewChainsAreCountedAsChainStarts) {
    FAT_VOLUME* v = SmallTree();
    u32 chains = 0;
    v->CountClustChains(&chains);
    ASSERT_EQ(WriteAll(v, "\\NEW.BIN", Pattern(3 * v->bytesPerClust, 1)), KX_OK);
    ASSERT_EQ(v->FileCreate("\\NEWDIR", FAT_ATTR_DIR), KX_OK);
    ASSERT_EQ(v->FileCopy("\\NEW.BIN", "\\COPY.BIN", 0), KX_OK);
    u32 after = 0;
    v->CountClustChains(&after);
    EXPECT_EQ(after, chains + 3);
    ASSERT_EQ(v->FileDelete("\\COPY.BIN", 0), KX_OK);
    v->CountClustChains(&after);
    EXPECT_EQ(after, chains + 2);
}

TEST_F(Dir, CreateUsesTheFreeSlotOfASecondClusterAndGrowsAFullDirectory) {
    MakeFat(48132, 0x04, {"-F", "16", "-s", "1"});
    MtoolsOk({"mmd", "::/SUB"});
    // 512-byte clusters hold 16 entries: ".", "..", 14 files fill the first,
    // the 15th opens the second.
    Bytes one = Pattern(10, 1);
    for (int i = 0; i < 15; ++i) MtoolsOk({"mcopy", HostFile("f", one).string(), "::/SUB/F" + std::to_string(i)});
    FAT_VOLUME* v = Volume(Open());
    FAT_FILE* sub = nullptr;
    ASSERT_EQ(v->OpenFile("\\SUB", &sub, FAT_ATTR_DIR), KX_OK);
    u32 first = v->GetStartClust(&sub->entry);
    delete sub;
    u32 second = v->NextChainClust(first);
    ASSERT_NE(second, 0u);
    Bytes firstBytes = testsupport::read_bytes(img, (PART_START + v->vars->ClustToSect(first)) * 512ull, 512);
    ASSERT_EQ(v->FileCreate("\\SUB\\NEW", FAT_ATTR_ARCHIVE), KX_OK);
    EXPECT_EQ(EntryPlace(v, "\\SUB\\NEW").sector, v->vars->ClustToSect(second));
    EXPECT_EQ(testsupport::read_bytes(img, (PART_START + v->vars->ClustToSect(first)) * 512ull, 512), firstBytes);
    // Fill the second cluster (14 entries left); the next entry needs a third.
    for (int i = 0; i < 15; ++i) ASSERT_EQ(v->FileCreate(("\\SUB\\G" + std::to_string(i)).c_str(), 0x20), KX_OK);
    u32 third = v->NextChainClust(second);
    ASSERT_NE(third, 0u);
    EXPECT_EQ(EntryPlace(v, "\\SUB\\G14").sector, v->vars->ClustToSect(third));
    Drop(v);
    EXPECT_EQ(Fsck().status, 0);
    EXPECT_NE(Mtools({"mdir", "-b", "::/SUB"}).out.find("G14"), std::string::npos);
}

TEST_F(Dir, CreateErrors) {
    MakeFat(16002, 0x01, {"-F", "12", "-r", "16", "-n", "LBL"});
    MtoolsOk({"mcopy", HostFile("f", Pattern(1, 1)).string(), "::/R0"});
    FAT_VOLUME* v = Volume(Open());
    EXPECT_EQ(v->FileCreate("\\R0", FAT_ATTR_ARCHIVE), KX_ERR_FILE_EXISTS);
    EXPECT_EQ(v->FileCreate("\\NODIR\\X", FAT_ATTR_ARCHIVE), FAT_ERR_NOT_FOUND);
    EXPECT_EQ(v->FileCreate("\\", FAT_ATTR_ARCHIVE), KX_ERR_BAD_ARGUMENT);
    // The fixed root cannot grow.
    int r = KX_OK;
    for (int i = 0; i < 600 && r == KX_OK; ++i) r = v->FileCreate(("\\N" + std::to_string(i)).c_str(), FAT_ATTR_ARCHIVE);
    EXPECT_EQ(r, FAT_ERR_ROOT_FULL);
    u32 n = 0;
    ASSERT_EQ(v->CountRootEntries(&n), KX_OK);
    EXPECT_EQ(n, v->vars->rootEntries);
}

TEST_F(Dir, CopyRenameMoveAndDelete) {
    MakeFat(48132, 0x04, {"-F", "16", "-s", "2"});
    MtoolsOk({"mmd", "::/A", "::/A/B", "::/C"});
    MtoolsOk({"mcopy", HostFile("x", Pattern(9000, 3)).string(), "::/A/Long File Name.bin"});
    MtoolsOk({"mcopy", HostFile("y", Pattern(300, 4)).string(), "::/A/B/IN.TXT"});
    MtoolsOk({"mcopy", HostFile("z", Pattern(5, 5)).string(), "::/OTHER.TXT"});
    FAT_VOLUME* v = Volume(Open());
    u32 freeStart = v->vars->CountFreeClusts();

    ASSERT_EQ(v->FileCopy("\\A\\LONGFI~1.BIN", "\\C\\COPY.BIN", 0), KX_OK);
    EXPECT_EQ(ReadAll(v, "\\C\\COPY.BIN"), Pattern(9000, 3));
    EXPECT_EQ(v->FileCopy("\\A\\LONGFI~1.BIN", "\\OTHER.TXT", 0), KX_ERR_FILE_EXISTS);
    EXPECT_EQ(ReadAll(v, "\\OTHER.TXT"), Pattern(5, 5));

    // Same directory: the long name went with the old short name.
    ASSERT_EQ(v->FileRename("\\A\\LONGFI~1.BIN", "\\A\\SHORT.BIN", 0), KX_OK);
    EXPECT_EQ(v->FileRename("\\A\\SHORT.BIN", "\\A\\B", 0), KX_ERR_FILE_EXISTS);
    // Other directory, a file and a directory with its "..".
    ASSERT_EQ(v->FileRename("\\A\\SHORT.BIN", "\\C\\MOVED.BIN", 0), KX_OK);
    ASSERT_EQ(v->FileRename("\\A\\B", "\\C\\B2", FAT_ATTR_DIR), KX_OK);
    ASSERT_EQ(v->FileRename("\\C\\B2", "\\TOP", FAT_ATTR_DIR), KX_OK);
    // Into itself the tree would lose the directory.
    EXPECT_EQ(v->FileRename("\\C", "\\C\\INNER", FAT_ATTR_DIR), KX_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ReadAll(v, "\\C\\MOVED.BIN"), Pattern(9000, 3));
    EXPECT_EQ(ReadAll(v, "\\TOP\\IN.TXT"), Pattern(300, 4));

    ASSERT_EQ(v->FileDelete("\\C\\COPY.BIN", 0), KX_OK);
    EXPECT_EQ(v->vars->CountFreeClusts(), freeStart);
    FAT_FILE* gone = nullptr;
    EXPECT_EQ(v->OpenFile("\\C\\COPY.BIN", &gone, 0), FAT_ERR_NOT_FOUND);
    Drop(v);

    testsupport::RunResult fsck = Fsck();
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    EXPECT_EQ(Mtools({"mtype", "::/TOP/IN.TXT"}).out.size(), 300u);
    EXPECT_EQ(Mtools({"mtype", "::/C/MOVED.BIN"}).out.size(), 9000u);
    testsupport::RunResult listing = Mtools({"mdir", "-/", "-a", "::/"});
    EXPECT_EQ(listing.out.find("Long File Name"), std::string::npos) << listing.out;
    // "cd .." from the moved directory lands in the root.
    EXPECT_EQ(Mtools({"mtype", "::/TOP/../OTHER.TXT"}).out.size(), 5u);
}

TEST_F(Dir, DeleteTakesTheLongNameAlong) {
    MakeFat(48132, 0x04, {"-F", "16", "-s", "1"});
    MtoolsOk({"mcopy", HostFile("x", Pattern(100, 1)).string(), "::/A very long name indeed.txt"});
    MtoolsOk({"mcopy", HostFile("y", Pattern(100, 2)).string(), "::/Another long name.txt"});
    FAT_VOLUME* v = Volume(Open());
    ASSERT_EQ(v->FileDelete("\\AVERYL~1.TXT", 0), KX_OK);
    Drop(v);
    EXPECT_EQ(Fsck().status, 0) << Fsck().out;
    testsupport::RunResult listing = Mtools({"mdir", "-a", "::/"});
    EXPECT_EQ(listing.out.find("A very long name"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("Another long name.txt"), std::string::npos) << listing.out;
}

// ---- label ----

class Label : public FatDisk, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(Label, SetReadAndRemove) {
    const TypeCase& c = GetParam();
    std::vector<std::string> opts = c.mkfs;
    opts.insert(opts.end(), {"-n", "OLDLABEL"});
    MakeFat(c.sectors, c.type, opts);
    partition_info_tag* pi = Open();
    FAT_VOLUME* v = Volume(pi);
    ASSERT_EQ(v->SetVolLabel("new label"), KX_OK);
    char label[12];
    ASSERT_EQ(v->GetVolLabel(label), KX_OK);
    EXPECT_STREQ(label, "NEW LABEL  ");
    EXPECT_STREQ(pi->label, "NEW LABEL");
    testsupport::RunResult fatlabel = testsupport::run({testsupport::sbin("fatlabel"), Extract().string()});
    EXPECT_NE(fatlabel.out.find("NEW LABEL"), std::string::npos) << fatlabel.out;
    EXPECT_NE(Mtools({"mlabel", "-s", "::"}).out.find("NEW LABEL"), std::string::npos);
    EXPECT_EQ(Fsck().status, 0) << Fsck().out;

    // Names that path parsing would turn into a move or a cut are refused,
    // and nothing changes.
    Bytes bootBefore = Sector(0);
    for (const char* bad : {"A\\B", "C:X", "A.B", "WHAT?"}) EXPECT_EQ(v->SetVolLabel(bad), KX_ERR_BAD_ARGUMENT) << bad;
    EXPECT_EQ(Sector(0), bootBefore);
    ASSERT_EQ(v->GetVolLabel(label), KX_OK);
    EXPECT_STREQ(label, "NEW LABEL  ");

    ASSERT_EQ(v->SetVolLabel(""), KX_OK);
    EXPECT_STREQ(pi->label, "");
    Drop(v);
    EXPECT_EQ(Fsck().status, 0);
    EXPECT_NE(Mtools({"mlabel", "-s", "::"}).out.find("has no label"), std::string::npos)
        << Mtools({"mlabel", "-s", "::"}).out;
}

INSTANTIATE_TEST_SUITE_P(Types, Label,
                         ::testing::Values(TypeCase{"Fat12", 16002, 0x01, {"-F", "12"}},
                                           TypeCase{"Fat32", 144522, 0x0B, {"-F", "32", "-s", "1"}}),
                         [](const auto& p) { return p.param.name; });

TEST_F(Dir, LabelEntryFormsAndTheBootSectorField) {
    MakeFat(48132, 0x04, {"-F", "16", "-n", "BOOTLBL"});
    FAT_VOLUME* v = Volume(Open());
    Place p = EntryPlace(v, "BOOTLBL", FAT_ATTR_LABEL);
    // Archive and label together still make the label entry.
    Patch(p.sector, p.offset, Bytes{'A', 'R', 'C', 'H', 'L', 'B', 'L', ' ', ' ', ' ', ' ', 0x28});
    char label[12];
    ASSERT_EQ(v->GetVolLabel(label), KX_OK);
    EXPECT_STREQ(label, "ARCHLBL    ");
    // Without the entry the boot sector's field answers.
    Patch(p.sector, p.offset, Bytes{0xE5});
    ASSERT_EQ(v->GetVolLabel(label), KX_OK);
    EXPECT_STREQ(label, "BOOTLBL    ");
    char viaRecord[12];
    Drop(v);
    ASSERT_EQ(kxGetFatVol(FindPi(PART_START), viaRecord), KX_OK);
    EXPECT_STREQ(viaRecord, "BOOTLBL    ");
}

// ---- boot images, EA handles ----

TEST_F(Dir, SyncBootImages) {
    MakeFat(48132, 0x04, {"-F", "16", "-s", "1"});
    MtoolsOk({"mcopy", HostFile("b", Pattern(512, 9)).string(), "::/BOOTSECT.W40"});
    MtoolsOk({"mcopy", HostFile("d", Pattern(512, 10)).string(), "::/BOOTSECT.DOS"});
    FAT_VOLUME* v = Volume(Open());
    // bootsect.dos claims 512 bytes but no cluster: its "first sector" would be the root.
    Place dos = EntryPlace(v, "\\BOOTSECT.DOS");
    Patch(dos.sector, dos.offset + 26, Bytes{0, 0});
    Drop(v);
    v = Volume(FindPi(PART_START));
    u32 rootSect = v->vars->FirstRootSect();
    Bytes root = Sector(rootSect);
    ASSERT_EQ(v->SyncBootImages(), KX_OK);
    EXPECT_EQ(Sector(rootSect), root);
    FAT_FILE* f = nullptr;
    ASSERT_EQ(v->OpenFile("\\BOOTSECT.W40", &f, 0), KX_OK);
    Bytes image = Sector(v->vars->ClustToSect(v->GetStartClust(&f->entry)));
    delete f;
    Bytes boot = Sector(0), old = Pattern(512, 9);
    // The parameter block follows the volume (the media byte is not part
    // of it); the total goes to the 32-bit field as well.
    EXPECT_EQ(Bytes(image.begin() + 11, image.begin() + 21), Bytes(boot.begin() + 11, boot.begin() + 21));
    EXPECT_EQ(image[21], old[21]);
    EXPECT_EQ(Bytes(image.begin() + 22, image.begin() + 32), Bytes(boot.begin() + 22, boot.begin() + 32));
    EXPECT_EQ(kxGetLe32(image.data() + 32), v->vars->totalSects);
    EXPECT_EQ(Bytes(image.begin() + 36, image.end()), Bytes(old.begin() + 36, old.end()));
}

TEST_F(Dir, SyncBootImagesWithoutImagesWritesNothing) {
    MakeFat(48132, 0x04, {"-F", "16", "-s", "1"});
    FAT_VOLUME* v = Volume(Open());
    auto volume = [&] { return testsupport::read_bytes(img, PART_START * 512ull, partSectors * 512ull); };
    Bytes before = volume();
    EXPECT_EQ(v->SyncBootImages(), KX_OK);
    EXPECT_TRUE(volume() == before);
}

// An "EA DATA. SF" of 512-byte clusters: header and a one-cluster handle
// table (index clusters 2), then EA sets.
Bytes EaFile(std::uint32_t handles, std::uint32_t setLength) {
    Bytes f(512 * 6, 0);
    f[0] = 'E', f[1] = 'D';
    kxPutLe16(f.data() + 32, 2);  // group 0 counts from cluster 2, which is also the index size
    for (std::uint32_t g = 1; g < 240; ++g) kxPutLe16(f.data() + 32 + 2 * g, 0xFFFF);
    for (std::uint32_t h = 0; h < 256; ++h) kxPutLe16(f.data() + 512 + 2 * h, 0xFFFF);
    for (std::uint32_t h = 0; h < handles; ++h) kxPutLe16(f.data() + 512 + 2 * h, static_cast<u16>(h));
    for (std::uint32_t h = 0; h < handles; ++h) {
        u8* set = f.data() + 512 * (2 + h);
        set[0] = 'E', set[1] = 'A';
        kxPutLe32(set + 26, setLength);
    }
    return f;
}

TEST_F(Dir, ExtendedAttributeSetsAreReadWithinTheirBounds) {
    MakeFat(48132, 0x04, {"-F", "16", "-s", "1"});
    Bytes ea = EaFile(3, 100);
    kxPutLe32(ea.data() + 512 * 3 + 26, 600);  // handle 1: longer than one cluster
    kxPutLe32(ea.data() + 512 * 4 + 26, 0xFFFFFFF0u);  // handle 2: a length off the scale
    MtoolsOk({"mcopy", HostFile("ea", ea).string(), "::/EA DATA. SF"});
    FAT_VOLUME* v = Volume(Open());
    // mtools keeps the odd name as a long name; the 8.3 entry is what OS/2 uses.
    Place p = EntryPlace(v, "\\EADATA~1.SF");
    Patch(p.sector, p.offset, Bytes{'E', 'A', ' ', 'D', 'A', 'T', 'A', ' ', ' ', 'S', 'F'});
    Drop(v);
    v = Volume(FindPi(PART_START));
    Bytes buf(1024, 0xCC);
    EXPECT_EQ(v->GetEA(0, buf.data(), 1024), KX_OK);
    EXPECT_EQ(buf[0], 'E');
    EXPECT_EQ(v->GetEA(1, buf.data(), 1024), KX_OK);
    EXPECT_EQ(v->GetEA(1, buf.data(), 600), FAT_ERR_EA_TOO_LARGE);  // 600 + the 26-byte head
    EXPECT_EQ(v->GetEA(2, buf.data(), 1024), FAT_ERR_EA_TOO_LARGE);
    EXPECT_EQ(v->GetEA(3, buf.data(), 1024), FAT_ERR_EA_DELETED);
    EXPECT_EQ(v->GetEA(256, buf.data(), 1024), FAT_ERR_EA_RANGE);
    EXPECT_EQ(v->eaFileSize, ea.size());
}

TEST_F(Dir, ZeroEAsClearsHandlesAndLeavesLongNames) {
    MakeFat(48132, 0x04, {"-F", "16", "-s", "1"});
    MtoolsOk({"mmd", "::/SUB"});
    MtoolsOk({"mcopy", HostFile("x", Pattern(10, 1)).string(), "::/SUB/A long name here.txt"});
    MtoolsOk({"mcopy", HostFile("y", Pattern(10, 2)).string(), "::/SUB/PLAIN.TXT"});
    FAT_VOLUME* v = Volume(Open());
    Place plain = EntryPlace(v, "\\SUB\\PLAIN.TXT");
    Place sub = EntryPlace(v, "\\SUB", FAT_ATTR_DIR);
    Patch(plain.sector, plain.offset + 20, Bytes{7, 0});
    Patch(sub.sector, sub.offset + 20, Bytes{9, 0});
    ASSERT_EQ(v->ZeroEAs(), KX_OK);
    EXPECT_EQ(Sector(plain.sector)[plain.offset + 20], 0);
    EXPECT_EQ(Sector(sub.sector)[sub.offset + 20], 0);
    Drop(v);
    EXPECT_NE(Mtools({"mdir", "-a", "::/SUB"}).out.find("A long name here.txt"), std::string::npos);
    EXPECT_EQ(Fsck().status, 0);
}

// ---- damaged directories ----

TEST_F(Dir, WalksEndOnLoopingChainsAndAncestorEntries) {
    MakeFat(48132, 0x04, {"-F", "16", "-s", "1"});
    MtoolsOk({"mmd", "::/A", "::/A/B", "::/LOOP"});
    // A full cluster: the search has to follow the chain.
    for (int i = 0; i < 14; ++i) MtoolsOk({"mcopy", HostFile("f", Pattern(1, 1)).string(), "::/LOOP/F" + std::to_string(i)});
    FAT_VOLUME* v = Volume(Open());
    u32 a = 0, loop = 0;
    {
        FAT_FILE* f = nullptr;
        ASSERT_EQ(v->OpenFile("\\A", &f, FAT_ATTR_DIR), KX_OK);
        a = v->GetStartClust(&f->entry);
        delete f;
        ASSERT_EQ(v->OpenFile("\\LOOP", &f, FAT_ATTR_DIR), KX_OK);
        loop = v->GetStartClust(&f->entry);
        delete f;
    }
    Place b = EntryPlace(v, "\\A\\B", FAT_ATTR_DIR);
    PutDiskFatEntry(v, loop, loop);  // a directory chain that loops on itself
    Bytes start(2);
    kxPutLe16(start.data(), static_cast<u16>(a));
    Patch(b.sector, b.offset + 26, start);  // B points back at its parent A
    Drop(v);
    v = Volume(FindPi(PART_START));
    EXPECT_EQ(v->BuildDirTable(), FAT_ERR_CROSS_LINKED);
    FAT_FILE* f = nullptr;
    EXPECT_EQ(v->OpenFile("\\LOOP\\NOTHING", &f, 0), FAT_ERR_BAD_CLUSTER);
    EXPECT_EQ(v->OpenFile("\\A\\B\\B\\B\\B\\NOTHING", &f, 0), FAT_ERR_NOT_FOUND);
    EXPECT_EQ(v->ZeroEAs(), KX_OK);
}

TEST_F(Dir, ParsersSurviveGarbageInDirectoriesAndTheFat) {
    MakeFat(16002, 0x04, {"-F", "16", "-s", "1"});
    MtoolsOk({"mmd", "::/D1", "::/D1/D2"});
    for (int i = 0; i < 20; ++i)
        MtoolsOk({"mcopy", HostFile("f", Pattern(700, i)).string(), "::/D1/F" + std::to_string(i) + ".BIN"});
    FAT_VOLUME* v = Volume(Open());
    u32 rootSect = v->vars->FirstRootSect(), dataSect = v->vars->FirstDataSect();
    u32 fatSect = v->vars->reservedSects, spf = v->vars->sectsPerFat;
    Drop(v);
    Bytes pristine = testsupport::read_file(img);
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        testsupport::write_file(img, pristine);
        // Garbage over the root, the first data sectors (D1, D2) and a FAT sector.
        Bytes junk = Pattern(512, seed * 31);
        Patch(rootSect + seed % 2, 0, junk);
        Patch(dataSect + seed % 5, 0, Pattern(512, seed * 57));
        Patch(fatSect + seed % spf, 0, Pattern(512, seed * 77));
        bridge.clear();
        v = Volume(FindPi(PART_START));
        if (!v->vars) continue;
        v->BuildDirTable();
        char label[12];
        v->GetVolLabel(label);
        u32 n = 0;
        v->CountRootEntries(&n);
        FAT_FILE* f = nullptr;
        if (v->OpenFile("\\D1\\F3.BIN", &f, 0) == KX_OK) {
            Bytes buf(f->entry.GetSize() < 100000 ? f->entry.GetSize() : 100000);
            v->Read(f, buf.data(), static_cast<u32>(buf.size()));
        }
        delete f;
        v->CheckIntegrity();
        Drop(v);
    }
}

// ---- the file interface over the volume ----

class EngineFile : public FatDisk {
protected:
    partition_info_tag* pi = nullptr;
    void SetUp() override {
        FatDisk::SetUp();
        MakeFat(48132, 0x04, {"-F", "16", "-s", "2"});
        MtoolsOk({"mcopy", HostFile("h", Pattern(1000, 1)).string(), "::/HUNDRED.BIN"});
        pi = Open();
    }
    static constexpr u32 ENGINE = KXF_MODE_ENGINE_IO | KXF_MODE_BINARY;
};

TEST_F(EngineFile, CreateWriteReadBack) {
    FILE_BASE* f = kxFileOpen("\\NEW.TXT", ENGINE | KXF_MODE_CREATE_NEW, pi, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_NE(dynamic_cast<KXFAT_FILE*>(f), nullptr);
    EXPECT_EQ(f->GetStatus(), KXF_STATUS_READ_WRITE | KXF_STATUS_BINARY);
    Bytes data = Pattern(3000, 4);
    u32 put = 0;
    ASSERT_EQ(kxFileWrite(f, data.data(), 1024, &put), KX_OK);  // one cluster exactly
    ASSERT_EQ(kxFileWrite(f, data.data() + 1024, 1976, &put), KX_OK);
    EXPECT_EQ(kxFileClose(f), KX_OK);
    // The partition's lock went with the file.
    EXPECT_EQ(pi->flags & PI_LOCKED, 0u);
    EXPECT_EQ(kxFileOpen("\\NEW.TXT", ENGINE | KXF_MODE_CREATE_NEW, pi, nullptr), nullptr);

    f = kxFileOpen("NEW.TXT", ENGINE | KXF_MODE_READ, pi, nullptr);
    ASSERT_NE(f, nullptr);
    Bytes back(3000);
    u32 got = 0;
    EXPECT_EQ(kxFileRead(f, back.data(), 3000, &got), KX_OK);
    EXPECT_EQ(back, data);
    EXPECT_EQ(kxFileWrite(f, data.data(), 1, &put), KX_ERR_BAD_ARGUMENT);  // opened for reading
    kxFileClose(f);
    EXPECT_EQ(Mtools({"mtype", "::/NEW.TXT"}).out.size(), 3000u);
}

TEST_F(EngineFile, ShortReadsSeeksAndOpenModes) {
    FILE_BASE* f = kxFileOpen("\\HUNDRED.BIN", ENGINE | KXF_MODE_READWRITE, pi, nullptr);
    ASSERT_NE(f, nullptr);
    u64 size = 0;
    EXPECT_EQ(kxFileSize(f, &size), KX_OK);
    EXPECT_EQ(size, 1000u);
    Bytes buf(100);
    u32 got = 0;
    ASSERT_EQ(kxFileSeek(f, 950, KXF_SEEK_START), KX_OK);
    EXPECT_EQ(kxFileRead(f, buf.data(), 100, &got), KX_ERR_FILE_SHORT_READ);
    EXPECT_EQ(got, 50u);
    EXPECT_EQ(kxFileSeek(f, 1, KXF_SEEK_END), KX_ERR_FILE_SEEK);
    EXPECT_EQ(kxFileSeek(f, -1001, KXF_SEEK_END), KX_ERR_FILE_SEEK);
    EXPECT_EQ(kxFileSeek(f, -1000, KXF_SEEK_END), KX_OK);
    EXPECT_EQ(f->GetPosition(), 0u);
    EXPECT_EQ(kxFileSeek(f, 1ll << 32, KXF_SEEK_START), KX_ERR_FILE_SEEK);
    EXPECT_EQ(kxFileSeek(f, 0, 0x8000), KX_ERR_BAD_ARGUMENT);
    kxFileClose(f);

    // Create-or-open keeps an existing file's bytes and length.
    f = kxFileOpen("\\HUNDRED.BIN", ENGINE | KXF_MODE_CREATE, pi, nullptr);
    ASSERT_NE(f, nullptr);
    u32 put = 0;
    Bytes ten(10, 0x5A);
    ASSERT_EQ(kxFileWrite(f, ten.data(), 10, &put), KX_OK);
    kxFileClose(f);
    Bytes want = Pattern(1000, 1);
    std::fill(want.begin(), want.begin() + 10, 0x5A);
    // Append lands after the last byte, also when that ends a cluster.
    f = kxFileOpen("\\HUNDRED.BIN", ENGINE | KXF_MODE_APPEND, pi, nullptr);
    ASSERT_NE(f, nullptr);
    Bytes tail = Pattern(1048, 2);
    ASSERT_EQ(kxFileWrite(f, tail.data(), 1048, &put), KX_OK);  // ends at 2048, a cluster boundary
    kxFileClose(f);
    f = kxFileOpen("\\HUNDRED.BIN", ENGINE | KXF_MODE_APPEND, pi, nullptr);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(kxFileWrite(f, ten.data(), 10, &put), KX_OK);
    kxFileClose(f);
    want.insert(want.end(), tail.begin(), tail.end());
    want.insert(want.end(), ten.begin(), ten.end());
    fs::path host = tmp.path() / "h.out";
    MtoolsOk({"mcopy", "-n", "::/HUNDRED.BIN", host.string()});
    EXPECT_EQ(testsupport::read_file(host), want);

    EXPECT_EQ(kxFileOpen("\\MISSING", ENGINE | KXF_MODE_READ, pi, nullptr), nullptr);
    EXPECT_EQ(kxFileOpen("\\HUNDRED.BIN", KXF_MODE_ENGINE_IO | KXF_MODE_TEXT | KXF_MODE_READ, pi, nullptr), nullptr);
    EXPECT_EQ(kxFileOpen("\\HUNDRED.BIN", ENGINE | KXF_MODE_READ, pi, "second"), nullptr);
    EXPECT_EQ(Fsck().status, 0);
}

TEST_F(EngineFile, ALockHeldByTheOperationStaysAfterClose) {
    u32 h = 0;
    ASSERT_EQ(kxLogOpen(pi, &h), KX_OK);
    ASSERT_EQ(kxLogLock(h), KX_OK);
    FILE_BASE* f = kxFileOpen("\\HUNDRED.BIN", ENGINE | KXF_MODE_READ, pi, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(static_cast<KXFAT_FILE*>(f)->lockHeldElsewhere, 1);
    kxFileClose(f);
    EXPECT_NE(pi->flags & PI_LOCKED, 0u);
    kxLogUnlock(h, 0);
    kxLogClose(h);
}

TEST_F(EngineFile, AMountedVolumeIsUsedAndNotOwned) {
    FAT_VOLUME* v = Volume(pi);
    FILE_BASE* f = kxFileOpen("\\HUNDRED.BIN", ENGINE | KXF_MODE_READ, pi, nullptr);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(static_cast<KXFAT_FILE*>(f)->volume, v);
    kxFileClose(f);
    EXPECT_EQ(pi->volume, v);
    EXPECT_NE(v->vars, nullptr);
}


// The table lists each start cluster of a directory cluster once, with the
// size of its first entry, in the order met, whatever the sectors it is
// given the cluster in; deleted and long-name entries, and those that start
// nowhere, are not listed, and an end mark ends its sector.
TEST(DirTable, ListsEachStartOnceInTheOrderMet) {
    enum Kind { FILE_ENTRY, DELETED, LONG_NAME, END };
    struct Item {
        u32 start;
        u32 size;
        Kind kind = FILE_ENTRY;
    };
    struct Case {
        const char* name;
        std::vector<Item> items;
        u32 perCall;  // entries given at a time: a sector, or the whole cluster
    };
    std::vector<Case> cases = {
        {"dots and a repeated start", {{7, 0}, {3, 0}, {9, 100}, {9, 200}, {7, 0}, {11, 5}}, 128},
        {"skipped entries", {{0, 4}, {5, 1, DELETED}, {5, 2, LONG_NAME}, {5, 3}, {6, 9}}, 128},
        {"an end mark ends the sector", {{4, 1}, {5, 1, END}, {6, 1}}, 128},
        {"repeats in later sectors", {}, 16},
        {"many starts, hashes meeting, repeats far apart", {}, 128},
        {"the same, a sector at a time", {}, 16},
    };
    for (u32 k = 0; k < 40; ++k) cases[3].items.push_back({2 + k % 23, k});
    std::mt19937 rng(37);
    for (u32 k = 0; k < 128; ++k) {
        const u32 start = k % 3 == 2 && k > 60 ? cases[4].items[rng() % 60].start : 2 + rng() % 60000;  // the low word: no volume says the high one counts
        cases[4].items.push_back({start, k});
    }
    cases[5].items = cases[4].items;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // What the table must show: the first entry of each start, up to an end mark.
        std::vector<std::pair<u32, u32>> expected;
        for (const Item& it : c.items) {
            if (it.kind == END) break;
            if (it.kind != FILE_ENTRY || it.start == 0) continue;
            bool seen = false;
            for (auto& [s, size] : expected) seen = seen || s == it.start;
            if (!seen) expected.push_back({it.start, it.size});
        }
        std::vector<u8> bytes(c.items.size() * FAT_DIRENTRY_SIZE + FAT_DIRENTRY_SIZE, 0);
        for (u32 i = 0; i < c.items.size(); ++i) {
            FAT_DIRENTRY* e = FatEntryAt(bytes.data(), i);
            std::memcpy(e->name, "FILE    DAT", 11);
            e->SetLow(static_cast<u16>(c.items[i].start));
            e->SetHigh(static_cast<u16>(c.items[i].start >> 16));
            e->SetSize(c.items[i].size);
            if (c.items[i].kind == DELETED) e->name[0] = FAT_ENTRY_DELETED;
            if (c.items[i].kind == LONG_NAME) e->attr = FAT_ATTR_LFN;
            if (c.items[i].kind == END) e->name[0] = 0;
        }
        FAT_DIR_TABLE table;
        ASSERT_EQ(table.Init(nullptr), KX_OK);
        for (u32 at = 0; at < c.items.size(); at += c.perCall) {
            const u32 n = std::min<u32>(c.perCall, static_cast<u32>(c.items.size()) - at);
            ASSERT_EQ(table.AddDirContents(40, bytes.data() + at * FAT_DIRENTRY_SIZE, n * FAT_DIRENTRY_SIZE), KX_OK);
        }
        const FAT_DIR_TABLE_ENTRY* t = table.Find(40);
        ASSERT_NE(t, nullptr);
        std::vector<std::pair<u32, u32>> got;
        for (u32 k = 0; k < t->count; ++k) got.push_back({t->startClusts[k], t->sizes[k]});
        EXPECT_EQ(got, expected);
    }
}

}  // namespace
}  // namespace fattest
