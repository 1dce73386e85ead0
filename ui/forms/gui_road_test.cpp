// The windowed program's roads end to end, driven through the named
// controls of its dialogs and checked afterwards by outside tools only:
// sfdisk, fsck.fat, mtools, hivexget and the machine's next two starts.
#include <QMouseEvent>
#include <QRadioButton>
#include <regex>
#include <set>

#include "dialogs_fixture.h"
#include "handover_boot.h"
#include "uiforms/dlgmoveresize.h"
#include "uiwidgets/comboint.h"

namespace {

using formstest::DialogTest;
using formstest::Enter;
using formstest::Named;

// Sectors in one cylinder. The starts and counts below are sectors built from it, so 3 * CYL - 63
// is 48132.
constexpr u32 CYL = 16065;

// Repeatable file content. 7 and 26 share no factor, so the text runs through the whole alphabet
// before it repeats: seed 1 gives b, i, p and so on. Seeds 26 apart would give the same text.
std::string Pattern(std::size_t bytes, int seed) {
    std::string text(bytes, '\0');
    for (std::size_t k = 0; k < bytes; ++k) text[k] = static_cast<char>('a' + (k * 7 + seed) % 26);
    return text;
}

// Files the system rewrites on purpose, left out of the comparison.
const std::set<std::string> kChanging = {"BOOT.INI", "BOOT.KXB", "KX_AX20.KXB", "SYSTEM", "SYSTEM.ALT",
                                         "KX_INFO.TXT", "KX_ORIG.TXT", "KX_AX20.$$$"};

// Clicks synchronously, so whatever the button opens or closes has happened on return. A button
// that is not found is skipped.
void Click(QDialog& d, const char* name) {
    if (auto* b = Named<QPushButton>(d, name)) b->click();
}

// Sends a press, four moves and a release straight to the widget. For dx = -1000 the moves are at
// -250, -500, -750 and -1000 from its centre, and the release repeats the last point.
void DragBar(QWidget* on, int dx) {
    const QPoint local(on->width() / 2, on->height() / 2);
    auto send = [&](QEvent::Type type, QPoint at) {
        // The last button argument is the set still held after the event: the left one during
        // press and moves, none once it is released.
        QMouseEvent e(type, at, on->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(on, &e);
    };
    send(QEvent::MouseButtonPress, local);
    for (int i = 1; i <= 4; ++i) send(QEvent::MouseMove, local + QPoint(dx * i / 4, 0));
    send(QEvent::MouseButtonRelease, local + QPoint(dx, 0));
}

class GuiRoad : public DialogTest {
protected:
    // Writes one file into the FAT volume at that start sector, replacing a file of the same name.
    // All calls share one temporary file. A failed ASSERT leaves only this helper, not the test
    // that called it.
    void Put(int disk, u32 start, const std::string& name, const std::string& text) {
        auto local = tmp_.path() / "put.tmp";
        testsupport::write_file(local, {text.begin(), text.end()});
        auto r = testsupport::run({"mcopy", "-o", "-i", ImageAt(disk, start), local.string(), "::" + name});
        ASSERT_EQ(r.status, 0) << r.out;
    }
    // Files F0.BIN, F1.BIN and so on, each 2500 bytes longer than the one before and with its own
    // seed: 8 files end at 20000 bytes. Differing lengths and contents make a mix-up between files
    // show in the sums.
    void Fill(int disk, u32 start, int files, int seed) {
        for (int i = 0; i < files; ++i)
            Put(disk, start, "F" + std::to_string(i) + ".BIN", Pattern(2500 * (i + 1), seed + i));
    }
    // Checksums by path, without the files in kChanging. Only the file name is put in upper case
    // for that lookup; the path stays as listed and is the key ExpectKept searches for.
    std::map<std::string, std::string> Kept(int disk, u32 start) const {
        std::map<std::string, std::string> out;
        for (auto& [path, sum] : Sums(disk, start)) {
            std::string name = std::filesystem::path(path).filename().string();
            for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (!kChanging.count(name)) out[path] = sum;
        }
        return out;
    }
    // Each earlier file must still be there with its sum; files added since are allowed. The start
    // may differ from the one the sums were taken at, which is how a moved partition is checked.
    void ExpectKept(const std::map<std::string, std::string>& was, int disk, u32 start) const {
        const auto now = Kept(disk, start);
        // An empty list would let the loop below pass without comparing anything.
        EXPECT_FALSE(was.empty());
        for (const auto& [path, sum] : was) {
            auto it = now.find(path);
            EXPECT_TRUE(it != now.end() && it->second == sum) << path;
        }
    }
    // fsck.fat ends with 0 only when it finds no errors, so even a repairable one fails here. The
    // count is in sectors.
    void ExpectClean(int disk, u32 start, u32 count) const {
        auto fsck = FsckCopy(disk, start, count);
        EXPECT_EQ(fsck.status, 0) << start << "\n" << fsck.out;
    }
    // The whole output of mlabel, not the bare label, so callers search in it.
    std::string Label(int disk, u32 start) const {
        auto r = testsupport::run({"mlabel", "-s", "-i", ImageAt(disk, start), "::"});
        return r.out;
    }
    // Reads a value from a registry hive on the volume at cAt_. A missing value gives an empty
    // string and is no failure by itself; pass ok to tell it from a value that is empty.
    std::string HiveValue(const char* hive, const char* key, const char* value, bool* ok = nullptr) const {
        std::string out = (tmp_.path() / "hive.copy").string();
        // Without this, a failed mcopy would leave the hive of an earlier call to be read as the
        // current one.
        std::filesystem::remove(out);
        auto r = testsupport::run({"mcopy", "-n", "-i", cAt_, std::string("::/WINNT/SYSTEM32/CONFIG/") + hive, out});
        EXPECT_EQ(r.status, 0) << r.out;
        r = testsupport::run({"hivexget", out, key, value});
        if (ok) *ok = r.status == 0;
        return r.status == 0 ? r.out : "";
    }
};

// C: holds the Windows directory: its shrink and the conversion of the
// logical drive run at the next start.
TEST_F(GuiRoad, ShrinkOfCAndAConversionRunAtTheNextStarts) {
    if (!handover::kArdboot) GTEST_SKIP() << "the boot-time program (target ardboot) is not built";
    Make("restart");
    SetIni("clock", "1999-06-01 12:00:00 x200");
    constexpr u32 C = 63, L = 5 * CYL + 63, L_COUNT = 33 * CYL - 63;
    // A file past C:'s new end, with room for it in front.
    Put(0, C, "FILL.BIN", Pattern(18u << 20, 1));
    Put(0, C, "TAIL.BIN", Pattern(3u << 20, 2));
    // Deleted only after TAIL.BIN was written, so that 18 MiB become free without TAIL.BIN moving
    // forward.
    ASSERT_EQ(testsupport::run({"mdel", "-i", ImageAt(0, C), "::FILL.BIN"}).status, 0);
    Fill(0, L, 8, 10);
    // Taken after the deletion, so FILL.BIN is not expected later while TAIL.BIN is.
    const auto keptC = Kept(0, C), keptL = Kept(0, L);
    const std::string bootIni = Mtype("/BOOT.INI");
    const std::string information = HiveValue("system", "DISK", "Information");
    Open();

    Script();
    steps.push_back([](QDialog& d) {
        EXPECT_EQ(d.objectName(), "TdlgMoveResizeFAT");
        // 23.5 MB are 48128 sectors. From sector 63 that ends just short of the third cylinder's
        // end, and the size checked below is the 48132 sectors that reach it.
        Enter(d, "edtNewSize", "23.5");
        Click(d, "btnOK");
        return d.result();
    });
    steps.push_back([](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Convert Partition to FAT32");
        Click(d, "btnOK");
        return d.result();
    });
    Select(ByLabel(0, "SYSTEM"));
    window->Action("mnuMoveResize")->trigger();
    Select(ByLabel(0, "DATA16"));
    // Triggering a disabled action does nothing, so its dialog step would stay in the queue.
    ASSERT_TRUE(window->Action("mnuCvtToFAT32")->isEnabled());
    window->Action("mnuCvtToFAT32")->trigger();
    // An empty queue shows that both dialogs really opened and ran their steps.
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(window->barStatus1->text(), "2 operations pending");

    // Apply, and agree to the restart.
    ApplyForTheRestart();
    // A failed ASSERT inside the helper returns only from the helper, so the test has to stop
    // itself here.
    if (HasFatalFailure()) return;
    EXPECT_TRUE(RestartRecorded() || entest::gExits > 0);
    bool there = false;
    // The layout planned for after the restart. It must turn up as Information once both starts
    // are done, so its presence is asserted first.
    const std::string planned = HiveValue("system", "DISK", "VirtualInfo", &there);
    ASSERT_TRUE(there);
    EXPECT_NE(Mtype("/BOOT.INI").find("timeout=0"), std::string::npos);
    // The window and then the library are closed before the starts, so the program no longer holds
    // the disks they work on.
    window.reset();
    CloseLibrary();

    auto first = handover::Boot(dir_, tmp_.path(), "@600000 enter", true);
    EXPECT_EQ(first.status, 0) << first.out;
    auto second = handover::Boot(dir_, tmp_.path(), "@600000 enter", false);
    EXPECT_EQ(second.status, 0) << second.out;

    const u32 newC = 3 * CYL - 63;
    EXPECT_EQ(entest::SfdiskEntry(Image(0), C).size, newC);
    const entest::SfPart logical = entest::SfdiskEntry(Image(0), L);
    EXPECT_EQ(logical.size, L_COUNT);
    EXPECT_EQ(logical.type, 0x0Bu);
    ExpectClean(0, C, newC);
    ExpectClean(0, L, L_COUNT);
    const auto lboot = Sector(0, L);
    // A FAT32 boot sector has its type name at offset 82, eight characters padded with blanks and
    // without a terminator, hence the explicit length.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&lboot[82]), 8), "FAT32   ");
    ExpectKept(keptC, 0, C);
    ExpectKept(keptL, 0, L);
    // The backup holds the original text, and BOOT.INI itself is back to it, without the timeout=0
    // seen before the starts.
    EXPECT_EQ(Mtype("/BOOT.KXB"), bootIni);
    EXPECT_EQ(Mtype("/BOOT.INI"), bootIni);
    for (const char* hive : {"system", "system.alt"}) {
        SCOPED_TRACE(hive);
        // In both copies of the hive the planned layout has become the current one, the former
        // layout is kept as Backup_Info, and VirtualInfo is gone.
        EXPECT_EQ(HiveValue(hive, "DISK", "Information"), planned);
        EXPECT_EQ(HiveValue(hive, "DISK", "Backup_Info"), information);
        HiveValue(hive, "DISK", "VirtualInfo", &there);
        EXPECT_FALSE(there);
    }
}

// The second disk holds no system files: everything runs at once.
TEST_F(GuiRoad, CreateFormatMoveAndClusterSizeRunAtOnceOnADataDisk) {
    Make("mixed");
    // DATA fills the first two cylinders and NEW is the fourth, starting right on its boundary.
    // ARCHIVE starts at sector 128583, with the free cylinder from 7 * CYL in front of it.
    constexpr u32 DATA = 63, NEW = 3 * CYL, SMALL = 4 * CYL + 63, ARCHIVE = 8 * CYL + 63, ARCHIVE_COUNT = CYL - 63;
    Fill(1, DATA, 6, 30);
    Fill(1, ARCHIVE, 5, 40);
    const auto keptData = Kept(1, DATA), keptArchive = Kept(1, ARCHIVE);
    Open();
    Script();

    // Create: a FAT partition with a label in the free cylinder after the swap.
    steps.push_back([](QDialog& d) {
        EXPECT_EQ(d.objectName(), "TdlgCreatePart");
        auto* type = Named<TComboBoxInt>(d, "cbxPartType");
        EXPECT_EQ(type->GetVal(-10), 1);
        Named<QRadioButton>(d, "rdoPrimary")->click();
        Named<QLineEdit>(d, "edtNewLabel")->setText("NEWPART");
        Click(d, "btnOK");
        return d.result();
    });
    Select(FreeAt(1, NEW));
    window->Action("mnuCreate")->trigger();

    // Format SMALL, confirmed by its label, with a new one.
    steps.push_back([](QDialog& d) {
        EXPECT_EQ(d.objectName(), "TdlgFormatConf");
        // The volume's label is SMALL; the confirmation ignores case. Were it refused, the format
        // dialog of the next step would not open.
        Named<QLineEdit>(d, "edtEnterCurLabel")->setText("small");
        Click(d, "btnContinue");
        return d.result();
    });
    steps.push_back([](QDialog& d) {
        EXPECT_EQ(d.objectName(), "TdlgFormat");
        Named<QLineEdit>(d, "edtNewLabel")->setText("FORMATTED");
        Click(d, "btnOK");
        return d.result();
    });
    Select(ByLabel(1, "SMALL"));
    window->Action("mnuFormat")->trigger();

    // Move ARCHIVE into the free cylinder in front of it by its bar.
    steps.push_back([](QDialog& d) {
        EXPECT_EQ(d.objectName(), "TdlgMoveResizeFAT");
        // The drag is far longer than the free space, so the bar has to stop at the left end,
        // which the 0.0 below confirms.
        DragBar(Named<QWidget>(d, "pnlResizeBar"), -1000);
        EXPECT_EQ(Named<QLineEdit>(d, "edtFreeSpaceBef")->text(), "0.0");
        Click(d, "btnOK");
        return d.result();
    });
    Select(ByLabel(1, "ARCHIVE"));
    window->Action("mnuMoveResize")->trigger();

    // DATA gets 2 K clusters; only the cluster size changes, which is asked.
    steps.push_back([this](QDialog& d) {
        auto* sizes = Named<QComboBox>(d, "cbxClustSize");
        sizes->setCurrentIndex(sizes->findData(2048));
        // Setting the index from code does not emit activated, the signal for a user's choice, so
        // it is sent by hand.
        emit sizes->activated(sizes->currentIndex());
        // Set before the click, because the question is asked while the click is still running.
        driver.answers = {MsgAnswer::yes};
        Click(d, "btnOK");
        return d.result();
    });
    Select(ByLabel(1, "DATA"));
    window->Action("mnuMoveResize")->trigger();

    // The copy of a partition joins the queue here once its dialog exists.

    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(window->barStatus1->text(), "4 operations pending");
    // Drops the boxes shown while queueing, so that the loop below judges only those of the apply.
    driver.boxes.clear();
    driver.answers = {MsgAnswer::yes};
    window->Action("mnuApplyChanges")->trigger();
    EXPECT_EQ(window->barStatus1->text(), "0 operations pending");
    // The move reports, as a warning, that the boot files' addresses were
    // not brought up to date (code 1, "not supported" until that is built).
    for (const auto& b : driver.boxes)
        if (b.text.rfind("Error", 0) == 0 && b.text != "Error #1\n") ADD_FAILURE() << b.caption << ": " << b.text;
    EXPECT_FALSE(RestartRecorded());
    window.reset();

    const auto table = entest::SfdiskTable(Image(1));
    const entest::SfPart created = entest::SfdiskEntry(Image(1), NEW);
    // A start without a table entry reads as size 0, which is also how ARCHIVE's old place is
    // checked below.
    ASSERT_GT(created.size, 0u) << testsupport::run({testsupport::sbin("sfdisk"), "-d", Image(1).string()}).out;
    // The FAT12 type and the two FAT16 types. One cylinder is about 7.8 MiB, too small to tie the
    // result to a single one.
    EXPECT_TRUE(created.type == 0x01 || created.type == 0x04 || created.type == 0x06) << created.type;
    // One cylinder lower than before: 128583 - 16065 = 112518.
    const u32 moved = 7 * CYL + 63;
    EXPECT_EQ(entest::SfdiskEntry(Image(1), moved).size, ARCHIVE_COUNT);
    EXPECT_EQ(entest::SfdiskEntry(Image(1), ARCHIVE).size, 0u);
    EXPECT_EQ(entest::SfdiskEntry(Image(1), DATA).size, 2 * CYL - 63);
    ExpectClean(1, NEW, static_cast<u32>(created.size));
    ExpectClean(1, SMALL, CYL - 63);
    ExpectClean(1, moved, ARCHIVE_COUNT);
    ExpectClean(1, DATA, 2 * CYL - 63);
    EXPECT_NE(Label(1, NEW).find("NEWPART"), std::string::npos) << Label(1, NEW);
    EXPECT_NE(Label(1, SMALL).find("FORMATTED"), std::string::npos) << Label(1, SMALL);
    // Formatted: no file left.
    EXPECT_EQ(testsupport::run({"mdir", "-b", "-i", ImageAt(1, SMALL), "::"}).out, "");
    ExpectKept(keptArchive, 1, moved);
    ExpectKept(keptData, 1, DATA);
    const auto boot = Sector(1, DATA);
    // Sectors per cluster times bytes per sector, the latter stored low byte first: bytes 0 and 2
    // give 512, and 4 sectors of 512 make 2048.
    EXPECT_EQ(boot[13] * (boot[11] | boot[12] << 8), 2048);
}

}  // namespace
