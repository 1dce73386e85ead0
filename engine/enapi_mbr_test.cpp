// The clean-up after the system disk's master boot record changed, the
// type of unformatted partitions and the preferences entries.
#include "enapi_test.h"

#include <functional>

#include "core/kxhandle.h"
#include "core/kxswitch.h"
#include "core/limits.h"

namespace {

using namespace enapitest;

class StaleCopies : public PartOps {
protected:
    void Tree(u32 start) {
        auto r = testsupport::run({"mmd", "-i", At(0, start, true), "::/NCDTREE"});
        ASSERT_EQ(r.status, 0) << r.out;
        for (const char* name : {"NAVSYS01.DAT", "NAVSYS.DAT", "navsysab.dat", "OTHER.DAT", "NAVSYS01.TXT"})
            Put(0, start, std::string("NCDTREE/") + name, name);
    }
    std::string Dir(u32 start) const {
        return testsupport::run({"mdir", "-b", "-i", At(0, start, true), "::/NCDTREE"}).out;
    }
    std::string PowerLog() const {
        const auto bytes = testsupport::read_file(dir_ / "state" / "power.log");
        return {bytes.begin(), bytes.end()};
    }
    // The operation on G: of a fresh machine with copies on C:, whose
    // removal the write log shows before the first (or the last) write of
    // sector 0; the other files of the folder stay.
    void RemovedBeforeTheTable(const std::function<KXRESULT(partition_info_tag*)>& op, bool first) {
        Remake("mixed");
        Tree(C_START);
        Reopen("[power]\nlog = 1");
        partition_info_tag* g = At(0, G_START);
        ASSERT_NE(g, nullptr);
        ASSERT_EQ(op(g), KX_OK) << Trace();
        const std::string log = PowerLog();
        const std::size_t removed = log.rfind("file remove C:\\NCDTREE\\NAVSYS");
        const std::size_t table = first ? log.find(" disk0 0 1\n") : log.rfind(" disk0 0 1\n");
        ASSERT_NE(removed, std::string::npos) << log;
        ASSERT_NE(table, std::string::npos) << log;
        EXPECT_LT(removed, table) << log;
        const std::string dir = Dir(C_START);
        EXPECT_EQ(dir.find("NAVSYS01.DAT"), std::string::npos) << dir;
        EXPECT_NE(dir.find("OTHER.DAT"), std::string::npos) << dir;
    }
};

// On the Windows volume, which cannot be locked, the system deletes them;
// on another volume the engine does, under the lock.
TEST_F(StaleCopies, NavsysFilesOfTheSystemDiskPrimariesGo) {
    Tree(C_START);
    Tree(G_START);
    ASSERT_TRUE(GetDi(0)->flags & DI_SYSTEM_DISK);
    ASSERT_EQ(FirstMbrChanged(), KX_OK) << Trace();
    for (u32 start : {C_START, G_START}) {
        SCOPED_TRACE(start);
        std::string dir = Dir(start);
        EXPECT_EQ(dir.find("NAVSYS01.DAT"), std::string::npos) << dir;
        EXPECT_EQ(dir.find("NAVSYS.DAT"), std::string::npos) << dir;
        EXPECT_EQ(dir.find("NAVSYSAB.DAT"), std::string::npos) << dir;
        EXPECT_NE(dir.find("OTHER.DAT"), std::string::npos) << dir;
        EXPECT_NE(dir.find("NAVSYS01.TXT"), std::string::npos) << dir;
    }
    auto fsck = Fsck(0, G_START, G_COUNT);
    EXPECT_EQ(fsck.status, 0) << fsck.out;
    EXPECT_FALSE(At(0, G_START)->flags & PI_LOCKED);
}

// A hide or a delete of a primary of the system disk removes the copies
// before it writes the table: a cut between the two leaves the old record
// with its copies gone, never the new one with copies an antivirus would
// restore over it.
TEST_F(StaleCopies, GoBeforeAHideOrADeleteWritesTheTable) {
    struct Case {
        const char* name;
        KXRESULT (*op)(partition_info_tag*);
    } cases[] = {
        {"a hide", [](partition_info_tag* g) { return enHide(g, 0); }},
        {"a delete", [](partition_info_tag* g) { return enDelete(g); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The engine's write of the entry is the last of sector 0 (the
        // system's notices before it write the table as it stands).
        RemovedBeforeTheTable(c.op, false);
    }
}

// The other changes of the system disk's boot record remove them before
// they write it, the same way; a FAT volume the change rewrites (format,
// conversion, resize, move) loses its own copies with the rest.
TEST_F(StaleCopies, GoBeforeTheOtherChangesOfTheBootRecordWriteIt) {
    struct Case {
        const char* name;
        std::function<KXRESULT(partition_info_tag*)> op;
    } cases[] = {
        {"a create", [this](partition_info_tag*) {
             return enCreate(FreeAt(0, FREE0_START), FS_FAT, nullptr, CYL, FREE0_START, 0, '*');
         }},
        {"a move", [](partition_info_tag* g) { return enMove(g, FREE0_START, 0); }},
        // G: is one cylinder: its clusters doubled, its size kept.
        {"a resize", [](partition_info_tag* g) {
             FAT_LIMITS target;
             target.InitLimitsForBatch(G_START, G_COUNT);
             target.InitFATLimitsForBatch(4096, FAT_LIMITS_FAT12, 512);
             return enResize(g, &target, 0);
         }},
        {"a format", [](partition_info_tag* g) { return enFormat(g, FS_FAT, nullptr, 0); }},
        {"a conversion", [](partition_info_tag* g) {
             convert_info_tag hpfs{FS_HPFS, 0};
             return enConvert(g, &hpfs);
         }},
        {"a set active", [](partition_info_tag* g) { return enSetActive(g); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every write of sector 0 follows them, the lock's notices too.
        RemovedBeforeTheTable(c.op, true);
    }
}

// A removal that fails refuses the change before it writes anything: the
// copies stay beside the record they copy.
TEST_F(StaleCopies, ARemovalThatFailsRefusesTheChangeBeforeItWrites) {
    Tree(G_START);
    Reopen("[power]\nlog = 1");
    partition_info_tag* g = At(0, G_START);
    u32 h = 0;
    ASSERT_EQ(kxLogOpen(g, &h), KX_OK);
    ASSERT_EQ(kxLogLock(h), KX_OK);
    // The lock's own notices write before the create starts.
    const std::size_t locked = PowerLog().size();
    const auto before = testsupport::read_bytes(Image(0), 0, 512);
    EXPECT_EQ(enCreate(FreeAt(0, FREE0_START), FS_FAT, nullptr, CYL, FREE0_START, 0, '*'), KX_ERR_ALREADY_LOCKED);
    EXPECT_EQ(PowerLog().find(" disk0 ", locked), std::string::npos) << PowerLog();
    EXPECT_TRUE(testsupport::read_bytes(Image(0), 0, 512) == before);
    kxLogUnlock(h, 0);
    kxLogClose(h);
    EXPECT_NE(Dir(G_START).find("NAVSYS01.DAT"), std::string::npos);
    EXPECT_EQ(Entry(0, FREE0_START).size, 0u);
}

TEST_F(StaleCopies, NothingToDoAndLockedByAnother) {
    EXPECT_EQ(DeleteNortonMbrFiles(At(0, G_START)), KX_OK) << "no \\NCDTREE";

    Tree(G_START);
    partition_info_tag* g = At(0, G_START);
    u32 h = 0;
    ASSERT_EQ(kxLogOpen(g, &h), KX_OK);
    ASSERT_EQ(kxLogLock(h), KX_OK);
    EXPECT_EQ(DeleteNortonMbrFiles(g), KX_ERR_ALREADY_LOCKED);
    kxLogUnlock(h, 0);
    kxLogClose(h);
    EXPECT_NE(Dir(G_START).find("NAVSYS01.DAT"), std::string::npos);
}

class Unformatted : public PartOps {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        Make("empty");
        Open();
    }
};

// The type follows the size and keeps its hidden state.
TEST_F(Unformatted, TypeFollowsTheSizeAndKeepsTheHiddenState) {
    ASSERT_EQ(enCreate(FreeAt(0, 63), FS_UNFORMATTED, nullptr, 5 * CYL, 0, 0, '*'), KX_OK) << Trace();
    partition_info_tag* p = At(0, 63);
    struct Case {
        u8 set;
        unsigned want;
    };
    for (Case c : {Case{0x01, 0x06}, Case{0x11, 0x16}}) {
        SCOPED_TRACE(c.set);
        ASSERT_EQ(kxChangePartType(p, c.set, FS_UNFORMATTED), KX_OK);
        EXPECT_EQ(UpdateUnformatted(p), KX_OK);
        EXPECT_EQ(Entry(0, 63).type, c.want);
    }
    partition_info_tag* free = FreeAt(0, 6 * CYL);
    EXPECT_EQ(UpdateUnformatted(free), KX_OK);
}

TEST_F(Unformatted, FixupKeepsTheHiddenState) {
    partition_info_tag pi{};
    struct Case {
        u8 current, given, want;
    };
    for (Case c : {Case{0x11, 0x06, 0x16}, Case{0x01, 0x06, 0x06}, Case{0x3D, 0x65, 0x3D}}) {
        pi.type = c.current;
        u8 type = c.given;
        EXPECT_EQ(FixupPartitionType(&pi, &type), KX_OK);
        EXPECT_EQ(type, c.want) << static_cast<int>(c.current);
    }
}

class Prefs : public PartOps {};

TEST_F(Prefs, NoRecordOrNoProgramPathIs955) {
    PREFERENCES prefs;
    EXPECT_EQ(enReadPreferences(nullptr), KX_ERR_NO_PREFS_PATH);
    EXPECT_EQ(enWritePreferences(nullptr), KX_ERR_NO_PREFS_PATH);
    char empty[] = "";
    char* argv[] = {empty, nullptr};
    kxSetEngineArgs(1, argv);
    EXPECT_EQ(enReadPreferences(&prefs), KX_ERR_NO_PREFS_PATH);
    kxSetEngineArgs(0, nullptr);
    EXPECT_EQ(enWritePreferences(&prefs), KX_ERR_NO_PREFS_PATH);
}

}  // namespace
