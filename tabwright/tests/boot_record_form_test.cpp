/*
 * Works the boot-record editors with mouse and keys on disk images, then checks what the forms
 * showed and which bytes changed. A test that edits first queues a function in desktop.steps to
 * work the open form and replies in desktop.answers, because the click on BootRecordButton returns
 * only after the form has closed. The FAT tests use the first disk of the mixed machine; the NTFS
 * tests put a fresh volume on the second. Tools such as mtools, fsck.fat and blkid read the
 * volumes independently of the editor.
 */
#include "boot_record_form.h"
#include "forms_fixture.h"

#include <QComboBox>

#include <map>
#include <regex>
#include <sstream>

namespace twforms {
namespace {

using testsupport::read_bytes;
using testsupport::run;

// Every file of a FAT volume with its content, read by mtools.
std::map<std::string, std::string> fatFiles(const std::filesystem::path& img, std::uint64_t sector) {
    // mtools takes a byte offset after @@, so sector 63 becomes 63 * 512 = 32256.
    const std::string at = img.string() + "@@" + std::to_string(sector * 512);
    testsupport::RunResult list = run({"mdir", "-/", "-b", "-i", at, "::/"});
    EXPECT_EQ(list.status, 0) << list.out;
    std::map<std::string, std::string> files;
    std::istringstream lines(list.out);
    for (std::string name; std::getline(lines, name);) {
        // Directories end in a slash in this listing and have no content to compare.
        if (name.empty() || name.back() == '/') continue;
        testsupport::RunResult content = run({"mtype", "-i", at, name});
        EXPECT_EQ(content.status, 0) << name;
        files[name] = content.out;
    }
    return files;
}

// Gives an empty string when the check exits with 0 and the tool's output otherwise, so that
// comparing with "" prints the complaint. The size must be passed in, because the image goes on
// past the volume.
std::string fsckFat(const std::filesystem::path& img, std::uint64_t sector, std::uint64_t sectors) {
    // fsck.fat has no offset: the volume is checked from a copy.
    const std::filesystem::path copy = img.parent_path() / "volume.img";
    testsupport::write_file(copy, read_bytes(img, sector * 512, static_cast<std::size_t>(sectors * 512)));
    testsupport::RunResult r = run({testsupport::sbin("fsck.fat"), "-n", copy.string()});
    std::filesystem::remove(copy);
    return r.status == 0 ? "" : r.out;
}

class BootRecordTest : public FormTest {
protected:
    void SetUp() override {
        FormTest::SetUp();
        makeMachine("mixed");
    }
    // Clicking an edit gives it the focus, and the form's event filter then selects its row; which
    // edit of the row is clicked does not matter.
    void selectRow(const char* anyEdit) { QTest::mouseClick(edit(anyEdit), Qt::LeftButton); }
    static forms::FieldEdit* field(QDialog& d, const char* name) { return child(&d, name); }
    static QPushButton* dialogButton(QDialog& d, const char* name) { return child<QPushButton>(&d, name); }
};

// C: of the mixed machine: its serial number changed in the boot sector,
// and nothing else of the volume, not even the lower-case OEM name.
TEST_F(BootRecordTest, FatSerialWrittenBack) {
    const auto files = fatFiles(image(0), 63);
    // Without this, two empty listings would compare equal at the end and prove nothing.
    ASSERT_FALSE(files.empty());
    const std::vector<std::uint8_t> before = read_bytes(image(0), 63 * 512, 512);
    open();
    selectRow("BC1");
    desktop.steps.push_back([&](QDialog& d) {
        EXPECT_EQ(d.objectName(), "TFatBootRecord");
        EXPECT_EQ(d.windowTitle(), "FAT Boot Record at sector 63");
        EXPECT_EQ(field(d, "edName")->text(), "mkfs.fat");
        EXPECT_EQ(field(d, "edVolumeName")->text(), "SYSTEM     ");
        EXPECT_EQ(field(d, "edTotalSects")->text(), "32067");
        EXPECT_EQ(field(d, "edHiddenSects")->text(), "63");
        EXPECT_EQ(field(d, "edSignature")->text(), "AA55");
        EXPECT_FALSE(dialogButton(d, "btnWrite")->isEnabled());
        EXPECT_EQ(dialogButton(d, "btnWrite")->text(), "&Save Changes");
        // Typed in lower case to show that the field turns hex digits into capitals.
        type(field(d, "edSerialNumber"), "1234abcd");
        EXPECT_EQ(field(d, "edSerialNumber")->text(), "1234ABCD");
        EXPECT_EQ(field(d, "edSerialNumber")->palette().color(QPalette::Text), Qt::red);
        EXPECT_EQ(field(d, "edName")->palette().color(QPalette::Text), Qt::black);
        QTest::mouseClick(dialogButton(d, "btnWrite"), Qt::LeftButton);
        // After a successful save the button is disabled and the red is gone, so the close below
        // asks nothing: the only box of the whole run is the drive confirmation.
        EXPECT_FALSE(dialogButton(d, "btnWrite")->isEnabled());
        EXPECT_EQ(field(d, "edSerialNumber")->palette().color(QPalette::Text), Qt::black);
        QTest::mouseClick(dialogButton(d, "btnClose"), Qt::LeftButton);
        EXPECT_EQ(d.result(), forms::kResultCancel);
    });
    desktop.answers = {forms::kIdYes};
    click(button("BootRecordButton"));
    EXPECT_EQ(desktop.texts(), std::vector<std::string>{"About to make changes to drive 1 (94 MB).\nAre you sure?"});
    const std::vector<std::uint8_t> after = read_bytes(image(0), 63 * 512, 512);
    std::vector<std::uint8_t> want = before;
    // The serial number 1234ABCD is stored low byte first, as CD AB 34 12, at offset 39 of the
    // boot sector. The rest of the expected sector is the copy taken before.
    const std::uint8_t serial[4] = {0xCD, 0xAB, 0x34, 0x12};
    std::memcpy(want.data() + 39, serial, 4);
    EXPECT_EQ(after, want);
    testsupport::RunResult info = run({"minfo", "-i", image(0).string() + "@@" + std::to_string(63 * 512), "::"});
    EXPECT_NE(info.out.find("serial number: 1234ABCD"), std::string::npos) << info.out;
    EXPECT_EQ(fsckFat(image(0), 63, 32067), "");
    EXPECT_EQ(fatFiles(image(0), 63), files);
}

TEST_F(BootRecordTest, Fat32FieldsOfALogicalDrive) {
    open();
    // Moves to the next table of the extended chain, so that row 1 is now a logical drive and its
    // start counts from that table's sector.
    click(button("EpbrButton"));
    selectRow("Size1");
    desktop.steps.push_back([](QDialog& d) {
        EXPECT_EQ(d.objectName(), "TFat32BootRecord");
        EXPECT_EQ(d.windowTitle(), "FAT32 Boot Record at sector 64323");
        EXPECT_EQ(field(d, "edRootClust")->text(), "2");
        EXPECT_EQ(field(d, "edFileSysId")->text(), "FAT32   ");
        EXPECT_EQ(field(d, "edVolumeName")->text(), "BIGDATA    ");
        EXPECT_TRUE(field(d, "edBigReserved")->isReadOnly());
        // The form counts this edit as a change, as the question on closing shows, though the
        // field does not turn red.
        type(field(d, "edVolumeName"), "X");
        EXPECT_NE(field(d, "edVolumeName")->palette().color(QPalette::Text), Qt::red);
        // Closing asks; No leaves the sector alone.
        QTest::mouseClick(dialogButton(d, "btnClose"), Qt::LeftButton);
        EXPECT_FALSE(d.isVisible());
    });
    const std::vector<std::uint8_t> before = read_bytes(image(0), 64323ull * 512, 512);
    // The single answer is No to the question on closing: the form closes without a write.
    desktop.answers = {forms::kIdNo};
    click(button("BootRecordButton"));
    EXPECT_EQ(desktop.texts(), std::vector<std::string>{"You have not saved your changes.\nSave them now?"});
    EXPECT_EQ(read_bytes(image(0), 64323ull * 512, 512), before);
}

// A field that is no number and a failed write both leave the sector and
// the edits: the save reports it, and closing asks again until No.
TEST_F(BootRecordTest, FailedSavesKeepTheEdits) {
    struct Case {
        const char* faults;
        const char* edit;
        const char* typed;
        const char* report;
    };
    // The first case has no fault, but a letter l in place of the digit 1, so the save stops at
    // the check of the fields. In the second the texts pass and the write to sector 63 fails.
    const Case cases[] = {
        {"", "edBPS", "5l2", "3. Bytes per Sector must be a decimal number."},
        {"[faults]\ndisk0.write.63 = 29\n", "edVolumeName", "LOST", "Unable to write changes."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.report);
        // Done before open(), so that the fault is in place when the form starts to use the drive.
        appendIni(k.faults);
        const std::vector<std::uint8_t> before = read_bytes(image(0), 63 * 512, 512);
        open();
        selectRow("BC1");
        desktop.steps.push_back([&](QDialog& d) {
            type(field(d, "edSerialNumber"), "ABCD0123");
            type(field(d, k.edit), k.typed);
            QTest::mouseClick(dialogButton(d, "btnWrite"), Qt::LeftButton);
            EXPECT_TRUE(dialogButton(d, "btnWrite")->isEnabled());
            EXPECT_EQ(field(d, k.edit)->text(), k.typed);
            EXPECT_TRUE(static_cast<forms::TBootRecordForm&>(d).Changed());
            // Escape closes through the same question as the close button.
            QTest::keyClick(&d, Qt::Key_Escape);
            // The answer to Escape is Yes, the save fails again, and the form must stay open with
            // its edits.
            EXPECT_TRUE(d.isVisible());
            QTest::mouseClick(dialogButton(d, "btnClose"), Qt::LeftButton);
            EXPECT_FALSE(d.isVisible());
        });
        // The same desktop serves both cases, so the boxes of the first are dropped before those
        // of the second are compared.
        desktop.shown.clear();
        // Three answers serve five boxes, since the two reports ask nothing: Yes confirms the
        // write, Yes asks for a save on Escape, and No lets the close button through. The save on
        // closing does not ask for the drive confirmation again.
        desktop.answers = {forms::kIdYes, forms::kIdYes, forms::kIdNo};
        click(button("BootRecordButton"));
        EXPECT_EQ(desktop.texts(), (std::vector<std::string>{
                                       "About to make changes to drive 1 (94 MB).\nAre you sure?", k.report,
                                       "You have not saved your changes.\nSave them now?", k.report,
                                       "You have not saved your changes.\nSave them now?"}));
        EXPECT_EQ(read_bytes(image(0), 63 * 512, 512), before);
        // Destroys the window before the next case opens its own.
        form.reset();
    }
}

TEST_F(BootRecordTest, UnreadableBootSectorClosesAtOnce) {
    // The fault hits the first sector of the partition in row 2. For a FAT type the button is
    // enabled without reading that sector, so the error appears only when the editor opens.
    appendIni("[faults]\ndisk0.read.48195 = 23\n");
    open();
    selectRow("BC2");
    click(button("BootRecordButton"));
    EXPECT_EQ(desktop.texts(), std::vector<std::string>{"Error reading boot sector."});
    // Nothing was run modally: the form gave up before it was shown.
    EXPECT_TRUE(desktop.modal.empty());
}

// The swap partition of disk 1 holds an NTFS volume made by mkntfs, and its
// entry is given type 07 through the editor.
class NtfsBootRecordTest : public BootRecordTest {
protected:
    // With 255 heads and 63 sectors a cylinder has 16065 sectors, so the volume starts at cylinder
    // 2 (2 * 16065 = 32130) and fills exactly one cylinder.
    static constexpr std::uint64_t kStart = 32130, kSectors = 16065;

