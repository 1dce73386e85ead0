// The label of an HPFS volume as the window shows it and as its
// confirmations ask for it: OS/2 pads the field with blanks, and a label
// written by the program goes to it in the OEM code page.
#include "dialogs_fixture.h"
#include "uiforms/dlglabels.h"

namespace {

using formstest::DialogTest;
using formstest::Named;

class HpfsLabels : public DialogTest {
protected:
    // The hpfs machine has no NTFS volume: its type 7 is the HPFS one.
    VPartition* Hpfs() {
        return Find(0, [](VPartition* p) { return !p->IsFree() && p->Type() == 0x07; });
    }
    // The delete of the HPFS volume confirmed with `typed`: whether it was queued.
    bool DeleteConfirmedWith(const QString& typed) {
        Select(Hpfs());
        CI_DELETE cmd;
        TdlgDelete d(window.get(), cmd);
        d.edtEnterCurLabel->setText(typed);
        driver.boxes.clear();
        d.btnOKClick();
        return d.result() == mrOK;
    }
};

TEST_F(HpfsLabels, ConfirmationsTakeTheLabelShownAfterAStartAndAfterAChange) {
    Make("hpfs");
    Open();
    ASSERT_NE(Hpfs(), nullptr);
    EXPECT_EQ(PartitionLabel(Hpfs()), "OS2DATA");
    EXPECT_FALSE(DeleteConfirmedWith("OS2DATA ")) << "a blank more is another label";
    EXPECT_TRUE(DeleteConfirmedWith("os2data")) << LastBox();

    // A label with a letter outside ASCII, applied at once, reads back the
    // same at the next start.
    const QString label = QString::fromLatin1("D\xC4TEN");
    driver.onModal = [&label](QDialog& q) {
        auto* d = dynamic_cast<TdlgLabel*>(&q);
        EXPECT_NE(d, nullptr);
        if (!d) return int{mrCancel};
        EXPECT_EQ(d->edtNewLabel->text(), "OS2DATA");
        d->edtNewLabel->setText(label);
        d->btnOK->click();
        return d->result();
    };
    Select(Hpfs());
    window->Action("mnuLabel")->trigger();
    ASSERT_EQ(gVEngine->Builder()->GetOperationCount(), 1u) << LastBox();
    driver.boxes.clear();
    driver.answers = {MsgAnswer::yes};
    window->Action("mnuApplyChanges")->trigger();
    ASSERT_EQ(gVEngine->Builder()->GetOperationCount(), 0u) << LastBox();
    const u32 at = Hpfs()->Start();
    window.reset();
    // 0x8E: the A with umlaut of the OEM code page.
    const auto boot = Sector(0, at);
    EXPECT_EQ(std::string(boot.begin() + 43, boot.begin() + 48), "D\x8ETEN");

    win32::ResetForTests();
    Open();
    ASSERT_NE(Hpfs(), nullptr);
    EXPECT_EQ(QString::fromLatin1(PartitionLabel(Hpfs())), label);
    EXPECT_TRUE(DeleteConfirmedWith(label)) << LastBox();
}

}  // namespace
