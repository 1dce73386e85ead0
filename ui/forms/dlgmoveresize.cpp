/*
 * Lets the user change a partition's place and size by dragging a drawn bar, typing into three MB
 * edits or stepping their arrows, and keeps these views in step through one resize command. Input
 * becomes a call on cmd_, and UpdateControls then reads the command back into the edits, the
 * message and the colours, laying out the bar anew only when asked. Drags work in pixels and reach
 * the command as sectors or megabytes through scale_, which the constructor fills first. The FAT
 * form adds a cluster size choice and calls Start once its own part exists. OK applies the command
 * and turns its result into the modal result.
 */
#include "uiforms/dlgmoveresize.h"

#include <QMouseEvent>
#include <cstdlib>

#include "core/uibridge.h"
#include "uiforms/dlgcommon.h"
#include "uiforms/uiservices.h"
#include "uilogic/vl_gui.h"
#include "uiwidgets/classic.h"
#include "uiwidgets/columnlist.h"
#include "vmodel/vcodes.h"
#include "vmodel/vlimits.h"

namespace {

constexpr int kMBMin = 823, kMBMax = 822;
constexpr int kDragWidth = 10, kBarBevel = 2, kHandleWidth = 4;
constexpr int kFrameLeft = 26, kFrameTop = 12, kFrameWidth = 375, kFrameHeight = 45, kFrameBorder = 4;
// Design left and width of the bar, before the command places it.
constexpr int kDesignLeft = 60, kDesignWidth = 200;

// Judges by the rounded figure, not by the sector count, so an amount that is not zero but rounds
// to 0 MB counts as none when the bar is laid out.
bool ShowsZero(double mb) { return RoundMB(mb) == 0.0; }

// Screen coordinates are used because the panels move under the pointer during a drag, so a
// position relative to the panel would shift with each step.
int GlobalX(const QMouseEvent* e) { return static_cast<int>(e->globalPosition().x()); }

// A number as the user typed it, with the locale's separators.
bool ReadNumber(const QString& text, double* out) {
    // Separators go first, then the locale's decimal sign becomes a point. With '.' for thousands
    // and ',' for decimals, "1.234,5" becomes "1234,5", then "1234.5".
    std::string t = Gui().StripThousandSeparators(FromAnsiText(text.trimmed()));
    const char decimal = Gui().Locale().decimal;
    for (char& c : t)
        if (c == decimal) c = '.';
    // An empty text must be refused here: strtod would stop at once on the terminating zero, and
    // the test below would accept it as 0.
    if (t.empty()) return false;
    char* end = nullptr;
    *out = std::strtod(t.c_str(), &end);
    // The whole text must be used up. "12x" stops at the x and is refused, although *out already
    // holds 12, so callers may use *out only on true.
    return end && *end == '\0';
}

}  // namespace

