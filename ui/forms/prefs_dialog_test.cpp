// The preferences dialog driven through its controls: the choices written
// to the preferences sector of the first disk, read back by a program that
// starts again, and left as they were by Cancel.
#include <QCheckBox>

#include "dialog_driver.h"
#include "uiforms/dlgprefs.h"

namespace {

class PrefsDialogTest : public opdialogs::DialogTest {
protected:
    // The record as it stands on track 0 of the first disk, read off the
    // image: options, bad-sector mask and read-only mask.
    struct Record {
        u32 options = 0, badSectors = 0, readOnly = 0;
        bool found = false;
    };
    Record OnDisk() const {
        auto le = [](const std::vector<std::uint8_t>& s, std::size_t at) {
            return u32{s[at]} | u32{s[at + 1]} << 8 | u32{s[at + 2]} << 16 | u32{s[at + 3]} << 24;
        };
        for (u32 n = 1; n < 63; ++n) {
            auto s = Sector(0, n);
            if (le(s, 400) != 0x17C49628u) continue;
            return {le(s, 412), le(s, 416), le(s, 420), true};
        }
        return {};
    }
    // A row's box ticked as a user does: a click inside its square.
    static void Tick(TColChkList* list, int row) {
        const QRect line = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, line.topLeft() + list->CheckBoxRect.center());
    }
    struct Shown {
        bool allow64K, ignoreEAs;
        std::vector<bool> skip, readOnly;
        std::vector<std::string> rows;
    };
    static Shown Read(TdlgPrefs& d) {
        Shown s{d.ckbxAllow64KClusters->isChecked(), d.ckbxIgnoreOS2EAErrs->isChecked(), {}, {}, {}};
        for (int i = 0; i < d.cklbxSkipBS->count(); ++i) {
            s.skip.push_back(d.cklbxSkipBS->IsChecked(i));
            s.readOnly.push_back(d.cklbxReadOnly->IsChecked(i));
            s.rows.push_back(d.cklbxReadOnly->GetStr(i));
        }
        return s;
    }
    // The dialog opened from the menu, what it showed, and the steps given.
    Shown Run(const std::function<void(TdlgPrefs&)>& act) {
        Shown shown{};
        driver.On("TdlgPrefs", {[&](QDialog& dlg) {
            auto& d = dynamic_cast<TdlgPrefs&>(dlg);
            shown = Read(d);
            act(d);
            return true;
        }});
        window->Action("mnuModifyPrefs")->trigger();
        return shown;
    }
};

TEST_F(PrefsDialogTest, ChoicesAreWrittenAndReadBackAfterARestart) {
    Make("mixed");
    Open();
    Shown first = Run([&](TdlgPrefs& d) {
        QTest::mouseClick(d.ckbxAllow64KClusters, Qt::LeftButton, {}, QPoint(4, 9));
        QTest::mouseClick(d.ckbxIgnoreOS2EAErrs, Qt::LeftButton, {}, QPoint(4, 9));
        Tick(d.cklbxReadOnly, 1);
        // The space key ticks the row that has the focus.
        d.cklbxSkipBS->setFocus();
        d.cklbxSkipBS->setCurrentRow(0);
        QTest::keyClick(d.cklbxSkipBS, Qt::Key_Space);
        opdialogs::Screenshot(d, "dialog-preferences");
        d.btnOk->click();
    });
    EXPECT_EQ(driver.results, std::vector<int>{mrOK});
    EXPECT_FALSE(first.allow64K);
    EXPECT_FALSE(first.ignoreEAs);
    EXPECT_EQ(first.skip, (std::vector<bool>{false, false}));
    EXPECT_EQ(first.readOnly, (std::vector<bool>{false, false}));
    EXPECT_EQ(first.rows, (std::vector<std::string>{"|" + DiskEntryText(0, gVEngine->GetDrive(0)->geometry),
                                                    "|" + DiskEntryText(1, gVEngine->GetDrive(1)->geometry)}));
    for (auto& b : driver.boxes) ADD_FAILURE() << b.caption << ": " << b.text;
    EXPECT_NE(gVEngine->GetDrive(1)->IsReadOnly(), 0);
    EXPECT_EQ(gVEngine->GetDrive(0)->IsReadOnly(), 0);

    // As the sector holds it: both options, disk 1 alone tested for bad
    // sectors, disk 2 alone read-only.
    Record stored = OnDisk();
    ASSERT_TRUE(stored.found);
    EXPECT_EQ(stored.options & 0x12u, 0x12u);
    EXPECT_EQ(stored.badSectors & 3u, 2u);
    EXPECT_EQ(stored.readOnly, 2u);

    // The program started again reads them back; Cancel writes nothing.
    window.reset();
    PreferencesSector = 0;
    Open();
    EXPECT_NE(gVEngine->GetDrive(1)->IsReadOnly(), 0);
    const std::string before = testsupport::run({"sha256sum", Image(0).string()}).out;
    Shown again = Run([&](TdlgPrefs& d) {
        QTest::mouseClick(d.ckbxAllow64KClusters, Qt::LeftButton, {}, QPoint(4, 9));
        Tick(d.cklbxReadOnly, 1);
        d.btnCancel->click();
    });
    EXPECT_TRUE(again.allow64K);
    EXPECT_TRUE(again.ignoreEAs);
    EXPECT_EQ(again.skip, (std::vector<bool>{true, false}));
    EXPECT_EQ(again.readOnly, (std::vector<bool>{false, true}));
    EXPECT_NE(gVEngine->GetDrive(1)->IsReadOnly(), 0);
    window.reset();
    EXPECT_EQ(testsupport::run({"sha256sum", Image(0).string()}).out, before);
}

}  // namespace
