// The move and resize dialog on the handover machine's logical drive, which
// has free space on both sides: the picture follows the command, drags and
// typed values reach it, and OK queues one operation.
#include <QMouseEvent>

#include "dialogs_fixture.h"
#include "uiforms/dlgmoveresize.h"
#include "uiwidgets/classic.h"
#include "vmodel/vcodes.h"
#include "vmodel/vlimits.h"

namespace {

using formstest::DialogTest;

class ResizeDialog : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        Make("handover");
        Open();
        Select(ByLabel(0, "DATA16"));
        d = std::make_unique<TdlgMoveResizeFAT>(window.get());
        ASSERT_EQ(d->ErrorCode(), 0u);
        d->show();
        QApplication::processEvents();
        cmd = d->Command();
    }
    void TearDown() override {
        d.reset();
        DialogTest::TearDown();
    }
    // A press, moves in steps and a release on a control, in screen pixels.
    void Drag(QWidget* on, int dx) {
        const QPoint local(on->width() / 2, on->height() / 2);
        auto send = [&](QEvent::Type type, QPoint at) {
            const QPoint global = on->mapToGlobal(at);
            QMouseEvent e(type, at, global, Qt::LeftButton, type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                          Qt::NoModifier);
            QApplication::sendEvent(on, &e);
        };
        send(QEvent::MouseButtonPress, local);
        const int steps = 4;
        for (int i = 1; i <= steps; ++i) send(QEvent::MouseMove, local + QPoint(dx * i / steps, 0));
        send(QEvent::MouseButtonRelease, local + QPoint(dx, 0));
    }
    int BarLeft() const { return d->pnlResizeBar->x(); }
    int BarRight() const { return d->pnlResizeBar->x() + d->pnlResizeBar->width(); }
    // The edits show what the command holds.
    void ExpectEditsShowCommand() {
        EXPECT_EQ(d->edtNewSize->text(), SizeText(cmd->GetSizeMB()));
        EXPECT_EQ(d->edtFreeSpaceBef->text(), SizeText(cmd->GetFreeBeforeMB()));
        EXPECT_EQ(d->edtFreeSpaceAf->text(), SizeText(cmd->GetFreeAfterMB()));
    }
    static QString SizeText(double mb) { return AnsiText(VL_GUI().GetSizeString(mb, true)); }

    std::unique_ptr<TdlgMoveResizeFAT> d;
    CI_RESIZE* cmd = nullptr;
};

TEST_F(ResizeDialog, OpensWithTheCommandsBoundsColoursAndPlace) {
    Shoot(*d, "move-resize");
    EXPECT_EQ(d->windowTitle().toStdString(), "Resize / Move Partition - " + VL_GUI().GetPartNameString(cmd->GetPartition()));
    EXPECT_EQ(d->helpContext, 60);
    EXPECT_EQ(d->size(), QSize(427, 289));
    EXPECT_EQ(d->lblMinSizeVal->text(), SizeText(cmd->GetMinSizeMB()) + " MB");
    EXPECT_EQ(d->lblMaxSizeVal->text(), SizeText(cmd->GetMaxSizeMB()) + " MB");
    ExpectEditsShowCommand();
    const ResizeBarScale& s = d->Scale();
    EXPECT_EQ(s.margin, 26);
    EXPECT_EQ(s.width, d->pnlResizeBarDkBkgnd->width());
    EXPECT_EQ(d->pnlResizeBar->width(), s.SectorsToPixels(cmd->sizeSectors));
    EXPECT_EQ(BarLeft(), s.SectorsToPixels(cmd->freeBefore) - s.margin);
    // Free space panels fill the range on both sides of the bar.
    EXPECT_EQ(d->pnlSpaceBefore->width(), BarLeft());
    EXPECT_EQ(d->pnlSpaceAfter->width(), s.width - BarRight() - 2);
    // FAT16: the bar in its colour, the part that cannot be given up darker.
    const u32 c = VL_GUI::GetPartColor(VCAT_FAT, 1);
    EXPECT_EQ(d->pnlResizeBar->Color(), classic::FromColorRef(c));
    EXPECT_EQ(d->pnlMinSize->Color(), classic::FromColorRef(*DarkerPartner(c)));
    EXPECT_EQ(d->pnlMinSize->width(), d->MinimumWidth() - s.margin);
    // The sizes the command allows for its cluster sizes, the current chosen.
    ASSERT_GT(d->cbxClustSize->count(), 0);
    EXPECT_EQ(d->cbxClustSize->currentData().toUInt(), cmd->GetClusterSize());
    EXPECT_EQ(d->cbxClustSize->findText("64 K (NT)"), -1);
}