// Builds the controls first, then reads the limits from the command, then connects the signals.
// The values are not shown here: Start does that, because a virtual call made inside this
// constructor would still reach the base class's versions.
TdlgMoveResize::TdlgMoveResize(QWidget* owner, bool fat) : TOperationDialog(owner, 60) {
    setObjectName(fat ? "TdlgMoveResizeFAT" : "TdlgMoveResize");
    setWindowTitle("Resize / Move Partition");
    setFixedSize(427, fat ? 289 : 271);
    // The FAT form needs one more row, so everything below the edits moves down by 18 pixels. The
    // combo box ends at 172 + 22 = 194, just where the information label then begins, at 176 + 18.
    const int off = fat ? 18 : 0;

    pnlResizeBarBkgnd = new TPanel(this);
    pnlResizeBarBkgnd->setObjectName("pnlResizeBarBkgnd");
    pnlResizeBarBkgnd->SetBorder(true, 0, kFrameBorder);
    pnlResizeBarBkgnd->setGeometry(kFrameLeft, kFrameTop, kFrameWidth, kFrameHeight);
    pnlResizeBarDkBkgnd = new TPanel(pnlResizeBarBkgnd);
    pnlResizeBarDkBkgnd->setObjectName("pnlResizeBarDkBkgnd");
    pnlResizeBarDkBkgnd->SetColor(classic::kButtonShadow);
    // The border takes its inset from both sides, so the usable range is narrower than
    // kFrameWidth. All later pixel arithmetic uses the width of this inner panel.
    const int in = pnlResizeBarBkgnd->Inset();
    pnlResizeBarDkBkgnd->setGeometry(in, in, kFrameWidth - 2 * in, kFrameHeight - 2 * in);
    const int W = pnlResizeBarDkBkgnd->width(), H = pnlResizeBarDkBkgnd->height();
    pnlSpaceBefore = new TPanel(pnlResizeBarDkBkgnd);
    pnlSpaceBefore->setObjectName("pnlSpaceBefore");
    pnlSpaceBefore->SetColor(classic::kButtonShadow);
    pnlSpaceAfter = new TPanel(pnlResizeBarDkBkgnd);
    pnlSpaceAfter->setObjectName("pnlSpaceAfter");
    pnlSpaceAfter->SetColor(classic::kButtonShadow);
    pnlResizeBar = new TPanel(pnlResizeBarDkBkgnd);
    pnlResizeBar->setObjectName("pnlResizeBar");
    pnlResizeBar->SetBorder(true, kBarBevel);
    pnlMinSize = new TPanel(pnlResizeBar);
    pnlMinSize->setObjectName("pnlMinSize");
    pnlDragAreaL = new TPanel(pnlResizeBar);
    pnlDragAreaL->setObjectName("pnlDragAreaL");
    pnlDragAreaR = new TPanel(pnlResizeBar);
    pnlDragAreaR->setObjectName("pnlDragAreaR");
    pnlDragHandleL = new TPanel(pnlDragAreaL);
    pnlDragHandleL->setObjectName("pnlDragHandleL");
    pnlDragHandleR = new TPanel(pnlDragAreaR);
    pnlDragHandleR->setObjectName("pnlDragHandleR");
    for (TPanel* p : {pnlDragAreaL, pnlDragAreaR}) {
        p->SetColor(Qt::black);
        p->setCursor(Qt::SizeHorCursor);
    }
    pnlDragHandleL->setCursor(Qt::SizeHorCursor);
    pnlDragHandleR->setCursor(Qt::SizeHorCursor);

    PlaceLabel(this, "lblMinSize", "Minimum Size:", {kFrameLeft, 64, 88, 16});
    lblMinSizeVal = PlaceLabel(this, "lblMinSizeVal", "", {116, 64, 90, 16});
    PlaceLabel(this, "lblMaxSize", "Maximum Size:", {212, 64, 90, 16});
    lblMaxSizeVal = PlaceLabel(this, "lblMaxSizeVal", "", {304, 64, 97, 16});
    // Builds one line of label, edit, arrows and unit. The edit is returned and the arrows come
    // back through the reference, so that both can go straight into members.
    auto row = [this](int y, const char* label, const char* text, const char* edit, const char* spin,
                      const char* unit, TUpDown*& arrows) {
        PlaceLabel(this, label, text, {kFrameLeft, y + 3, 110, 16});
        auto* e = new TExitEdit(this);
        e->setObjectName(edit);
        e->setGeometry(140, y, 80, 22);
        e->setAlignment(Qt::AlignRight);
        arrows = new TUpDown(this);
        arrows->setObjectName(spin);
        arrows->setGeometry(221, y, 16, 22);
        PlaceLabel(this, unit, "MB", {243, y + 3, 24, 16});
        // textEdited fires for the user's typing but not for setText, so UpdateControls can
        // refresh an edit without marking it as pending.
        connect(e, &QLineEdit::textEdited, this, [this, e] { pending_ = e; });
        return e;
    };
    edtFreeSpaceBef = row(88, "lblFreeSpaceBef", "Free Space Before:", "edtFreeSpaceBef", "spnFreeSpaceBef", "lblFSBMB",
                          spnFreeSpaceBef);
    edtNewSize = row(116, "lblNewSize", "New Size:", "edtNewSize", "spnSize", "lblNSMB", spnSize);
    edtFreeSpaceAf = row(144, "lblFreeSpaceAf", "Free Space After:", "edtFreeSpaceAf", "spnFreeSpaceAf", "lblFSAMB",
                         spnFreeSpaceAf);
    if (fat) {
        lblClustSize = PlaceLabel(this, "lblClustSize", "Cluster Size:", {kFrameLeft, 175, 110, 16});
        cbxClustSize = new QComboBox(this);
        cbxClustSize->setObjectName("cbxClustSize");
        cbxClustSize->setGeometry(140, 172, 97, 22);
    }
    lblInfo = PlaceLabel(this, "lblInfo", "Information:", {kFrameLeft, 176 + off, 80, 16});
    mmoMessage = PlaceMemo(this, "mmoMessage", {kFrameLeft, 194 + off, 280, 66});
    btnOK = PlaceButton(this, "btnOK", "&OK", {326, 176 + off, 75, 25});
    btnOK->setDefault(true);
    btnCancel = PlaceButton(this, "btnCancel", "&Cancel", {326, 206 + off, 75, 25});
    btnHelp = PlaceButton(this, "btnHelp", "&Help", {326, 236 + off, 75, 25});
    ConnectCancelAndHelp(this, btnCancel, btnHelp);
    Services().SetWaitCursor(false);

    scale_.width = W;
    scale_.margin = ResizeBarMargin(kDragWidth, kBarBevel);
    pnlMinSize->SetColor(classic::FromColorRef(0x00C000));
    SetBar(0, kDesignWidth);
    pnlSpaceBefore->setGeometry(0, 0, kDesignLeft, H);
    // Without a command the form keeps the bar at its design place and none of the handlers below
    // are connected. Cancel and Help already work, as they were connected above.
    if (!cmd_) return;

    setWindowTitle(windowTitle() + " - " + PartName(cmd_->GetPartition()));
    extended_ = cmd_->GetFSCategory() == VCAT_EXTENDED;
    lblMinSizeVal->setText(SizeText(cmd_->GetMinSizeMB(), true) + Text(kMBMin));
    lblMaxSizeVal->setText(SizeText(cmd_->GetMaxSizeMB(), true) + Text(kMBMax));
    u32 now = 0;
    cmd_->GetSizes(&now, &smallest_, &largest_);
    moveRange_ = cmd_->GetMoveRange();
    // The scale gets its last value here, before the conversions to pixels below make use of it.
    scale_.moveRange = moveRange_;
    minWidth_ = scale_.SectorsToPixels(smallest_);
    if (extended_) {
        const VLimits* l = cmd_->Limits();
        // These are unsigned sector numbers, so a highest bound below the lowest would wrap to a
        // huge distance. Such a range counts as 0 instead.
        const u32 greatestBefore = l->highestStart > l->lowestStart ? l->highestStart - l->lowestStart : 0;
        const u32 greatestAfter = l->highestEnd > l->lowestEnd ? l->highestEnd - l->lowestEnd : 0;
        const int m = scale_.margin;
        // Bounds for the two edges of an extended partition, in pixels of the range. If the margin
        // were 24, the range 360 wide and the distances 120 and 100 pixels, the left edge could go
        // to 120 - 24 + 1 = 97, the shading would start at 97 + 12 - 2 = 107, and the right edge
        // could come down to 360 + 24 - 100 - 3 = 281.
        largestLeft_ = scale_.SectorsToPixels(greatestBefore) - m + 1;
        shadingLeft_ = largestLeft_ + m / 2 - 2;
        smallestRight_ = W + m - scale_.SectorsToPixels(greatestAfter) - 3;
    }
    maxWidth_ = scale_.SectorsToPixels(largest_);
    pnlResizeBar->setCursor(extended_ ? Qt::ArrowCursor : Qt::SizeAllCursor);
    pnlMinSize->setCursor(extended_ ? Qt::ArrowCursor : Qt::SizeAllCursor);

    // Each handle lies on top of its drag area and takes the pointer over its own pixels, so area
    // and handle need the same connections. The same holds for the shading on top of the bar.
    connect(pnlDragAreaL, &TPanel::pressed, this, [this](QMouseEvent* e) { Press(Drag::left, e); });
    connect(pnlDragHandleL, &TPanel::pressed, this, [this](QMouseEvent* e) { Press(Drag::left, e); });
    connect(pnlDragAreaR, &TPanel::pressed, this, [this](QMouseEvent* e) { Press(Drag::right, e); });
    connect(pnlDragHandleR, &TPanel::pressed, this, [this](QMouseEvent* e) { Press(Drag::right, e); });
    connect(pnlResizeBar, &TPanel::pressed, this, [this](QMouseEvent* e) { Press(Drag::bar, e); });
    connect(pnlMinSize, &TPanel::pressed, this, [this](QMouseEvent* e) { Press(Drag::bar, e); });
    for (TPanel* p : {pnlDragAreaL, pnlDragHandleL}) connect(p, &TPanel::moved, this, [this](QMouseEvent* e) { MoveLeft(e); });
    for (TPanel* p : {pnlDragAreaR, pnlDragHandleR}) connect(p, &TPanel::moved, this, [this](QMouseEvent* e) { MoveRight(e); });
    for (TPanel* p : {pnlResizeBar, pnlMinSize}) connect(p, &TPanel::moved, this, [this](QMouseEvent* e) { MoveBar(e); });
    // Releasing only ends the drag. The command has already been given the values while the
    // pointer moved, so nothing is left to hand over.
    for (TPanel* p : {pnlDragAreaL, pnlDragHandleL, pnlDragAreaR, pnlDragHandleR, pnlResizeBar, pnlMinSize})
        connect(p, &TPanel::released, this, [this](QMouseEvent*) { drag_ = Drag::none; });
    connect(pnlSpaceAfter, &TPanel::pressed, this, [this](QMouseEvent* e) { ClickAfter(e); });
    connect(pnlSpaceBefore, &TPanel::pressed, this, [this](QMouseEvent* e) { ClickBefore(e); });
    for (TPanel* p : {pnlResizeBarDkBkgnd, pnlSpaceBefore, pnlSpaceAfter})
        connect(p, &TPanel::moved, this, [p](QMouseEvent*) { p->setCursor(Qt::ArrowCursor); });

    connect(edtNewSize, &TExitEdit::exited, this, [this] { edtNewSizeExit(); });
    connect(edtFreeSpaceBef, &TExitEdit::exited, this, [this] { edtFreeSpaceBefExit(); });
    connect(edtFreeSpaceAf, &TExitEdit::exited, this, [this] { edtFreeSpaceAfExit(); });
    connect(spnSize, &TUpDown::stepped, this, [this](int d) { spnSizeClick(d); });
    connect(spnFreeSpaceBef, &TUpDown::stepped, this, [this](int d) { spnFreeSpaceBefClick(d); });
    connect(spnFreeSpaceAf, &TUpDown::stepped, this, [this](int d) { spnFreeSpaceAfClick(d); });
    // The arrow signal of an edit leads to the same handler as its arrow buttons, so both ways
    // take over the typed text and check the bounds alike.
    connect(edtNewSize, &TExitEdit::arrow, this, [this](int d) { spnSizeClick(d); });
    connect(edtFreeSpaceBef, &TExitEdit::arrow, this, [this](int d) { spnFreeSpaceBefClick(d); });
    connect(edtFreeSpaceAf, &TExitEdit::arrow, this, [this](int d) { spnFreeSpaceAfClick(d); });
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
}

