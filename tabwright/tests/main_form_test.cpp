/*
 * Drives the main form through its named controls over simulated disks, then checks both what the
 * controls show and what bytes the disk images hold. MainFormTest builds the two-drive "mixed"
 * machine before each of its tests but leaves the form closed, so a test can first add faults or
 * patch an image and then call open(). Answers to questions are queued in desktop.answers before
 * the click or key that raises them. A question without an answer fails the test, and so does an
 * answer left over at its end. The last two tests set up their own machines instead.
 */
#include "forms_fixture.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>

#include <regex>

namespace twforms {
namespace {

using testsupport::read_bytes;

// disk1 of the "mixed" machine: D:, swap, and an extended partition at
// 64260 with three logical drives, their tables at 64260, 80325 and 128520.
constexpr std::uint32_t kEbr1 = 64260, kEbr2 = 80325, kEbr3 = 128520;

// Reads the full image, so that a comparison also catches a stray write far from the sector under
// test.
std::vector<std::uint8_t> whole(const std::filesystem::path& p) {
    return read_bytes(p, 0, static_cast<std::size_t>(std::filesystem::file_size(p)));
}

// Reads the table with a program that shares no code with the editor. The greedy pattern strips
// each line up to its last slash, which lets dumps from different temporary folders compare equal.
std::string sfdiskDump(const std::filesystem::path& p) {
    testsupport::RunResult r = testsupport::run({testsupport::sbin("sfdisk"), "--dump", p.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    // The device names carry the folder.
    return std::regex_replace(r.out, std::regex(".*/"), "");
}

// The form marks an edited field by its text colour alone, so the palette is what tells changed
// from unchanged.
bool red(QLineEdit* e) { return e->palette().color(QPalette::Text) == Qt::red; }

class MainFormTest : public FormTest {
protected:
    // The base installs the scripted desktop first. The form is not opened here, because faults
    // and patched sectors have to be in place before it reads the disks.
    void SetUp() override {
        FormTest::SetUp();
        makeMachine("mixed");
    }
    // Moves by keyboard so that the form's own drive-change handling runs, including its question
    // about unsaved edits. The assertion ends only this helper and not the calling test, and it
    // holds only where the move is meant to succeed.
    void secondDrive() {
        form->DriveList->setFocus();
        QTest::keyClick(form->DriveList, Qt::Key_Down);
        ASSERT_EQ(form->DriveList->currentIndex(), 1);
    }
    std::string title() const { return form->PartitionTable->title().toStdString(); }
};

TEST_F(MainFormTest, DrivesAndTheirGeometry) {
    open();
    ASSERT_TRUE(form->Started());
    EXPECT_EQ(form->windowTitle(), "Tolvane Partition Table Editor");
    ASSERT_EQ(form->DriveList->count(), 2);
    // Sizes are rounded down to whole megabytes: 12 cylinders of 255 * 63 = 16065 sectors make
    // 98703360 bytes, or 94.1 MB. The second drive's 10 cylinders make 78.4 MB.
    EXPECT_EQ(form->DriveList->itemText(0), "Drive 1 (94 MB)");
    EXPECT_EQ(form->DriveList->itemText(1), "Drive 2 (78 MB)");
    EXPECT_EQ(form->DriveGeometry->text(), "12 cyl, 255 heads, 63 sectors per track");
    EXPECT_EQ(title(), "Partition Table at sector 0 (cyl 0, head 0, sector 1) :");
    EXPECT_EQ(edit("Type1")->text(), "04");
    EXPECT_EQ(edit("Boot1")->text(), "80");
    // The extended partition fills whole cylinders: 64260 is 4 * 16065 and 112455 is 7 * 16065, so
    // it runs from cylinder 4 to cylinder 10.
    EXPECT_EQ(edit("SB3")->text(), "64260");
    EXPECT_EQ(edit("Size3")->text(), "112455");
    EXPECT_EQ(edit("EC3")->text(), "10");
    EXPECT_TRUE(button("EpbrButton")->isEnabled());
    // At the top table, with nothing edited and no row selected, there is no parent, nothing to
    // save or discard and no row to act on.
    for (const char* b : {"ParentButton", "WriteButton", "DiscardButton", "BootRecordButton", "btnSetType"})
        EXPECT_FALSE(button(b)->isEnabled()) << b;
    secondDrive();
    EXPECT_EQ(form->DriveGeometry->text(), "10 cyl, 255 heads, 63 sectors per track");
    EXPECT_EQ(edit("Type2")->text(), "82");
    EXPECT_TRUE(desktop.shown.empty());
}

// Into the chain, one size changed and saved, and back: only the four bytes
// of that size differ on the disk, and sfdisk reads the new size.
TEST_F(MainFormTest, EditInTheChainAndSave) {
    // Both snapshots are taken before the form opens, so a write made by merely opening or
    // browsing would show up too.
    const std::vector<std::uint8_t> before = whole(image(1));
    const std::string dumpBefore = sfdiskDump(image(1));
    open();
    secondDrive();
    click(button("EpbrButton"));
    EXPECT_EQ(title(), "Partition Table at sector 64260 (cyl 4, head 0, sector 1) :");
    EXPECT_TRUE(button("ParentButton")->isEnabled());
    click(button("EpbrButton"));
    EXPECT_EQ(title(), "Partition Table at sector 80325 (cyl 5, head 0, sector 1) :");
    EXPECT_EQ(form->Chain().Level(), 2);
    EXPECT_TRUE(form->Chain().InChain());
    // Starts in a chained table count from that table's own sector: 80325 + 63 = 80388, the
    // absolute start that sfdisk prints below.
    EXPECT_EQ(edit("SB1")->text(), "63");
    EXPECT_EQ(edit("Size1")->text(), "32067");

    type(edit("Size1"), "32000");
    EXPECT_TRUE(form->ChangedFlag());
    EXPECT_TRUE(red(edit("Size1")));
    EXPECT_FALSE(red(edit("SB1")));
    EXPECT_TRUE(button("DiscardButton")->isEnabled());
    desktop.answers = {forms::kIdYes};
    click(button("WriteButton"));
    ASSERT_EQ(desktop.shown.size(), 1u);
    EXPECT_EQ(desktop.shown[0].caption, "Information");
    EXPECT_EQ(desktop.shown[0].text, "About to make changes to drive 2 (78 MB).\nAre you sure?");
    EXPECT_EQ(desktop.shown[0].icon, forms::Icon::question);
    // A successful save makes the typed values the new baseline, so the flag, the button and the
    // red mark all clear while the text stays.
    EXPECT_FALSE(form->ChangedFlag());
    EXPECT_FALSE(button("WriteButton")->isEnabled());
    EXPECT_FALSE(red(edit("Size1")));
    EXPECT_EQ(edit("Size1")->text(), "32000");

    const std::vector<std::uint8_t> after = whole(image(1));
    ASSERT_EQ(after.size(), before.size());
    std::vector<std::size_t> changed;
    // Collects every differing offset rather than looking only at the expected one.
    for (std::size_t i = 0; i < after.size(); ++i)
        if (after[i] != before[i]) changed.push_back(i);
    // The entries start at byte 446 of the sector, and the size lies 12 bytes into an entry. It is
    // stored low byte first, so going from 0x7D43 to 0x7D00 alters just the byte at this offset.
    const std::size_t size = std::size_t{kEbr2} * 512 + 446 + 12;
    // 32067 is 0x7D43, 32000 0x7D00.
    EXPECT_EQ(changed, std::vector<std::size_t>{size});
    EXPECT_EQ(after[size], 0x00);
    // The expected dump is the old one with a single entry replaced, which also proves that the
    // other partitions read as before. The pattern accepts any padding, but the replacement has to
    // match sfdisk's column widths.
    EXPECT_EQ(sfdiskDump(image(1)),
              std::regex_replace(dumpBefore, std::regex("start= *80388, size= *32067"), "start=       80388, size=       32000"));

    // Each click climbs one table, from level 2 through 1 to the top, where the button turns
    // itself off.
    click(button("ParentButton"));
    EXPECT_EQ(form->Chain().Level(), 1);
    EXPECT_TRUE(form->Chain().InChain());
    click(button("ParentButton"));
    EXPECT_EQ(title(), "Partition Table at sector 0 (cyl 0, head 0, sector 1) :");
    EXPECT_FALSE(form->Chain().InChain());
    EXPECT_FALSE(button("ParentButton")->isEnabled());
}

TEST_F(MainFormTest, DiscardRestoresTheTable) {
    open();
    type(edit("Type1"), "0b");
    EXPECT_EQ(edit("Type1")->text(), "0B");  // typed upper case
    // Answers are used in order: the first click gets No and must leave the edit alone, the second
    // gets Yes and reloads the table.
    desktop.answers = {forms::kIdNo, forms::kIdYes};
    click(button("DiscardButton"));
    EXPECT_EQ(edit("Type1")->text(), "0B");
    click(button("DiscardButton"));
    EXPECT_EQ(desktop.shown.back().text,
              "Discard changes to drive 1 (94 MB) and reload original values.\nAre you sure?");
    EXPECT_EQ(edit("Type1")->text(), "04");
    EXPECT_FALSE(form->ChangedFlag());
    EXPECT_FALSE(button("WriteButton")->isEnabled());
}

// No drops the edits; a Yes whose save fails keeps them and the drive.
TEST_F(MainFormTest, AskToSaveOnADriveChange) {
    const std::vector<std::uint8_t> mbr = read_bytes(image(0), 0, 512);
    open();
    type(edit("Type1"), "0B");
    desktop.answers = {forms::kIdNo};
    secondDrive();
    EXPECT_EQ(desktop.texts(), std::vector<std::string>{"You have not saved your changes.\nSave them now?"});
    EXPECT_EQ(edit("Type1")->text(), "04");
    // Both drives show type 04 in their first entry, so only the way back proves that the edit to
    // drive 1 is gone. No answer is queued, so a question here would fail the test.
    form->DriveList->setFocus();
    QTest::keyClick(form->DriveList, Qt::Key_Up);
    EXPECT_EQ(edit("Type1")->text(), "04");

    // Sector numbers end at 63, so 64 makes the save fail its range check after the user has said
    // Yes.
    type(edit("BS1"), "64");
    desktop.answers = {forms::kIdYes};
    // The key is sent directly because secondDrive() asserts that the drive changed, and here the
    // form must put the list back on the first drive.
    form->DriveList->setFocus();
    QTest::keyClick(form->DriveList, Qt::Key_Down);
    EXPECT_EQ(desktop.shown.back().text, "The starting sector value for table entry 1 must be less than 64.");
    EXPECT_EQ(form->DriveList->currentIndex(), 0);
    EXPECT_EQ(form->DriveGeometry->text(), "12 cyl, 255 heads, 63 sectors per track");
    EXPECT_EQ(edit("BS1")->text(), "64");
    EXPECT_TRUE(form->ChangedFlag());
    EXPECT_EQ(read_bytes(image(0), 0, 512), mbr);

    // The same on the way into the chain and on closing.
    desktop.answers = {forms::kIdYes};
    // The bad value is still in the field, so each further attempt to leave asks again, fails to
    // save and stays where it was.
    click(button("EpbrButton"));
    EXPECT_EQ(form->Chain().Level(), 0);
    desktop.answers = {forms::kIdYes};
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    // No gives up the edit, which is the one way out while the value cannot be saved.
    desktop.answers = {forms::kIdNo};
    EXPECT_TRUE(form->close());
    EXPECT_EQ(read_bytes(image(0), 0, 512), mbr);
}

TEST_F(MainFormTest, SaveBeforeMovingIntoTheChain) {
    open();
    type(edit("Boot1"), "00");
    desktop.answers = {forms::kIdYes};
    click(button("EpbrButton"));
    EXPECT_EQ(form->Chain().Level(), 1);
    // Byte 446 is the boot flag of the first entry, so the edit reached the disk before the form
    // moved to the next table.
    EXPECT_EQ(read_bytes(image(0), 446, 1), std::vector<std::uint8_t>{0x00});
}

TEST_F(MainFormTest, RangeCheckWritesNothing) {
    const std::vector<std::uint8_t> mbr = read_bytes(image(0), 0, 512);
    open();
    type(edit("EH2"), "255");
    // A cylinder field has ten bits, so 1023 is the highest value it holds. The limit is not the
    // drive's own size, which is only 12 cylinders.
    type(edit("BC4"), "1024");
    desktop.answers = {forms::kIdYes};
    click(button("WriteButton"));
    // Entry 2 is wrong as well, yet entry 4 is named first: the starting cylinder is checked
    // before the ending head, whatever the row. The queued Yes is used up too, so the question
    // comes before the check.
    EXPECT_EQ(desktop.shown.back().text, "The starting cylinder value for table entry 4 must be less than 1024.");
    type(edit("BC4"), "0");
    desktop.answers = {forms::kIdYes};
    click(button("WriteButton"));
    EXPECT_EQ(desktop.shown.back().text, "The ending head value for table entry 2 must be less than 255.");
    // Text that is not a number can be typed and is refused only on saving. The head goes back to
    // 254, the highest allowed, so that the size is the one error left.
    type(edit("Size2"), "lots");
    type(edit("EH2"), "254");
    desktop.answers = {forms::kIdYes};
    click(button("WriteButton"));
    EXPECT_EQ(desktop.shown.back().text, "The size value for table entry 2 must be a number.");
    EXPECT_TRUE(form->ChangedFlag());
    EXPECT_EQ(read_bytes(image(0), 0, 512), mbr);
}

TEST_F(MainFormTest, FailedWriteKeepsTheEdits) {
    // Makes writes to sector 0 of the second disk fail. It comes before open() because appendIni
    // resets the simulated Win32 layer.
    appendIni("[faults]\ndisk1.write.0 = 29\n");
    const std::vector<std::uint8_t> mbr = read_bytes(image(1), 0, 512);
    open();
    secondDrive();
    type(edit("Type2"), "83");
    desktop.answers = {forms::kIdYes};
    click(button("WriteButton"));
    EXPECT_EQ(desktop.shown.back().text, "Unable to write changes.");
    // The edit stays pending and the button stays enabled, so the user can try again without
    // retyping.
    EXPECT_TRUE(form->ChangedFlag());
    EXPECT_TRUE(button("WriteButton")->isEnabled());
    EXPECT_EQ(edit("Type2")->text(), "83");
    EXPECT_EQ(read_bytes(image(1), 0, 512), mbr);
    // Discard shows the sector as the disk still has it.
    desktop.answers = {forms::kIdYes};
    click(button("DiscardButton"));
    EXPECT_EQ(edit("Type2")->text(), "82");
}

// A table sector that cannot be read shows zeros that cannot be saved over it.
TEST_F(MainFormTest, UnreadableTableSector) {
    // Only the first chained table is unreadable; the top table still loads and offers the way
    // into it.
    appendIni("[faults]\ndisk1.read." + std::to_string(kEbr1) + " = 23\n");
    const std::vector<std::uint8_t> ebr = read_bytes(image(1), std::uint64_t{kEbr1} * 512, 512);
    open();
    secondDrive();
    click(button("EpbrButton"));
    EXPECT_EQ(desktop.texts(), std::vector<std::string>{"Error reading the MBR at the specified sector."});
    EXPECT_EQ(edit("Type1")->text(), "00");
    EXPECT_EQ(edit("Size1")->text(), "0");
    EXPECT_TRUE(edit("Type1")->isReadOnly());
    // The keys reach a read-only field and change nothing, so no edit is recorded and the zeros
    // can never become something to save.
    type(edit("Type1"), "06");
    EXPECT_EQ(edit("Type1")->text(), "00");
    EXPECT_FALSE(form->ChangedFlag());
    EXPECT_FALSE(button("WriteButton")->isEnabled());
    EXPECT_FALSE(button("EpbrButton")->isEnabled());
    // Going up loads a readable table, which makes the fields editable again.
    click(button("ParentButton"));
    EXPECT_FALSE(edit("Type1")->isReadOnly());
    EXPECT_EQ(read_bytes(image(1), std::uint64_t{kEbr1} * 512, 512), ebr);
}

// A chain that links back to a table already walked ends the walk there.
TEST_F(MainFormTest, LoopingChainStops) {
    std::vector<std::uint8_t> link(16, 0);
    link[4] = 0x05;
    // Links count from the start of the extended partition, not from the table that holds them:
    // 64260 + 16065 = 80325. Placed in the second entry of the third table, this one points back
    // to the second.
    kxdPut32(link.data() + 8, kEbr2 - kEbr1);
    kxdPut32(link.data() + 12, 16065);
    testsupport::write_bytes(image(1), std::uint64_t{kEbr3} * 512 + 446 + 16, link);
    open();
    secondDrive();
    for (int level = 1; level <= 3; ++level) click(button("EpbrButton"));
    EXPECT_EQ(title(), "Partition Table at sector 128520 (cyl 8, head 0, sector 1) :");
    EXPECT_EQ(edit("Type2")->text(), "05");
    // The entry is shown as it stands on the disk, type 05 included; only the step into it is
    // refused.
    EXPECT_FALSE(button("EpbrButton")->isEnabled());
    EXPECT_EQ(form->Chain().Level(), 3);
}

TEST_F(MainFormTest, RowSelection) {
    open();
    QTest::mouseClick(edit("BC1"), Qt::LeftButton);
    EXPECT_EQ(form->SelectedRow(), 0);
    EXPECT_EQ(form->Description->text(), "FAT16, Bootable, 15 MB");
    EXPECT_TRUE(form->RowLabel[0]->font().bold());
    EXPECT_FALSE(form->RowLabel[1]->font().bold());
    EXPECT_TRUE(button("btnSetType")->isEnabled());
    EXPECT_TRUE(button("BootRecordButton")->isEnabled());
    QTest::mouseClick(edit("EH3"), Qt::LeftButton);
    // 112455 sectors are 54.9 MB, again rounded down. An extended partition has no boot record of
    // its own to open, so that button goes off.
    EXPECT_EQ(form->Description->text(), "Extended, 54 MB");
    EXPECT_TRUE(form->RowLabel[2]->font().bold());
    EXPECT_FALSE(form->RowLabel[0]->font().bold());
    EXPECT_FALSE(button("BootRecordButton")->isEnabled());
    // Unsaved edits show; the boot-record button follows the sector's type.
    type(edit("Type3"), "06");
    // 4096 sectors of 512 bytes are exactly 2 MB.
    type(edit("Size3"), "4096");
    QTest::mouseClick(edit("BC3"), Qt::LeftButton);
    EXPECT_EQ(form->Description->text(), "FAT16B, 2 MB");
    EXPECT_FALSE(button("BootRecordButton")->isEnabled());
}

TEST_F(MainFormTest, TypePickerFillsTheTypeField) {
    open();
    // The step is queued before the double click because RunModal runs it while the picker is
    // open, inside that click.
    desktop.steps.push_back([](QDialog& picker) {
        auto* list = picker.findChild<QListWidget*>("ListBox1");
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(picker.windowTitle(), "Partition Types");
        EXPECT_EQ(list->currentItem()->text(), "01  FAT12");
        list->setCurrentRow(7);
        EXPECT_EQ(list->currentItem()->text(), "0B  FAT32");
        QTest::mouseClick(picker.findChild<QPushButton*>("Button1"), Qt::LeftButton);
    });
    QTest::mouseDClick(edit("Type2"), Qt::LeftButton);
    EXPECT_EQ(desktop.modal, std::vector<std::string>{"TPartitionType"});
    EXPECT_EQ(edit("Type2")->text(), "0B");
    EXPECT_TRUE(red(edit("Type2")));
    EXPECT_TRUE(form->ChangedFlag());

    // Set Type opens it for the selected row; OK without a selection asks for one.
    desktop.steps.push_back([](QDialog& picker) {
        auto* list = picker.findChild<QListWidget*>("ListBox1");
        EXPECT_EQ(list->currentItem()->text(), "0B  FAT32");
        // Clearing the selection leaves the current item in place, so OK has to go by what is
        // selected and not by the current row.
        list->clearSelection();
        QTest::mouseClick(picker.findChild<QPushButton*>("Button1"), Qt::LeftButton);
        // RunModal sets the result to 0 before the step, so 0 here means that OK neither accepted
        // nor closed the picker.
        EXPECT_EQ(picker.result(), 0);
        EXPECT_TRUE(picker.isVisible());
        QTest::mouseClick(picker.findChild<QPushButton*>("Button2"), Qt::LeftButton);
    });
    click(button("btnSetType"));
    EXPECT_EQ(desktop.texts(), std::vector<std::string>{"Please select a partition type."});
    EXPECT_EQ(edit("Type2")->text(), "0B");
    // The double click had also selected the second row, which is how Set Type knew the row
    // without another click.
    EXPECT_EQ(form->SelectedRow(), 1);
}

// Works without the fixture, so it installs the desktop and resets the Win32 layer itself. Each
// form lives in its own block and is gone before the next machine takes over.
TEST(MainFormStart, FailuresEndTheProgram) {
    testsupport::TempDir dir;
    ScriptedDesktop desktop;
    forms::SetUi(&desktop);
    std::filesystem::create_directories(dir.path() / "disks");
    // A machine file with just a line end describes no disks, which gives the first of the two
    // errors.
    testsupport::write_file(dir.path() / "machine.ini", {'\n'});
    testsupport::use_machine(dir.path());
    win32::ResetForTests();
    {
        forms::TMainForm noDisk;
        EXPECT_FALSE(noDisk.Started());
    }
    std::filesystem::path m = testsupport::make_machine(dir.path() / "w98", "fat");
    std::vector<std::uint8_t> ini = testsupport::read_file(m / "machine.ini");
    std::string text(ini.begin(), ini.end());
    text = std::regex_replace(text, std::regex("platform = nt"), "platform = win98");
    testsupport::write_file(m / "machine.ini", {text.begin(), text.end()});
    testsupport::use_machine(m);
    win32::ResetForTests();
    {
        forms::TMainForm noDriver;
        EXPECT_FALSE(noDriver.Started());
    }
    // The desktop is a local object, so the pointer to it is cleared before it goes out of scope.
    forms::SetUi(nullptr);
    win32::ResetForTests();
    EXPECT_EQ(desktop.texts(), (std::vector<std::string>{
                                   "Error #5 starting the Tolvane Engine.",
                                   "Error #10002 starting the Tolvane Engine.\nUnable to load the KXVXD.VXD file."}));
}

// A table typed onto the blank disk of the "empty" machine is one the next
// start reads: sfdisk finds the partition.
TEST_F(FormTest, ATableSavedOntoABlankDiskIsRead) {
    makeMachine("empty");
    // Makes sure the disk starts without the boot signature; otherwise finding it after the save
    // would prove nothing.
    ASSERT_NE(read_bytes(image(0), 510, 2), (std::vector<std::uint8_t>{0x55, 0xAA}));
    open();
    ASSERT_TRUE(form->Started());
    // Both ways of giving the position agree: cylinder 0, head 1, sector 1 is sector 63, and 63 +
    // 128457 = 128520 is the end of cylinder 7, eight cylinders of 16065 sectors.
    const std::vector<std::pair<const char*, const char*>> fields = {
        {"Boot1", "80"}, {"Type1", "06"}, {"BC1", "0"},  {"BH1", "1"},  {"BS1", "1"},
        {"EC1", "7"},    {"EH1", "254"},  {"ES1", "63"}, {"SB1", "63"}, {"Size1", "128457"}};
    for (auto [name, text] : fields) type(edit(name), text);
    desktop.answers = {forms::kIdYes};
    click(button("WriteButton"));
    EXPECT_FALSE(form->ChangedFlag());
    // No field holds the signature, so the save itself has to add it.
    EXPECT_EQ(read_bytes(image(0), 510, 2), (std::vector<std::uint8_t>{0x55, 0xAA}));
    EXPECT_NE(sfdiskDump(image(0)).find("start=          63, size=      128457, type=6, bootable"), std::string::npos)
        << sfdiskDump(image(0));
}

}  // namespace
}  // namespace twforms