TEST_F(ResizeDialog, EdgeAndBarDragsMoveTheCommandAndStopAtTheirBounds) {
    const ResizeBarScale& s = d->Scale();
    // The right edge inwards: smaller, the start kept.
    const u32 start = cmd->limits->start;
    Drag(d->pnlDragAreaR, -60);
    EXPECT_LT(cmd->sizeSectors, 112392u);
    EXPECT_EQ(cmd->limits->start, start);
    EXPECT_NEAR(static_cast<double>(cmd->sizeSectors), s.PixelsToSectors(d->pnlResizeBar->width()), 16065.0);
    ExpectEditsShowCommand();
    // Far past the end of the range: the bar ends at the range's end or at
    // the largest size.
    Drag(d->pnlDragAreaR, 1000);
    EXPECT_EQ(d->pnlResizeBar->width(), std::min(s.width - BarLeft() - 2, d->MaximumWidth()));
    ExpectEditsShowCommand();

    // The left edge far inwards stops at the smallest size, its end kept.
    const int right = BarRight();
    const u32 freeBefore = cmd->freeBefore;
    Drag(d->pnlDragAreaL, 1000);
    EXPECT_EQ(d->pnlResizeBar->width(), d->MinimumWidth());
    EXPECT_EQ(BarRight(), right);
    EXPECT_GT(cmd->freeBefore, freeBefore);
    // Past the left end: at 0, the right edge unchanged, no free space before.
    Drag(d->pnlDragAreaL, -1000);
    EXPECT_EQ(BarLeft(), 0);
    EXPECT_EQ(BarRight(), right);
    EXPECT_EQ(cmd->freeBefore, 0u);
    ExpectEditsShowCommand();
    // The right edge far inwards stops at the smallest size.
    Drag(d->pnlDragAreaR, -1000);
    EXPECT_EQ(d->pnlResizeBar->width(), d->MinimumWidth());
    EXPECT_EQ(BarLeft(), 0);

    // The whole bar moves with its size and stops at the end of the range.
    const u32 size = cmd->sizeSectors;
    Drag(d->pnlResizeBar, 1000);
    EXPECT_EQ(BarRight(), s.width - 2);
    EXPECT_EQ(cmd->sizeSectors, size);
    EXPECT_GT(cmd->freeBefore, 0u);
    ExpectEditsShowCommand();
}

TEST_F(ResizeDialog, TypedValuesAreBoundedAndANonNumberIsPutBack) {
    struct Case {
        const char* typed;
        double (CI_RESIZE::*read)() const;
        double want;
    } cases[] = {
        {"abc", &CI_RESIZE::GetSizeMB, cmd->GetSizeMB()},
        {"-5", &CI_RESIZE::GetSizeMB, cmd->GetMinSizeMB()},
        {"99,999", &CI_RESIZE::GetSizeMB, cmd->GetMaxSizeMB()},
        {"20", &CI_RESIZE::GetSizeMB, cmd->GetMinSizeMB() > 20 ? cmd->GetMinSizeMB() : -1},
    };
    for (const Case& c : cases) {
        d->edtNewSize->setText(c.typed);
        d->edtNewSizeExit();
        if (c.want >= 0) {
            EXPECT_EQ((cmd->*c.read)(), c.want) << c.typed;
        }
        ExpectEditsShowCommand();
        // The picture follows the typed value.
        EXPECT_EQ(d->pnlResizeBar->width(), LayoutBarPlace(d->Scale(), {cmd->sizeSectors, cmd->minSectors, cmd->maxSectors,
                                                                          cmd->freeBefore, false, false, d->MinimumWidth()})
                                                .width)
            << c.typed;
    }
    // Free space after typed: the start stays.
    const u32 start = cmd->limits->start;
    d->edtFreeSpaceAf->setText("0");
    d->edtFreeSpaceAfExit();
    EXPECT_EQ(cmd->freeAfter, 0u);
    EXPECT_EQ(cmd->limits->start, start);
    EXPECT_EQ(BarRight(), d->Scale().width - 2);
    // The arrows step by whole cylinders until the shown value changes.
    const double before = cmd->GetFreeBeforeMB();
    d->spnFreeSpaceBef->btnUp->click();
    EXPECT_GT(cmd->GetFreeBeforeMB(), before);
    EXPECT_EQ(cmd->limits->start % 16065, 63u);
    d->spnFreeSpaceBef->btnDown->click();
    EXPECT_EQ(cmd->GetFreeBeforeMB(), before);
}