// The edits are children and are deleted by the QWidget destructor, after the members of this
// class are gone. An exit signal sent that late would run its handler on destroyed members, so the
// connections are cut while the form is still whole.
TdlgMoveResize::~TdlgMoveResize() {
    // The focus leaves the edits while the form goes: that is no user's exit.
    for (TExitEdit* e : {edtNewSize, edtFreeSpaceBef, edtFreeSpaceAf}) e->disconnect(this);
}

// UpdateExtra comes first, because in the FAT form it fills the list from which UpdateControls
// then selects the current cluster size.
void TdlgMoveResize::Start() {
    if (!cmd_) return;
    UpdateExtra();
    UpdateControls(true);
}

void TdlgMoveResize::showEvent(QShowEvent* e) {
    TOperationDialog::showEvent(e);
    shown_ = true;
}

// Shows the command's state in all controls. Drags pass false, so the bar stays where the pointer
// put it; typed values, steps and clicks pass true, so the bar takes the place the command settled
// on.
void TdlgMoveResize::UpdateControls(bool relayout) {
    if (!cmd_) return;
    auto put = [](QLineEdit* e, double mb) {
        const QString t = SizeText(mb, true);
        // The text is set only when it differs, since setText would move the cursor and drop the
        // selection even for an equal text.
        if (e->text() != t) e->setText(t);
    };
    put(edtNewSize, cmd_->GetSizeMB());
    put(edtFreeSpaceAf, cmd_->GetFreeAfterMB());
    put(edtFreeSpaceBef, cmd_->GetFreeBeforeMB());
    ShowMessage(mmoMessage, cmd_->GetMessageId());
    const u32 c = VL_GUI::GetPartColor(static_cast<u8>(cmd_->GetFSCategory()), cmd_->GetFSType());
    for (TPanel* p : {pnlResizeBar, pnlDragHandleL, pnlDragHandleR}) p->SetColor(classic::FromColorRef(c));
    // Not each colour has a darker partner; without one the shading keeps the colour it had.
    if (auto dark = DarkerPartner(c)) pnlMinSize->SetColor(classic::FromColorRef(*dark));
    if (relayout) {
        // Marks changes of the bar that come from the layout, so that MoveRight does not send them
        // back to the command as if the user had made them.
        layingOut_ = true;
        LayoutBar();
        layingOut_ = false;
    }
}