    void putNtfs() {
        const std::filesystem::path vol = dir.path() / "ntfs.img";
        testsupport::make_image(vol, kSectors * 512);
        // The start and the geometry are passed because mkntfs cannot learn them from a plain
        // file; the start ends up as the hidden sectors that a test below reads as 32130.
        testsupport::RunResult r = run({testsupport::sbin("mkntfs"), "-F", "-f", "-q", "-L", "EDITED", "-p",
                                        std::to_string(kStart), "-H", "255", "-S", "63", vol.string()});
        ASSERT_EQ(r.status, 0) << r.out;
        testsupport::write_bytes(image(1), kStart * 512, testsupport::read_file(vol));
    }
    std::vector<std::uint8_t> bootSector() { return read_bytes(image(1), kStart * 512, 512); }
    // blkid and ntfs-3g's ntfsls read the volume from a copy of its sectors.
    std::string uuid() {
        const std::filesystem::path copy = dir.path() / "check.img";
        testsupport::write_file(copy, read_bytes(image(1), kStart * 512, kSectors * 512));
        // Listing the files shows that ntfs-3g still accepts the volume after the edit, which
        // blkid alone would not prove.
        testsupport::RunResult ls = run({"ntfsls", copy.string()});
        EXPECT_EQ(ls.status, 0) << ls.out;
        testsupport::RunResult id = run({testsupport::sbin("blkid"), "-p", "-o", "value", "-s", "UUID", copy.string()});
        return id.out.substr(0, id.out.find('\n'));
    }
    // Selects the second drive with the Down key and saves type 07 in row 2, using one Yes for the
    // drive confirmation. Saving reads the table again and clears the selection, so the row is
    // selected last; the button is then judged by the saved type and by what the sector holds at
    // that moment.
    void openOnType07() {
        open();
        form->DriveList->setFocus();
        QTest::keyClick(form->DriveList, Qt::Key_Down);
        type(edit("Type2"), "07");
        desktop.answers.push_back(forms::kIdYes);
        click(button("WriteButton"));
        selectRow("BC2");
    }
};

TEST_F(NtfsBootRecordTest, OfferedOnlyWhereTheSectorSaysNtfs) {
    openOnType07();  // still swap inside
    EXPECT_FALSE(button("BootRecordButton")->isEnabled());
    putNtfs();
    // Another edit of the same row is clicked, because BC2 already has the focus and would bring
    // no new FocusIn. Selecting the row again reads the boot sector again and now finds NTFS.
    selectRow("BH2");
    EXPECT_TRUE(button("BootRecordButton")->isEnabled());
    // The one box belongs to saving the table; neither look at the boot sector showed any.
    EXPECT_EQ(desktop.texts(), std::vector<std::string>{"About to make changes to drive 2 (78 MB).\nAre you sure?"});
}

TEST_F(NtfsBootRecordTest, UnchangedFieldsKeepTheirBytes) {
    // The volume must be there before openOnType07, whose final row selection decides whether the
    // button is enabled.
    putNtfs();
    const std::vector<std::uint8_t> before = bootSector();
    openOnType07();
    desktop.steps.push_back([](QDialog& d) {
        EXPECT_EQ(d.objectName(), "TNTFSBootRecord");
        EXPECT_EQ(d.windowTitle(), "NTFS Boot Record at sector 32130");
        EXPECT_EQ(dialogButton(d, "btnWrite")->text(), "&Write");
        EXPECT_EQ(field(d, "edName")->text(), "NTFS    ");
        // One less than the 16065 sectors of the partition: NTFS leaves the last one out of its
        // count and keeps the backup boot sector there.
        EXPECT_EQ(field(d, "edTotalSects64")->text(), "16064");
        EXPECT_EQ(field(d, "edHiddenSects")->text(), "32130");
        const QString serial = field(d, "edSerialNumber")->text();
        EXPECT_EQ(serial.size(), 16);
        // The serial number is shortened and then typed in full again, so the field has been
        // edited but holds its old value. Writing it must reproduce the sector byte for byte.
        type(field(d, "edSerialNumber"), serial.left(8));
        type(field(d, "edSerialNumber"), serial);
        QTest::mouseClick(dialogButton(d, "btnWrite"), Qt::LeftButton);
        QTest::mouseClick(dialogButton(d, "btnClose"), Qt::LeftButton);
    });
    desktop.answers.push_back(forms::kIdYes);
    click(button("BootRecordButton"));
    EXPECT_EQ(bootSector(), before);
}

TEST_F(NtfsBootRecordTest, SerialAndSixtyFourBitCountsWritten) {
    putNtfs();
    const std::vector<std::uint8_t> before = bootSector();
    openOnType07();
    desktop.steps.push_back([](QDialog& d) {
        type(field(d, "edSerialNumber"), "0123456789ABCDEF");
        QTest::mouseClick(dialogButton(d, "btnWrite"), Qt::LeftButton);
        QTest::mouseClick(dialogButton(d, "btnClose"), Qt::LeftButton);
    });
    desktop.answers.push_back(forms::kIdYes);
    click(button("BootRecordButton"));
    std::vector<std::uint8_t> want = before;
    // Eight bytes, low byte first, at offset 72 of the sector; blkid prints the same number with
    // its high byte first.
    const std::uint8_t serial[8] = {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
    std::memcpy(want.data() + 72, serial, 8);
    EXPECT_EQ(bootSector(), want);
    EXPECT_EQ(uuid(), "0123456789ABCDEF");

    // A count of 2^32 sectors and more keeps its upper half.
    desktop.steps.push_back([](QDialog& d) {
        // Both values need more than 32 bits: 5000000000 is 2^32 + 705032704 and 4294967300 is
        // 2^32 + 4. If the upper half were lost, the sector would hold 705032704 and 4.
        type(field(d, "edTotalSects64"), "5000000000");
        type(field(d, "edMFTStart"), "4294967300");
        QTest::mouseClick(dialogButton(d, "btnWrite"), Qt::LeftButton);
        EXPECT_EQ(field(d, "edTotalSects64")->text(), "5000000000");
        EXPECT_EQ(field(d, "edMFTStart")->text(), "4294967300");
        QTest::mouseClick(dialogButton(d, "btnClose"), Qt::LeftButton);
    });
    desktop.answers.push_back(forms::kIdYes);
    click(button("BootRecordButton"));
    const std::vector<std::uint8_t> s = bootSector();
    // The total sector count is at offset 40 and the first cluster of the MFT at 48, each as 64
    // bits.
    EXPECT_EQ(kxdGet64(s.data() + 40), 5000000000ull);
    EXPECT_EQ(kxdGet64(s.data() + 48), 4294967300ull);
}

}  // namespace
}  // namespace twforms