TEST_F(ResizeDialog, OKQueuesTheResizeAndUnchangedValuesAreRefused) {
    // Nothing changed: the command's refusal, and the dialog ends cancelled.
    d->btnOK->click();
    EXPECT_EQ(LastBox(), "Error #952\nValue entered is the same as the current value. No change made.");
    EXPECT_EQ(d->result(), mrCancel);
    EXPECT_FALSE(gVEngine->HasPendingOperations());

    // A size typed and not yet left counts at OK.
    auto again = std::make_unique<TdlgMoveResizeFAT>(window.get());
    again->edtNewSize->setText("40");
    emit again->edtNewSize->textEdited("40");
    driver.boxes.clear();
    again->btnOK->click();
    EXPECT_TRUE(driver.boxes.empty()) << LastBox();
    EXPECT_EQ(again->result(), mrOK);
    EXPECT_TRUE(gVEngine->HasPendingOperations());
    VPartition* p = ByLabel(0, "DATA16");
    ASSERT_NE(p, nullptr);
    EXPECT_NEAR(p->Size() / 2048.0, 40.0, 8.0);
}

TEST_F(ResizeDialog, AChosenClusterSizeRefitsTheBounds) {
    const int other = d->cbxClustSize->currentIndex() == 0 ? 1 : 0;
    ASSERT_GT(d->cbxClustSize->count(), 1);
    d->cbxClustSize->setCurrentIndex(other);
    d->cbxClustSizeChange();
    EXPECT_EQ(cmd->GetClusterSize(), d->cbxClustSize->itemData(other).toUInt());
    EXPECT_EQ(d->lblMinSizeVal->text(), SizeText(cmd->GetMinSizeMB()) + " MB");
    EXPECT_EQ(d->edtNewSize->text(), SizeText(cmd->GetSizeMB()));
    // Only the cluster size: the command asks whether that is all.
    driver.answers = {MsgAnswer::yes};
    d->btnOK->click();
    EXPECT_EQ(d->result(), mrOK);
    EXPECT_TRUE(gVEngine->HasPendingOperations());
}

}  // namespace

namespace {

// A volume other than FAT gets the plain form, without a cluster size.
class PlainResizeDialog : public formstest::DialogTest {};

TEST_F(PlainResizeDialog, AnExt2DriveIsResizedWithoutAClusterSize) {
    Make("mixed");
    Open();
    Select(ByLabel(1, "home"));
    ASSERT_TRUE(window->Action("mnuMoveResize")->isEnabled());
    const u32 before = ByLabel(1, "home")->Size();
    double wanted = 0;
    driver.onModal = [&](QDialog& q) {
        auto* d = dynamic_cast<TdlgMoveResize*>(&q);
        EXPECT_NE(d, nullptr);
        if (!d) return int{mrCancel};
        EXPECT_EQ(d->cbxClustSize, nullptr);
        Shoot(*d, "move-resize-ext2");
        const CI_RESIZE* c = d->Command();
        // Grown where there is room behind it, else shrunk.
        wanted = c->GetMaxSizeMB() > c->GetSizeMB() + 4 ? c->GetSizeMB() + 4 : c->GetMinSizeMB();
        EXPECT_NE(wanted, c->GetSizeMB());
        const QString text = QString::number(wanted, 'f', 1);
        d->edtNewSize->setText(text);
        emit d->edtNewSize->textEdited(text);
        d->btnOK->click();
        return d->result();
    };
    window->Action("mnuMoveResize")->trigger();
    EXPECT_EQ(driver.modals, std::vector<std::string>{"TdlgMoveResize"});
    EXPECT_TRUE(driver.boxes.empty()) << LastBox();
    EXPECT_EQ(gVEngine->Builder()->GetOperationCount(), 1u);
    VPartition* home = ByLabel(1, "home");
    ASSERT_NE(home, nullptr);
    EXPECT_NE(home->Size(), before);
    // Cylinder rounding: within a cylinder of the size typed.
    EXPECT_NEAR(home->Size() / 2048.0, wanted, 7.9);
}

}  // namespace