// Places the bar from the command's sectors. Painting is held back while the panels move one by
// one, and must be switched on again on each way out, or the bar would stay frozen.
void TdlgMoveResize::LayoutBar() {
    pnlResizeBarDkBkgnd->setUpdatesEnabled(false);
    LayoutInput in;
    cmd_->GetSizes(&in.size, &in.smallest, &in.largest);
    in.freeBefore = cmd_->GetFreeBeforeSectors();
    in.freeBeforeShowsZero = ShowsZero(cmd_->GetFreeBeforeMB());
    in.freeAfterShowsZero = ShowsZero(cmd_->GetFreeAfterMB());
    in.minWidth = minWidth_;
    const BarPlace b = LayoutBarPlace(scale_, in);
    SetBar(b.left, b.width);
    pnlResizeBarDkBkgnd->setUpdatesEnabled(true);
    pnlResizeBarDkBkgnd->update();
}

// Places the bar and everything that depends on it, and is the one place where the bar, its drag
// areas, the shading and the two free spaces are kept consistent. It touches no command value, so
// callers pass the change on themselves.
void TdlgMoveResize::SetBar(int left, int width) {
    const int W = pnlResizeBarDkBkgnd->width(), H = pnlResizeBarDkBkgnd->height();
    // The bar never gets narrower than its two drag areas and its border, or the areas would
    // overlap and one edge could no longer be gripped. The width can thus be larger than asked
    // for, which is why callers read it back from the panel.
    width = std::max(width, 2 * kDragWidth + 2 * pnlResizeBar->Inset());
    pnlResizeBar->setGeometry(left, 0, width, H);
    const int in = pnlResizeBar->Inset(), inner = H - 2 * in;
    pnlDragAreaL->setGeometry(in, in, kDragWidth, inner);
    pnlDragAreaR->setGeometry(width - in - kDragWidth, in, kDragWidth, inner);
    // Centres the handle in its area: (10 - 4) / 2 leaves 3 pixels on each side.
    for (TPanel* h : {pnlDragHandleL, pnlDragHandleR})
        h->setGeometry((kDragWidth - kHandleWidth) / 2, 0, kHandleWidth, inner);
    // The shading is a child of the bar. For an extended partition shadingLeft_ is a place in the
    // range, so taking away the bar's left keeps the shading still while the edge moves; otherwise
    // it follows the left drag area.
    const int shadeLeft = extended_ ? shadingLeft_ - left : in + kDragWidth;
    pnlMinSize->setGeometry(shadeLeft, in, std::max(0, minWidth_ - scale_.margin), inner);
    pnlSpaceBefore->setGeometry(0, 0, left, H);
    // Two pixels stay free to the right of the bar. In a range of 360 with the bar at 60 and 200
    // wide, 98 pixels remain, placed from 262 to the end; a bar near the end gives 0, not a
    // negative width.
    const int after = std::max(0, W - left - width - 2);
    pnlSpaceAfter->setGeometry(W - after, 0, after, H);
}

