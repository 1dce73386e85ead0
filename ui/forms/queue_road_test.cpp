// Several operations queued on one disk, each depending on the ones before
// it, applied at once, and judged by the outside tools: sfdisk, fsck.fat,
// e2fsck and every file's content.
#include <QRadioButton>

#include "dialogs_fixture.h"
#include "ext2tools.h"
#include "handover_boot.h"
#include "ntfstools.h"
#include "uiwidgets/comboint.h"

namespace {

using formstest::DialogTest;
using formstest::Enter;
using formstest::Named;

// Sectors in one cylinder of 255 heads with 63 sectors each: 255 * 63 = 16065.
constexpr u32 CYL = 16065;

// Fixture for queued work. A test pushes onto steps the function that will answer the next dialog,
// then triggers the menu action that opens it. Sizes and positions are taken from the window's
// model while operations are queued, and after Apply they are looked for in the disk image with
// outside tools.
class QueueRoad : public DialogTest {
protected:
    // The answering step has to be in steps before this call, because the dialog is opened and
    // closed inside trigger(). A step still there afterwards means its dialog never came up. It is
    // then dropped so that it cannot answer the dialog of a later action.
    void Run(VPartition* p, const char* action) {
        Select(p);
        window->Action(action)->trigger();
        EXPECT_TRUE(steps.empty()) << action;
        steps.clear();
    }
    std::string Pending() const { return window->barStatus1->text().toStdString(); }
    // The scratch directory is emptied on each call, so files extracted from another volume, or
    // from the same one before its move, cannot turn up in the new map and hide a loss.
    std::map<std::string, std::vector<std::uint8_t>> Ext2Files(int disk, u32 start) {
        auto scratch = tmp_.path() / "ext2";
        std::filesystem::remove_all(scratch);
        std::filesystem::create_directories(scratch);
        return testsupport::ext2_tree(testsupport::ext2_device(Image(disk), start), scratch);
    }
    // e2fsck exits with 0 only when it found nothing to correct; even a repaired error gives
    // another status, so a volume that merely could be mended fails here.
    void ExpectExt2Clean(int disk, u32 start) {
        auto r = testsupport::e2fsck(testsupport::ext2_device(Image(disk), start));
        EXPECT_EQ(r.status, 0) << start << "\n" << r.out;
    }
    // The count must be the volume's size at this moment, not the one before a resize.
    void ExpectFatClean(int disk, u32 start, u32 count) {
        auto r = FsckCopy(disk, start, count);
        EXPECT_EQ(r.status, 0) << start << "\n" << r.out;
    }
    // The dialog wants the volume's current label typed in before OK, and current means as the
    // queue leaves it: a drive relabelled earlier in the same queue needs its new label.
    static int Delete(QDialog& d, const char* label) {
        EXPECT_EQ(d.objectName(), "TdlgDelete");
        Named<QLineEdit>(d, "edtEnterCurLabel")->setText(label);
        Named<QPushButton>(d, "btnOK")->click();
        return d.result();
    }
    // To the front of the room before it, the size kept: the start goes
    // first (the end stays), then the size as it was.
    static int MoveTo(QDialog& d, const QString& before) {
        // Read before the free space is entered: with the end held, less room in front makes the
        // volume larger, and the field would no longer show the old size.
        const QString size = Named<QLineEdit>(d, "edtNewSize")->text();
        Enter(d, "edtFreeSpaceBef", before);
        Enter(d, "edtNewSize", size);
        // Putting the size back has to move the end and leave the start alone. Both fields are
        // compared as text, so the dialog must also have taken the values without adjusting them.
        EXPECT_EQ(Named<QLineEdit>(d, "edtFreeSpaceBef")->text(), before);
        EXPECT_EQ(Named<QLineEdit>(d, "edtNewSize")->text(), size);
        Named<QPushButton>(d, "btnOK")->click();
        return d.result();
    }
    // Written with its decimal, because MoveTo compares this string with the field's text exactly.
    static int MoveToFront(QDialog& d) { return MoveTo(d, "0.0"); }
};

// On the demo machine's data disk: E: deleted, "home" moved to the front of
// the room (the extended partition grows over the free cylinder before it),
// ARCHIVE moved up behind it, and a logical drive created in the room they
// left at the extended partition's end; one Apply.
TEST_F(QueueRoad, DeleteThenTwoMovesIntoTheRoomThenACreate) {
    Make("demo");
    Open();
    VPartition* small = ByLabel(1, "SMALL");
    VPartition* home = ByLabel(1, "home");
    VPartition* archive = ByLabel(1, "ARCHIVE");
    ASSERT_TRUE(small && home && archive);
    // Kept as plain numbers, since the volumes are about to move and the image is later searched
    // by sector. The volumes themselves are looked up by label again after each queued step.
    const u32 smallAt = small->Start(), homeAt = home->Start(), archiveAt = archive->Start();
    const u32 homeCount = home->Size(), archiveCount = archive->Size();
    const auto homeFiles = Ext2Files(1, homeAt);
    const auto archiveFiles = Sums(1, archiveAt);
    // Without these two checks a failed read before and after would compare two empty maps and
    // pass.
    ASSERT_FALSE(homeFiles.empty());
    ASSERT_FALSE(archiveFiles.empty());
    Script();

    // The delete comes first because it opens the room that home moves into, and home in turn has
    // to be out of the way before ARCHIVE can follow it.
    steps.push_back([](QDialog& d) { return Delete(d, "SMALL"); });
    Run(small, "mnuDelete");
    EXPECT_EQ(Pending(), "1 operation pending");
    steps.push_back(MoveToFront);
    Run(ByLabel(1, "home"), "mnuMoveResize");
    steps.push_back(MoveToFront);
    Run(ByLabel(1, "ARCHIVE"), "mnuMoveResize");
    VPartition* moved = ByLabel(1, "home");
    ASSERT_NE(moved, nullptr);
    const u32 homeNow = moved->Start();
    const u32 archiveNow = ByLabel(1, "ARCHIVE")->Start();
    EXPECT_LT(homeNow, homeAt);
    // A logical drive is preceded by a track of 63 sectors that starts with its own partition
    // table sector. With home at 16128 and 16002 sectors long, home ends before 32130 and ARCHIVE
    // starts at 32193.
    EXPECT_EQ(archiveNow, homeNow + homeCount + 63);
    steps.push_back([](QDialog& d) {
        EXPECT_EQ(d.objectName(), "TdlgCreatePart");
        Named<QRadioButton>(d, "rdoLogical")->click();
        Named<QLineEdit>(d, "edtNewLabel")->setText("LAST");
        Named<QPushButton>(d, "btnOK")->click();
        return d.result();
    });
    // The free room is found from ARCHIVE's new start, so the create builds on moves that are
    // still only queued.
    Run(FreeAt(1, archiveNow), "mnuCreate");
    VPartition* created = ByLabel(1, "LAST");
    ASSERT_NE(created, nullptr);
    const u32 createdAt = created->Start(), createdCount = created->Size();

    // Boxes from the queuing are dropped, so the loop below sees only those of Apply. The single
    // yes answers its question whether to apply now.
    driver.boxes.clear();
    driver.answers = {MsgAnswer::yes};
    window->Action("mnuApplyChanges")->trigger();
    EXPECT_EQ(Pending(), "0 operations pending") << LastBox();
    // rfind with position 0 can match only at the very beginning, so this refuses texts that start
    // with Error and lets the word pass elsewhere.
    for (const auto& b : driver.boxes) EXPECT_EQ(b.text.rfind("Error", 0), std::string::npos) << b.text;
    // Nothing on this disk needs a restart, so the batch must have run at once; otherwise the
    // checks below would read an unchanged image.
    EXPECT_FALSE(RestartRecorded());
    // From here on only the image counts; the window and its model are gone, and the sector
    // numbers saved above are all that is left of them.
    window.reset();

    // A size of 0 stands for no table entry at that start, so the deleted drive's old position
    // must not be the start of any drive now.
    EXPECT_EQ(entest::SfdiskEntry(Image(1), smallAt).size, 0u);
    EXPECT_EQ(entest::SfdiskEntry(Image(1), homeNow).size, homeCount);
    EXPECT_EQ(entest::SfdiskEntry(Image(1), archiveNow).size, archiveCount);
    EXPECT_EQ(entest::SfdiskEntry(Image(1), createdAt).size, createdCount);
    ExpectExt2Clean(1, homeNow);
    EXPECT_EQ(Ext2Files(1, homeNow), homeFiles);
    ExpectFatClean(1, archiveNow, archiveCount);
    EXPECT_EQ(Sums(1, archiveNow), archiveFiles);
    ExpectFatClean(1, createdAt, createdCount);
    EXPECT_LT(archiveNow, archiveAt);
}

// Operations that take back the ones before them in the same queue: a
// logical drive created, labelled, formatted and deleted again; ARCHIVE
// moved to the front and back. The disk is left as it was.
TEST_F(QueueRoad, OperationsTakenBackInTheQueueLeaveTheDiskAsItWas) {
    Make("demo");
    // The whole dump is kept as text and compared at the end, so a changed start, size, type or
    // order of entries shows up without naming each one.
    const std::string table = testsupport::run({testsupport::sbin("sfdisk"), "--dump", Image(1).string()}).out;
    VPartition* home = nullptr;
    Open();
    home = ByLabel(1, "home");
    ASSERT_NE(home, nullptr);
    const u32 archiveAt = ByLabel(1, "ARCHIVE")->Start(), archiveCount = ByLabel(1, "ARCHIVE")->Size();
    const auto archiveFiles = Sums(1, archiveAt);
    Script();
    steps.push_back([](QDialog& d) {
        EXPECT_EQ(d.objectName(), "TdlgCreatePart");
        Named<QLineEdit>(d, "edtNewLabel")->setText("TEMP");
        Named<QPushButton>(d, "btnOK")->click();
        return d.result();
    });
    Run(FreeAt(1, home->End()), "mnuCreate");
    ASSERT_NE(ByLabel(1, "TEMP"), nullptr);
    steps.push_back([](QDialog& d) {
        EXPECT_EQ(d.objectName(), "TdlgLabel");
        Named<QLineEdit>(d, "edtNewLabel")->setText("TEMP2");
        Named<QPushButton>(d, "btnOK")->click();
        return d.result();
    });
    Run(ByLabel(1, "TEMP"), "mnuLabel");
    ASSERT_NE(ByLabel(1, "TEMP2"), nullptr);
    // The label typed is TEMP2, which so far exists only in the queue; the delete takes back a
    // create and a relabel that have not reached the disk.
    steps.push_back([](QDialog& d) { return Delete(d, "TEMP2"); });
    Run(ByLabel(1, "TEMP2"), "mnuDelete");
    EXPECT_EQ(ByLabel(1, "TEMP2"), nullptr);
    QString before;
    // The text is taken before MoveToFront overwrites the field, in the dialog's own notation, so
    // that the second move can enter it again and find it unchanged. The variable lives outside
    // the step because two dialogs share it.
    steps.push_back([&before](QDialog& d) {
        before = Named<QLineEdit>(d, "edtFreeSpaceBef")->text();
        return MoveToFront(d);
    });
    Run(ByLabel(1, "ARCHIVE"), "mnuMoveResize");
    EXPECT_LT(ByLabel(1, "ARCHIVE")->Start(), archiveAt);
    steps.push_back([&before](QDialog& d) { return MoveTo(d, before); });
    Run(ByLabel(1, "ARCHIVE"), "mnuMoveResize");
    // Checked in sectors, as equal texts in the dialog would not prove that the drive is back on
    // exactly the same one.
    EXPECT_EQ(ByLabel(1, "ARCHIVE")->Start(), archiveAt);
    EXPECT_EQ(ByLabel(1, "ARCHIVE")->Size(), archiveCount);

    driver.boxes.clear();
    driver.answers = {MsgAnswer::yes};
    window->Action("mnuApplyChanges")->trigger();
    EXPECT_EQ(Pending(), "0 operations pending") << LastBox();
    for (const auto& b : driver.boxes) EXPECT_EQ(b.text.rfind("Error", 0), std::string::npos) << b.text;
    window.reset();
    EXPECT_EQ(testsupport::run({testsupport::sbin("sfdisk"), "--dump", Image(1).string()}).out, table);
    ExpectFatClean(1, archiveAt, archiveCount);
    EXPECT_EQ(Sums(1, archiveAt), archiveFiles);
}

// On the system disk: BIGDATA shrunk at its end, "linux" moved up into the
// room, C: grown into the free space behind it and G: relabelled. C: holds
// the system, so all of it runs at the restart; the window of the next start
// shows the disk as the outside tools read it.
TEST_F(QueueRoad, ChainedChangesOfTheSystemDiskRunAtTheRestart) {
    if (!handover::kArdboot) GTEST_SKIP() << "the boot-time program (target ardboot) is not built";
    Make("demo");
    SetIni("clock", "1999-06-01 12:00:00 x200");
    Open();
    VPartition* c = ByLabel(0, "SYSTEM");
    VPartition* big = ByLabel(0, "BIGDATA");
    VPartition* linux = ByLabel(0, "linux");
    ASSERT_TRUE(c && big && linux);
    const u32 cAt = c->Start(), bigAt = big->Start(), bigWas = big->Size();
    const u32 linuxAt = linux->Start(), linuxCount = linux->Size();
    const u32 gAt = ByLabel(0, "TOOLS")->Start(), gCount = ByLabel(0, "TOOLS")->Size();
    const auto bigFiles = Sums(0, bigAt);
    const auto linuxFiles = Ext2Files(0, linuxAt);
    const auto gFiles = Sums(0, gAt);
    Script();

    QString bigSize;
    steps.push_back([&bigSize](QDialog& d) {
        EXPECT_EQ(d.objectName(), "TdlgMoveResizeFAT");
        // The field is read back after entering, as the dialog may adjust a size; the check after
        // Run makes sure that it kept this one.
        Enter(d, "edtNewSize", "47.0");
        bigSize = Named<QLineEdit>(d, "edtNewSize")->text();
        Named<QPushButton>(d, "btnOK")->click();
        return d.result();
    });
    Run(big, "mnuMoveResize");
    EXPECT_EQ(bigSize, "47.0");
    const u32 bigCount = ByLabel(0, "BIGDATA")->Size();
    EXPECT_LT(bigCount, bigWas);
    steps.push_back(MoveToFront);
    Run(ByLabel(0, "linux"), "mnuMoveResize");
    const u32 linuxNow = ByLabel(0, "linux")->Start();
    // The second operation depends on the first: linux starts 63 sectors behind the shrunk end of
    // BIGDATA, an end that exists only in the queue so far.
    EXPECT_EQ(linuxNow, bigAt + bigCount + 63);
    steps.push_back([](QDialog& d) {
        // With no free space left behind it, C: grows until it meets G:. There is no gap of 63
        // sectors here: C:'s start plus its new size is G:'s first sector.
        Enter(d, "edtFreeSpaceAf", "0");
        Named<QPushButton>(d, "btnOK")->click();
        return d.result();
    });
    Run(ByLabel(0, "SYSTEM"), "mnuMoveResize");
    const u32 cCount = ByLabel(0, "SYSTEM")->Size();
    EXPECT_EQ(cAt + cCount, gAt);
    steps.push_back([](QDialog& d) {
        EXPECT_EQ(d.objectName(), "TdlgLabel");
        Named<QLineEdit>(d, "edtNewLabel")->setText("UTILS");
        Named<QPushButton>(d, "btnOK")->click();
        return d.result();
    });
    Run(ByLabel(0, "TOOLS"), "mnuLabel");
    ApplyForTheRestart();
    // A fatal failure inside a helper returns only from the helper, so the test has to stop itself
    // before it boots a machine with nothing prepared.
    if (HasFatalFailure()) return;
    // Window and library are both closed before the boot, which works on the same machine
    // directory.
    window.reset();
    CloseLibrary();

    auto first = handover::Boot(dir_, tmp_.path(), "@600000 enter", true);
    EXPECT_EQ(first.status, 0) << first.out;
    // The search leaves out the first letter so that it finds both Error and error.
    EXPECT_EQ(first.out.find("rror"), std::string::npos) << first.out;
    auto second = handover::Boot(dir_, tmp_.path(), "@600000 enter", false);
    EXPECT_EQ(second.status, 0) << second.out;

    EXPECT_EQ(entest::SfdiskEntry(Image(0), cAt).size, cCount);
    EXPECT_EQ(entest::SfdiskEntry(Image(0), bigAt).size, bigCount);
    EXPECT_EQ(entest::SfdiskEntry(Image(0), linuxNow).size, linuxCount);
    ExpectFatClean(0, cAt, cCount);
    ExpectFatClean(0, bigAt, bigCount);
    ExpectFatClean(0, gAt, gCount);
    EXPECT_EQ(Sums(0, bigAt), bigFiles);
    EXPECT_EQ(Sums(0, gAt), gFiles);
    ExpectExt2Clean(0, linuxNow);
    EXPECT_EQ(Ext2Files(0, linuxNow), linuxFiles);

    // The next start of the program shows what the disk holds.
    win32::ResetForTests();
    Open();
    EXPECT_EQ(Pending(), "0 operations pending");
    VDrive* d = gVEngine->GetDrive(0);
    std::vector<Entry> table = SfdiskEntries(0);
    // The table read by sfdisk is the yardstick: each partition the window shows must match one
    // entry in start and in size. Free room is passed over because it has no entry.
    for (s16 j = 0; j < d->GetPartitionCount(); ++j) {
        VPartition* p = d->GetPartition(j);
        if (p->IsFree()) continue;
        bool found = false;
        for (const Entry& e : table) found = found || (e.start == p->Start() && e.size == p->Size());
        EXPECT_TRUE(found) << window->lbxPartList->GetStr(j);
    }
    ASSERT_NE(ByLabel(0, "UTILS"), nullptr);
    EXPECT_EQ(ByLabel(0, "UTILS")->FS()->GetDriveLetter(), 'G');
    EXPECT_EQ(ByLabel(0, "SYSTEM")->Size(), cCount);
}

// Every kind of volume of the demo machine shrunk at once to the smallest
// size its dialog lets a user type: the engine does every one of them, and
// every volume is clean with its files afterwards.
TEST_F(QueueRoad, EveryKindShrunkToTheSmallestSizeTheDialogAllows) {
    Make("demo");
    Open();
    // The first three values come from the list below; the rest is filled in before the shrinking.
    // Of the two maps at most one is used: fat for kind f, files for e and n, none for swap.
    struct Volume {
        int disk;
        const char* label;  // empty: the swap area
        char kind;          // f FAT, e ext2, n NTFS, s swap
        u32 start = 0;
        std::map<std::string, std::string> fat{};
        std::map<std::string, std::vector<std::uint8_t>> files{};
    };
    std::vector<Volume> volumes = {{1, "DATA", 'f'},     {1, "SMALL", 'f'}, {1, "home", 'e'},  {1, "ARCHIVE", 'f'},
                                   {1, "NTFSDATA", 'n'}, {1, "", 's'},      {0, "BIGDATA", 'f'}, {0, "linux", 'e'},
                                   {0, "TOOLS", 'f'}};
    // Cuts the volume out of the disk image into a file of its own for the NTFS tools. The start
    // is widened before it is multiplied, as in 32 bits sector 8388608 times 512 would wrap to 0.
    // Each call overwrites the same file.
    auto ntfsCopy = [this](const Volume& v, u32 count) {
        const auto copy = tmp_.path() / "ntfs.img";
        testsupport::write_file(copy, testsupport::read_bytes(Image(v.disk), u64{v.start} * 512, std::size_t{count} * 512));
        return copy.string();
    };
    for (Volume& v : volumes) {
        // The swap area has no label to look for, so it is found by 0x82, the partition type of
        // Linux swap.
        VPartition* p = *v.label ? ByLabel(v.disk, v.label) : Find(v.disk, [](VPartition* q) { return q->Type() == 0x82; });
        ASSERT_NE(p, nullptr) << v.label;
        v.start = p->Start();
        if (v.kind == 'f') v.fat = Sums(v.disk, v.start);
        if (v.kind == 'e') v.files = Ext2Files(v.disk, v.start);
        if (v.kind == 'n') v.files = testsupport::ntfs_tree(ntfsCopy(v, p->Size()));
    }
    Script();
    for (const Volume& v : volumes) {
        SCOPED_TRACE(v.label);
        QString smallest, was;
        steps.push_back([&smallest, &was](QDialog& d) {
            was = Named<QLineEdit>(d, "edtNewSize")->text();
            // Deliberately too small, so that the dialog raises it to the least it allows; the
            // value read back is that minimum.
            Enter(d, "edtNewSize", "0.1");
            smallest = Named<QLineEdit>(d, "edtNewSize")->text();
            Named<QPushButton>(d, "btnOK")->click();
            return d.result();
        });
        // Found by its start, which shrinking at the end leaves alone and which also identifies
        // the swap area.
        Select(Find(v.disk, [&v](VPartition* q) { return !q->IsFree() && q->Start() == v.start; }));
        // The status text serves as the counter: "3 operations pending" turning into "4 operations
        // pending" shows that the dialog queued something.
        const std::string before = Pending();
        window->Action("mnuMoveResize")->trigger();
        EXPECT_TRUE(steps.empty());
        steps.clear();
        // SMALL is as small as it can be already: nothing is queued for it.
        EXPECT_EQ(Pending() != before, smallest != was);
        EXPECT_NE(smallest, "0.1");
    }
    driver.boxes.clear();
    driver.answers = {MsgAnswer::yes};
    window->Action("mnuApplyChanges")->trigger();
    EXPECT_EQ(Pending(), "0 operations pending") << LastBox();
    // The one box is Apply's question; a message from any of the operations would be a second.
    ASSERT_EQ(driver.boxes.size(), 1u) << LastBox();
    EXPECT_FALSE(RestartRecorded());
    window.reset();

    for (const Volume& v : volumes) {
        SCOPED_TRACE(v.label);
        // The new size comes from the disk's table and not from the model, looked up at the old
        // start.
        const u32 count = static_cast<u32>(entest::SfdiskEntry(Image(v.disk), v.start).size);
        ASSERT_GT(count, 0u);
        // One ceiling for all kinds: 10 * 16065 = 160650 sectors, about 78 MiB.
        ASSERT_LE(count, 10 * CYL);
        switch (v.kind) {
        case 'f':
            ExpectFatClean(v.disk, v.start, count);
            EXPECT_EQ(Sums(v.disk, v.start), v.fat);
            break;
        case 'e':
            ExpectExt2Clean(v.disk, v.start);
            EXPECT_EQ(Ext2Files(v.disk, v.start), v.files);
            break;
        case 'n': {
            const std::string copy = ntfsCopy(v, count);
            // Checks only, and on the copy, so the image stays as the engine left it.
            auto r = testsupport::run({testsupport::sbin("ntfsresize"), "--check", "-f", copy});
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(testsupport::ntfs_tree(copy), v.files);
            break;
        }
        default: {
            // Swap space carries its signature in the last 10 bytes of its first 4096-byte page,
            // at byte 4086. That is 7 * 512 + 502, hence the seventh sector after the start and
            // offset 502 in it.
            const auto sig = Sector(v.disk, v.start + 7);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(&sig[502]), 10), "SWAP-SPACE");
        }
        }
    }
}

}  // namespace
