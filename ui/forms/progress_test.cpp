// A batch run in the progress dialog, as Apply runs it: bars and texts from
// the engine, Cancel back to it, OK once it is done.
#include <QTimer>

#include "forms_fixture.h"
#include "uiforms/dlgprogress.h"
#include "uiwidgets/columnlist.h"
#include "vmodel/vfilesystem.h"

namespace {

// Drives the dialog while it runs: clicks Cancel once it may, or OK once
// the batch is done.
class DrivingServices : public ScriptedServices {
public:
    int RunModal(QDialog& d) override {
        auto* dlg = qobject_cast<TdlgProgress*>(&d);
        QTimer timer;
        timer.setInterval(0);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (!dlg) return;
            if (dlg->btnCancel->isEnabled() && cancel && !dlg->cancelRequested) {
                sawCancelEnabled = true;
                heading = FromAnsiText(dlg->lblOpLabel->text());
                memo = FromAnsiText(dlg->mmoOperation->toPlainText());
                dlg->btnCancel->click();
            }
            if (dlg->btnOK->isEnabled() && !cancel) {
                finishedLine = FromAnsiText(dlg->lblProgBar2->text());
                okFocused = dlg->btnOK->hasFocus() || dlg->focusWidget() == dlg->btnOK;
                total = dlg->prgBarTotal->Progress();
                cancelEnabledAtEnd = dlg->btnCancel->isEnabled();
                dlg->btnOK->click();
            }
        });
        timer.start();
        return d.exec();
    }
    bool cancel = false;
    bool sawCancelEnabled = false, okFocused = false, cancelEnabledAtEnd = true;
    int total = 0;
    std::string heading, memo, finishedLine;
};

class ProgressTest : public formstest::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        SetServices(&driver);
    }
    // The type bytes of the disk's table entries as sfdisk reads them.
    std::vector<std::string> Types() {
        std::vector<std::string> out;
        for (const Entry& e : SfdiskEntries(0)) out.push_back(e.type);
        return out;
    }
    VPartition* ByCode(u8 code) {
        for (VPartition* p = gVEngine->GetDrive(0)->First(); p; p = p->Next())
            if (p->FS()->GetFSType() == code) return p;
        return nullptr;
    }
    DrivingServices driver;
};

TEST_F(ProgressTest, AFinishedBatchWaitsForOK) {
    Make("fat");
    Open();
    ASSERT_EQ(ByCode(13)->Hide(1), KX_OK);
    window->RefreshDisplay();
    window->mnuApplyChangesClick();
    EXPECT_EQ(driver.total, 100);
    EXPECT_FALSE(driver.cancelEnabledAtEnd);
    EXPECT_EQ(driver.finishedLine, "       The operation completed successfully.");
    EXPECT_EQ(QApplication::applicationDisplayName(), "Ardentix");
    // Apply asks first; nothing else is shown.
    ASSERT_FALSE(driver.boxes.empty());
    EXPECT_EQ(driver.boxes[0].text, "Apply changes now?");
    EXPECT_EQ(driver.boxes[0].buttons, MsgButtons::yesNo);
    for (std::size_t i = 1; i < driver.boxes.size(); ++i)
        ADD_FAILURE() << driver.boxes[i].caption << ": " << driver.boxes[i].text;
    // The disk holds the change, and the window shows the disk.
    EXPECT_EQ(Types(), (std::vector<std::string>{"4", "5", "1b"}));
    EXPECT_EQ(window->barStatus1->text(), "0 operations pending");
    EXPECT_EQ(GetColStringFromStr(window->lbxPartList->GetStr(ByCode(13)->Index()), 2), "Hidden FAT32");
}

// The dialog's rules with a command that reports as told.
class Scripted : public CIBASE {
public:
    Scripted() : CIBASE(CI_KIND_BATCH, nullptr) {}
    KXRESULT Execute() override {
        for (auto& s : steps) {
            progress_info_tag r{};
            r.overall = s.total;
            r.levelPercent[0] = s.step;
            r.levelText[0] = s.text;
            if (ui->Progress(&r, s.status) == 7) return 7;
            if (hook) hook();
        }
        return code;
    }
    struct Step {
        u8 total, step;
        u32 text, status;
    };
    std::vector<Step> steps;
    KXRESULT code = 0;
    std::function<void()> hook;
};

TEST_F(ProgressTest, StepRowsTotalsAndErrors) {
    Make("fat");
    Open();
    Scripted s;
    TdlgProgress* seen = nullptr;
    std::vector<int> totals, ids;
    s.hook = [&] {
        seen = static_cast<VLCPPB_UIBRIDGE*>(ui)->ProgressDialog();
        totals.push_back(seen->prgBarTotal->Progress());
        ids.push_back(seen->StepTextId(1));
    };
    s.steps = {{40, 10, 1016, 3}, {30, 20, 1016, 3}, {60, 50, 0, 3}};
    s.code = 601;
    EXPECT_EQ(ui->InitProgress(&s), 7);
    // Never back, the same label kept, id 0 hides the row.
    EXPECT_EQ(totals, (std::vector<int>{40, 40, 60}));
    EXPECT_EQ(ids, (std::vector<int>{1016, 1016, 0}));
    ASSERT_EQ(driver.boxes.size(), 1u);
    EXPECT_EQ(driver.boxes[0].text, "Error #601\nError trying to write batch file");

    // A run that ends at 60 % still lets the user out with OK.
    driver.boxes.clear();
    Scripted t;
    t.steps = {{60, 0, 0, 2}};
    EXPECT_EQ(ui->InitProgress(&t), 0);
    EXPECT_TRUE(driver.boxes.empty());
}

TEST_F(ProgressTest, ACloseIsRefusedWhileNeitherButtonIsOn) {
    Make("fat");
    Open();
    Scripted s;
    bool refused = false;
    s.steps = {{10, 0, 0, 2}, {100, 0, 0, 2}};
    s.hook = [&] {
        TdlgProgress* d = static_cast<VLCPPB_UIBRIDGE*>(ui)->ProgressDialog();
        if (!d->btnOK->isEnabled() && !d->btnCancel->isEnabled()) {
            d->close();
            refused = d->isVisible();
        }
    };
    EXPECT_EQ(ui->InitProgress(&s), 0);
    EXPECT_TRUE(refused);
}

}  // namespace

namespace {

TEST_F(ProgressTest, CancelIsAnsweredAtTheNextCallThatAllowsIt) {
    Make("fat");
    Open();
    Scripted s;
    int calls = 0;
    s.hook = [&] { ++calls; };
    s.steps = {{10, 0, 0, 3}, {20, 0, 0, 2}, {30, 0, 0, 3}, {40, 0, 0, 3}};
    driver.cancel = true;
    EXPECT_EQ(ui->InitProgress(&s), 7);
    EXPECT_TRUE(driver.sawCancelEnabled);
    // The press comes while the first call lets the window work; that call,
    // which allows cancelling, answers it, and the work stops there.
    EXPECT_EQ(calls, 0);
    for (auto& b : driver.boxes) ADD_FAILURE() << b.caption << ": " << b.text;
}

}  // namespace