DragLimits TdlgMoveResize::Limits() const {
    return {pnlResizeBarDkBkgnd->width(), minWidth_, maxWidth_, extended_, largestLeft_, smallestRight_};
}

int TdlgMoveResize::RangeScreenLeft() const { return pnlResizeBarDkBkgnd->mapToGlobal(QPoint(0, 0)).x(); }

// Remembers the pointer and the bar as they are at the press. Drags are worked out from these
// values and the whole distance moved, so errors do not add up over many small moves. An extended
// partition can only be changed at its edges, so a press on its bar starts nothing.
void TdlgMoveResize::Press(Drag what, QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !cmd_) return;
    if (what == Drag::bar && extended_) return;
    drag_ = what;
    downX_ = lastX_ = GlobalX(e);
    downLeft_ = pnlResizeBar->x();
    downWidth_ = pnlResizeBar->width();
    inRange_ = true;
}

// Sets the cursor for a pointer move and tells whether a drag should follow it. Leaving the bar's
// height or the allowed range pauses the drag without ending it, so it goes on when the pointer
// returns.
bool TdlgMoveResize::Track(QMouseEvent* e, Qt::CursorShape inside) {
    const int x = GlobalX(e);
    const int y = pnlResizeBar->mapFromGlobal(e->globalPosition().toPoint()).y();
    const int barLeft = pnlResizeBar->mapToGlobal(QPoint(0, 0)).x();
    const int range = RangeScreenLeft();
    const bool in = InDragRange(x, barLeft, barLeft + pnlResizeBar->width(), range,
                                range + pnlResizeBarDkBkgnd->width(), largest_ < moveRange_, maxWidth_);
    // The handlers run directly from a panel's signal, so sender() is the panel under the pointer
    // or the one holding the mouse, and its cursor is the one to change.
    auto* target = qobject_cast<QWidget*>(sender());
    // The first move beyond the range still passes, because inRange_ is true from the move before.
    // A quick jump outside can so still act on the bar, while the next move outside is refused.
    if (y < 0 || y > pnlResizeBar->height() - 2 || (!in && !inRange_)) {
        if (target) target->setCursor(Qt::ArrowCursor);
        inRange_ = false;
        return false;
    }
    inRange_ = in;
    if (target) target->setCursor(inside);
    return drag_ != Drag::none;
}

