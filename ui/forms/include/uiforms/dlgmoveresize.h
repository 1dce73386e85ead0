// The move and resize dialog: a bar in its move range that the user drags
// by its edges or as a whole, or sizes typed in megabytes, all turned into
// calls of one resize command; the FAT form adds the new cluster size.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "uiforms/dlgsmall.h"
#include "uilogic/resizebar.h"
#include "uiwidgets/dlgcontrols.h"

class TdlgMoveResize : public TOperationDialog<CI_RESIZE> {
public:
    explicit TdlgMoveResize(QWidget* owner = nullptr) : TdlgMoveResize(owner, false) { Start(); }
    ~TdlgMoveResize() override;

    TPanel* pnlResizeBarBkgnd;
    TPanel* pnlResizeBarDkBkgnd;
    TPanel* pnlSpaceBefore;
    TPanel* pnlSpaceAfter;
    TPanel* pnlResizeBar;
    TPanel* pnlDragAreaL;
    TPanel* pnlDragAreaR;
    TPanel* pnlDragHandleL;
    TPanel* pnlDragHandleR;
    TPanel* pnlMinSize;
    QLabel* lblMinSizeVal;
    QLabel* lblMaxSizeVal;
    TExitEdit* edtFreeSpaceBef;
    TUpDown* spnFreeSpaceBef;
    TExitEdit* edtNewSize;
    TUpDown* spnSize;
    TExitEdit* edtFreeSpaceAf;
    TUpDown* spnFreeSpaceAf;
    QLabel* lblInfo;
    QPlainTextEdit* mmoMessage;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QPushButton* btnHelp;
    QLabel* lblClustSize = nullptr;
    QComboBox* cbxClustSize = nullptr;

    CI_RESIZE* Command() const { return cmd_.get(); }
    const ResizeBarScale& Scale() const { return scale_; }
    int MinimumWidth() const { return minWidth_; }
    int MaximumWidth() const { return maxWidth_; }

    virtual void UpdateControls(bool relayout);
    virtual void UpdateExtra() {}

    void edtNewSizeExit();
    void edtFreeSpaceBefExit();
    void edtFreeSpaceAfExit();
    void spnSizeClick(int direction);
    void spnFreeSpaceBefClick(int direction);
    void spnFreeSpaceAfClick(int direction);
    void btnOKClick();

protected:
    TdlgMoveResize(QWidget* owner, bool fat);
    void showEvent(QShowEvent* e) override;
    // Finishes the construction once the virtual operations are the form's own.
    void Start();

private:
    enum class Drag { none, left, right, bar };
    void LayoutBar();
    void Refit();
    void Press(Drag what, QMouseEvent* e);
    void MoveLeft(QMouseEvent* e);
    void MoveRight(QMouseEvent* e);
    void MoveBar(QMouseEvent* e);
    // Steps 1 and 2 of every edge move; false when the pointer left.
    bool Track(QMouseEvent* e, Qt::CursorShape inside);
    void ClickAfter(QMouseEvent* e);
    void ClickBefore(QMouseEvent* e);
    void SetBar(int left, int width);
    void AfterLeftChanged(int oldLeft, bool keepEnd);
    void TypedValue(TExitEdit* edit, void (CI_RESIZE::*set)(double));
    DragLimits Limits() const;
    int RangeScreenLeft() const;

    ResizeBarScale scale_;
    Drag drag_ = Drag::none;
    int downX_ = 0, downWidth_ = 0, downLeft_ = 0, lastX_ = 0;
    bool inRange_ = false;
    int minWidth_ = 0, maxWidth_ = 0;
    int shadingLeft_ = 0, largestLeft_ = 0, smallestRight_ = 0;
    bool shown_ = false;
    u32 largest_ = 0, smallest_ = 0, moveRange_ = 0;
    bool extended_ = false;
    bool layingOut_ = false;
    // Which edit holds a text not yet handed to the command.
    TExitEdit* pending_ = nullptr;
};

class TdlgMoveResizeFAT : public TdlgMoveResize {
public:
    explicit TdlgMoveResizeFAT(QWidget* owner = nullptr);
    void UpdateControls(bool relayout) override;
    void UpdateExtra() override;
    void cbxClustSizeChange();
};
