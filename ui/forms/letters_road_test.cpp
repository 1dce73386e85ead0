// Drive letters a user chooses in the window, applied at once, and what the
// program shows at its next start: the system keeps the letters its disk
// registry holds, so every drive keeps the letter it was given.
#include <QRadioButton>

#include "dialogs_fixture.h"
#include "uiwidgets/comboint.h"
#include "win32/win32.h"

namespace {

using formstest::DialogTest;
using formstest::Named;

constexpr u32 CYL = 16065;

// An ASSERT here returns from this function alone: the failure is recorded, but the calling
// handler goes on and still clicks its button.
void Choose(QDialog& d, const char* combo, const QString& text) {
    auto* c = Named<TComboBoxInt>(d, combo);
    if (!c) return;
    const int at = c->findText(text);
    ASSERT_GE(at, 0) << text.toStdString();
    c->setCurrentIndex(at);
    // Qt sends activated only for a choice made by the user, not for setCurrentIndex, so the
    // signal is sent by hand for whatever listens to it.
    emit c->activated(at);
}

class LettersRoad : public DialogTest {
protected:
    // Reads the letters the engine holds now, keyed by label. Free areas and volumes without a
    // label are left out, and of two volumes with the same label only the later one would remain,
    // so the labels on the test disks must differ.
    std::map<std::string, char> Letters() {
        std::map<std::string, char> out;
        for (u32 disk = 0; disk < gVEngine->GetDriveCount(); ++disk)
            for (VPartition* p = gVEngine->GetDrive(disk)->First(); p; p = p->Next())
                if (!p->IsFree() && !PartitionLabel(p).empty()) out[PartitionLabel(p)] = p->FS()->GetDriveLetter();
        return out;
    }
    // The program ended and started again, as a new process.
    void Restart() {
        // The window goes first, while the library whose drives it shows is still open; Open then
        // builds both anew from the same images.
        window.reset();
        CloseLibrary();
        win32::ResetForTests();
        Open();
    }
};

TEST_F(LettersRoad, ChosenLettersAreTheOnesOfTheNextStart) {
    Make("mixed");
    Open();
    const std::map<std::string, char> before = Letters();
    ASSERT_EQ(before.at("ARCHIVE"), 'F');
    // One handler serves every dialog of this test and tells them apart by object name; a dialog
    // it does not know fails the test. The click sets the result that is handed back.
    driver.onModal = [](QDialog& d) {
        if (d.objectName() == "TdlgChgDriveLetter") {
            Choose(d, "cbxDriveLetters", "Q:");
            Named<QPushButton>(d, "btnOk")->click();
        } else if (d.objectName() == "TdlgDelete") {
            // The label as the window shows it, typed in another case.
            Named<QLineEdit>(d, "edtEnterCurLabel")->setText("newpart");
            Named<QPushButton>(d, "btnOK")->click();
        } else if (d.objectName() == "TdlgCreatePart") {
            Named<QRadioButton>(d, "rdoPrimary")->click();
            Named<QLineEdit>(d, "edtNewLabel")->setText("NEWPART");
            Choose(d, "cbxDriveLetters", "R:");
            Named<QPushButton>(d, "btnOK")->click();
        } else {
            ADD_FAILURE() << "unexpected dialog " << d.objectName().toStdString();
        }
        return d.result();
    };
    Select(ByLabel(1, "ARCHIVE"));
    window->Action("mnuChgDrvLetter")->trigger();
    Select(FreeAt(1, 3 * CYL));
    window->Action("mnuCreate")->trigger();
    ASSERT_EQ(window->barStatus1->text(), "2 operations pending");
    // Emptied so that LastBox, if the check below fails, can only name a message from the
    // applying.
    driver.boxes.clear();
    driver.answers = {MsgAnswer::yes};
    window->Action("mnuApplyChanges")->trigger();
    ASSERT_EQ(window->barStatus1->text(), "0 operations pending") << LastBox();
    ASSERT_FALSE(RestartRecorded());

    // The expected letters start as a copy of those before, so comparing whole maps also catches a
    // drive that lost or changed its letter, or a label too many.
    std::map<std::string, char> want = before;
    want["ARCHIVE"] = 'Q';
    want["NEWPART"] = 'R';
    EXPECT_EQ(Letters(), want);
    Restart();
    EXPECT_EQ(Letters(), want);
    // ntsim show names the letters the window shows.
    const std::string shown = testsupport::run({NTSIM_BIN, "show", dir_.string()}).out;
    for (const auto& [label, letter] : want) {
        if (letter == '*') continue;
        const int disk = label == "SYSTEM" || label == "TOOLS" ? 0 : 1;
        VPartition* p = ByLabel(disk, label);
        ASSERT_NE(p, nullptr) << label;
        // The line break and the blanks around the number keep it from matching part of a longer
        // one: a start of 63 is sought as "\n  63 ", which 1630 does not contain. The search
        // begins at the disk's own heading, because both disks may have a partition at the same
        // sector.
        const std::string start = "\n  " + std::to_string(p->Start()) + " ";
        std::size_t at = shown.find(start, shown.find("Disk " + std::to_string(disk) + ":"));
        ASSERT_NE(at, std::string::npos) << start << "\n" << shown;
        const std::string row = shown.substr(at + 1, shown.find('\n', at + 1) - at - 1);
        // Without two characters, size() - 2 would wrap round and substr would throw.
        ASSERT_GE(row.size(), 2u);
        // A row ends with its letter, so ARCHIVE's must end in "Q:".
        EXPECT_EQ(row.substr(row.size() - 2), std::string(1, letter) + ":") << row;
    }
    // A start that changes nothing keeps them too.
    Restart();
    EXPECT_EQ(Letters(), want);
}

// A FAT label is padded with spaces on the disk; the window shows it, and a
// deletion asks for it, without them, right after a format wrote it.
TEST_F(LettersRoad, ALabelAFormatWroteAtOnceIsAskedForAsShown) {
    Make("mixed");
    Open();
    struct Case {
        const char *was, *now, *typed;
    };
    // The typed label differs from the new one only in case, as "tiny" from TINY, so the deletion
    // must accept it regardless of case.
    for (const Case& c : {Case{"SMALL", "TINY", "tiny"}, Case{"ARCHIVE", "OLD", "Old"}}) {
        SCOPED_TRACE(c.was);
        // The case is captured by value, since the handler stays in the driver after the loop's
        // list is gone.
        driver.onModal = [this, c](QDialog& d) {
            if (d.objectName() == "TdlgFormatConf") {
                Named<QLineEdit>(d, "edtEnterCurLabel")->setText(c.was);
                Named<QPushButton>(d, "btnContinue")->click();
            } else if (d.objectName() == "TdlgFormat") {
                Named<QLineEdit>(d, "edtNewLabel")->setText(c.now);
                Named<QPushButton>(d, "btnOK")->click();
            } else if (d.objectName() == "TdlgDelete") {
                EXPECT_EQ(Named<QLabel>(d, "lblCurVolLabelVal")->text(), c.now);
                Named<QLineEdit>(d, "edtEnterCurLabel")->setText(c.typed);
                Named<QPushButton>(d, "btnOK")->click();
                EXPECT_EQ(d.result(), mrOK) << LastBox();
            } else {
                ADD_FAILURE() << "unexpected dialog " << d.objectName().toStdString();
            }
            return d.result();
        };
        Select(ByLabel(1, c.was));
        window->Action("mnuFormat")->trigger();
        driver.answers = {MsgAnswer::yes};
        window->Action("mnuApplyChanges")->trigger();
        ASSERT_EQ(window->barStatus1->text(), "0 operations pending") << LastBox();
        // Found by its new label, which shows that the engine already knows what the format wrote.
        VPartition* p = ByLabel(1, c.now);
        ASSERT_NE(p, nullptr);
        Select(p);
        window->Action("mnuDelete")->trigger();
        EXPECT_EQ(window->barStatus1->text(), "1 operation pending") << LastBox();
        driver.answers = {MsgAnswer::yes};
        // The deletion was only queued. Discarding it leaves the volume in place and nothing
        // pending, so the next case starts with a count of zero.
        window->Action("mnuDiscardChanges")->trigger();
        ASSERT_EQ(window->barStatus1->text(), "0 operations pending") << LastBox();
    }
}

}  // namespace