void TdlgMoveResize::MoveLeft(QMouseEvent* e) {
    if (!Track(e, Qt::SizeHorCursor) || drag_ != Drag::left) return;
    const int oldLeft = pnlResizeBar->x();
    const BarPlace now{oldLeft, pnlResizeBar->width()};
    const BarPlace b = DragLeftEdge(Limits(), {downLeft_, downWidth_}, now, GlobalX(e) - downX_);
    SetBar(b.left, b.width);
    AfterLeftChanged(oldLeft, true);
}

// Hands a new left edge to the command. With keepEnd the right end of the bar stays, as when the
// left edge is dragged; without it the width stays, as when the whole bar is moved.
void TdlgMoveResize::AfterLeftChanged(int oldLeft, bool keepEnd) {
    const int left = pnlResizeBar->x();
    if (left == oldLeft) return;
    // A bar at the very left means no free space at all. Without this case the margin added to the
    // pixels would be reported as free space even at 0.
    const double before = left == 0 ? 0 : SectorsToMB(scale_.PixelsToSectors(left + scale_.margin));
    if (keepEnd)
        cmd_->MoveFreeBeforeMB(before);
    else
        cmd_->SetFreeBeforeMB(before);
    UpdateControls(false);
}

void TdlgMoveResize::MoveRight(QMouseEvent* e) {
    if (!Track(e, Qt::SizeHorCursor) || drag_ != Drag::right) return;
    // A move that is only vertical brings the same x again and is dropped before any
    // recalculation.
    const int x = GlobalX(e);
    if (x == lastX_) return;
    lastX_ = x;
    const int old = pnlResizeBar->width();
    const int w = DragRightEdge(Limits(), pnlResizeBar->x(), downWidth_, x - downX_);
    SetBar(pnlResizeBar->x(), w);
    // Only the user's own changes reach the command, not the layout's.
    if (shown_ && !layingOut_ && pnlResizeBar->width() != old) {
        // The width is read back from the panel, since SetBar may have made it larger than the
        // drag asked for.
        cmd_->SetSizeSectors(scale_.PixelsToSectors(pnlResizeBar->width()));
        UpdateControls(false);
    }
}

void TdlgMoveResize::MoveBar(QMouseEvent* e) {
    if (extended_) {
        pnlResizeBar->setCursor(Qt::ArrowCursor);
        return;
    }
    if (!Track(e, Qt::SizeAllCursor) || drag_ != Drag::bar) return;
    const int x = GlobalX(e);
    if (x == lastX_) return;
    lastX_ = x;
    const int oldLeft = pnlResizeBar->x();
    SetBar(DragWholeBar(pnlResizeBarDkBkgnd->width(), downLeft_, pnlResizeBar->width(), x - downX_),
           pnlResizeBar->width());
    AfterLeftChanged(oldLeft, false);
}

// Moves the right edge to the clicked point while the left edge stays. With the bar at 60 and 200
// wide, a click at 300 makes it 240 wide. The position comes relative to the free space panel and
// must first be mapped to the range.
void TdlgMoveResize::ClickAfter(QMouseEvent* e) {
    if (!cmd_ || e->button() != Qt::LeftButton) return;
    const int x = pnlSpaceAfter->mapTo(pnlResizeBarDkBkgnd, e->position().toPoint()).x();
    SetBar(pnlResizeBar->x(), x - pnlResizeBar->x());
    cmd_->SetSizeSectors(scale_.PixelsToSectors(pnlResizeBar->width()));
    // The command bounds the size: the bar shows what it kept.
    UpdateControls(true);
}

// Moves the left edge to the clicked point while the right edge stays. A bar from 60 to 260
// clicked at 20 becomes 240 wide, starting at 20.
void TdlgMoveResize::ClickBefore(QMouseEvent* e) {
    if (!cmd_ || e->button() != Qt::LeftButton) return;
    const int x = pnlSpaceBefore->mapTo(pnlResizeBarDkBkgnd, e->position().toPoint()).x();
    const int oldLeft = pnlResizeBar->x(), right = oldLeft + pnlResizeBar->width();
    SetBar(x, right - x);
    AfterLeftChanged(oldLeft, true);
    // AfterLeftChanged leaves the bar as drawn, so it is laid out once more to show the place that
    // the command accepted.
    UpdateControls(true);
}

// Takes over an edit's text through the given setter. The pending mark is cleared first, so the
// value is not sent a second time on OK. A text that is no number is replaced by the command's
// value, and a negative one counts as 0.
void TdlgMoveResize::TypedValue(TExitEdit* edit, void (CI_RESIZE::*set)(double)) {
    if (pending_ == edit) pending_ = nullptr;
    if (!cmd_) return;
    double v = 0;
    if (!ReadNumber(edit->text(), &v)) {
        UpdateControls(false);
        return;
    }
    (cmd_.get()->*set)(v >= 0 ? v : 0);
    UpdateControls(true);
}

void TdlgMoveResize::edtNewSizeExit() { TypedValue(edtNewSize, &CI_RESIZE::SetSizeMB); }
void TdlgMoveResize::edtFreeSpaceBefExit() { TypedValue(edtFreeSpaceBef, &CI_RESIZE::MoveFreeBeforeMB); }
void TdlgMoveResize::edtFreeSpaceAfExit() { TypedValue(edtFreeSpaceAf, &CI_RESIZE::SetFreeAfterMB); }

// Takes the typed text over first, so the step starts from what the user sees. The sizes are read
// after that, because the typed value may have changed them, and a step past the smallest or
// largest size is not made.
void TdlgMoveResize::spnSizeClick(int direction) {
    edtNewSizeExit();
    if (!cmd_) return;
    u32 size = 0, smallest = 0, largest = 0;
    cmd_->GetSizes(&size, &smallest, &largest);
    if (direction < 0 && size > smallest) cmd_->StepSizeDown();
    if (direction > 0 && size < largest) cmd_->StepSizeUp();
    UpdateControls(true);
}

void TdlgMoveResize::spnFreeSpaceBefClick(int direction) {
    edtFreeSpaceBefExit();
    if (!cmd_) return;
    u32 size = 0, smallest = 0, largest = 0;
    cmd_->GetSizes(&size, &smallest, &largest);
    if (direction < 0 && cmd_->GetFreeBeforeSectors() > 0) cmd_->StepFreeBeforeDown();
    // More space before can come from the free space after or from the partition itself. With none
    // after and the size already at its smallest, there is nothing to take and the step is left
    // out.
    if (direction > 0 && (cmd_->freeAfter != 0 || size > smallest)) cmd_->StepFreeBeforeUp();
    UpdateControls(true);
}

void TdlgMoveResize::spnFreeSpaceAfClick(int direction) {
    edtFreeSpaceAfExit();
    if (!cmd_) return;
    u32 size = 0, smallest = 0, largest = 0;
    cmd_->GetSizes(&size, &smallest, &largest);
    if (direction < 0 && cmd_->freeAfter > 0) cmd_->StepFreeAfterDown();
    // The mirror case of the space before: it needs free sectors in front or a size above the
    // smallest.
    if (direction > 0 && (cmd_->GetFreeBeforeSectors() != 0 || size > smallest)) cmd_->StepFreeAfterUp();
    UpdateControls(true);
}

void TdlgMoveResize::btnOKClick() {
    // A typed value not yet left counts, as leaving its edit would make it.
    if (pending_) emit pending_->exited();
    if (!cmd_) {
        SetModalResult(mrCancel);
        return;
    }
    const KXRESULT r = cmd_->Apply();
    ShowCode(r);
    // Any nonzero result ends as mrCancel, so a caller sees mrOK only for a command that was
    // applied.
    SetModalResult(r ? mrCancel : mrOK);
}

TdlgMoveResizeFAT::TdlgMoveResizeFAT(QWidget* owner) : TdlgMoveResize(owner, true) {
    // activated reports only choices made by the user, so the selection set in UpdateControls does
    // not come back here as a change.
    if (Command()) connect(cbxClustSize, &QComboBox::activated, this, [this] { cbxClustSizeChange(); });
    Start();
}

// Fills the list with the cluster sizes that the command allows. The command is not tested here,
// since Start returns early without one.
void TdlgMoveResizeFAT::UpdateExtra() {
    TdlgMoveResize::UpdateExtra();
    cbxClustSize->clear();
    static const char* const names[] = {"512", "1 K", "2 K", "4 K", "8 K", "16 K", "32 K", "64 K (NT)"};
    const u32 allowed = Command()->GetAllowedClusterSizes();
    const bool allow64 = ui && ui->preferences && ui->preferences->GetAllow64KClusters();
    for (int bit = 0; bit < 8; ++bit) {
        // Bit n stands for 512 << n bytes: a mask of 0x0C offers 1024 * 2 and 1024 * 4, shown as
        // "2 K" and "4 K". Bit 7, the 64 K size, also needs the preference to be set.
        if (!(allowed & (1u << bit)) || (bit == 7 && !allow64)) continue;
        // The size in bytes is kept as item data, because the index shifts when sizes are left
        // out. Selecting and reading back both go by this data.
        cbxClustSize->addItem(names[bit], 512u << bit);
    }
}

void TdlgMoveResizeFAT::UpdateControls(bool relayout) {
    if (!Command()) return;
    TdlgMoveResize::UpdateControls(relayout);
    const int at = cbxClustSize->findData(Command()->GetClusterSize());
    // A size that is not in the list gives -1 and leaves the selection as it is.
    if (at >= 0 && at != cbxClustSize->currentIndex()) cbxClustSize->setCurrentIndex(at);
}

void TdlgMoveResizeFAT::cbxClustSizeChange() {
    if (!Command() || cbxClustSize->currentIndex() < 0) return;
    Command()->SetClusterSize(cbxClustSize->currentData().toUInt());
    UpdateControls(true);
}
