/*
 * Builds the main window's widgets from top to bottom (a click strip, the disk map, the list
 * header, the partition list, the button panel and the status bar) and handles the events that tie
 * them together. Tool buttons and panel buttons hold no logic of their own: they end in menu
 * actions looked up by name or in the menu click handlers, so BuildMenus must have filled actions_
 * before BuildToolbar and BuildBottom run. The list and the map follow one selection,
 * gCurPartition. eventFilter observes the widgets that BuildLayout registers and lets their events
 * go on to them.
 */
#include <QApplication>
#include <QComboBox>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "core/prefs.h"
#include "uiforms/appsetup.h"
#include "uiforms/dlgmain.h"
#include "uiforms/resources.h"
#include "uiforms/uiservices.h"
#include "vmodel/commands.h"

namespace {

constexpr int kClientWidth = 632, kClientHeight = 442;
// The map area is 64 + 2 * 6 = 76 pixels high. Layout margins of 6 on each side leave exactly 64
// for the blocks, and the strip around them is where the focus frame is drawn.
constexpr int kMapBorder = 6, kMapHeight = 64;

// The sections of the list's header and where the list's columns stand.
struct Section {
    const char* text;
    int width;
    bool right;
};
// The entries stand in column order. Those marked right, 2 to 4, must match the columns that
// BuildLayout aligns right in the list. The last section is far wider than the window so that the
// header reaches its right edge.
constexpr Section kSections[] = {{"Volume", 119, false}, {"Type", 95, false},   {"Size", 70, true},
                                 {"Used", 65, true},     {"Free", 65, true},    {"Status", 70, false},
                                 {"Pri/Log", 10000, false}};
// Left edges of the list's columns for the widths above. Each but the first is the sum of the
// widths before it less one: 119 - 1 = 118, then 119 + 95 - 1 = 213, then 284 - 1 = 283. The
// sectionResized handler uses the same formula, so a changed start width must be carried over
// here.
constexpr int kColumns[] = {0, 118, 213, 283, 348, 413, 483};

// A white frame painted with the background tile.
class TiledPanel : public QWidget {
public:
    // The tile is loaded once here, so a repaint only repeats the pixmap over the panel.
    explicit TiledPanel(QWidget* parent) : QWidget(parent), tile_(ResourceBitmap("TILE")) {}

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).drawTiledPixmap(rect(), tile_); }

private:
    QPixmap tile_;
};

// The drive combo box draws each disk's glyph before its text.
class DriveDelegate : public QStyledItemDelegate {
public:
    explicit DriveDelegate(QObject* parent) : QStyledItemDelegate(parent) {}
    // Draws the whole item without the base class. The background comes first because it would
    // cover the glyph and the text. The row number doubles as the disk number, so the combo's
    // items must stand in disk order.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const bool selected = option.state & QStyle::State_Selected;
        p->fillRect(option.rect, selected ? option.palette.highlight() : option.palette.base());
        // Until ui and its preferences exist, the disk gets the plain DRIVE glyph.
        const bool readOnly = ui && ui->preferences && ui->preferences->GetReadOnly(static_cast<u32>(index.row()));
        const QPixmap glyph = ResourceBitmap(readOnly ? "DRIVE_RO" : "DRIVE");
        const QRect r = option.rect;
        p->drawPixmap(r.left() + 2, r.top() + (r.height() - glyph.height()) / 2, glyph);
        p->setPen(selected ? option.palette.highlightedText().color() : option.palette.text().color());
        // The text starts 2 + 16 + 5 = 23 pixels in: a gap, 16 pixels for the glyph and another
        // gap. sizeHint adds the same 23, so the two must change together.
        p->drawText(QRect(r.left() + 2 + 16 + 5, r.top(), r.width(), r.height()), Qt::AlignVCenter,
                    index.data().toString());
    }
    QSize sizeHint(const QStyleOptionViewItem& o, const QModelIndex& i) const override {
        return {QStyledItemDelegate::sizeHint(o, i).width() + 23, 15};
    }
};

}  // namespace

// Every widget gets a Qt parent that deletes it, so the member pointers own nothing. The order of
// the addWidget calls is the order on screen. Only the list has a stretch factor, so it takes up
// the height gained when the window grows.
void TdlgMain::BuildLayout() {
    resize(kClientWidth, kClientHeight);
    // This minimum is larger than the size set just before, so Qt enlarges the window to it.
    setMinimumSize(636, 450);
    auto* frame = new TiledPanel(this);
    frame->setObjectName("pnlFrame");
    setCentralWidget(frame);
    auto* outer = new QVBoxLayout(frame);
    outer->setContentsMargins(8, 4, 8, 0);
    outer->setSpacing(0);

    Panel6 = new QWidget(frame);
    Panel6->setObjectName("Panel6");
    Panel6->setFixedHeight(14);
    Panel6->installEventFilter(this);
    outer->addWidget(Panel6);

    pnlDiskMap = new QWidget(frame);
    pnlDiskMap->setObjectName("pnlDiskMap");
    pnlDiskMap->setAutoFillBackground(true);
    pnlDiskMap->setFixedHeight(kMapHeight + 2 * kMapBorder);
    auto* mapLayout = new QVBoxLayout(pnlDiskMap);
    mapLayout->setContentsMargins(kMapBorder, kMapBorder, kMapBorder, kMapBorder);
    pnlDiskMapBase = new QWidget(pnlDiskMap);
    pnlDiskMapBase->setObjectName("pnlDiskMapBase");
    pnlDiskMapBase->setAutoFillBackground(true);
    pnlDiskMapBase->installEventFilter(this);
    mapLayout->addWidget(pnlDiskMapBase);
    outer->addWidget(pnlDiskMap);
    outer->addSpacing(6);

    auto* model = new QStandardItemModel(0, 7, frame);
    for (int i = 0; i < 7; ++i) model->setHorizontalHeaderItem(i, new QStandardItem(kSections[i].text));
    HeaderControl1 = new QHeaderView(Qt::Horizontal, frame);
    HeaderControl1->setObjectName("HeaderControl1");
    HeaderControl1->setModel(model);
    HeaderControl1->setSectionsClickable(false);
    HeaderControl1->setMinimumSectionSize(10);
    for (int i = 0; i < 7; ++i) {
        HeaderControl1->resizeSection(i, kSections[i].width);
        model->horizontalHeaderItem(i)->setTextAlignment(kSections[i].right ? Qt::AlignRight | Qt::AlignVCenter
                                                                             : Qt::AlignLeft | Qt::AlignVCenter);
    }
    HeaderControl1->setFixedHeight(18);
    outer->addWidget(HeaderControl1);

    lbxPartList = new TColumnList(frame);
    lbxPartList->setObjectName("lbxPartList");
    QFont listFont("DejaVu Sans");
    listFont.setPixelSize(kListFontPixels);
    lbxPartList->setFont(listFont);
    lbxPartList->ClipTextToCols = true;
    // The start positions are set directly, because the resizeSection calls above ran before
    // sectionResized was connected and so moved no columns.
    for (int i = 0; i < 7; ++i) lbxPartList->SetColPosition(i, kColumns[i]);
    for (int i : {2, 3, 4}) lbxPartList->SetColAlign(i, claRight);
    lbxPartList->setContextMenuPolicy(Qt::CustomContextMenu);
    lbxPartList->installEventFilter(this);
    // Focus events arrive at the list itself but mouse presses at its viewport, so both need the
    // filter.
    lbxPartList->viewport()->installEventFilter(this);
    pnlDiskMap->installEventFilter(this);
    outer->addWidget(lbxPartList, 1);
    connect(lbxPartList, &QListWidget::itemClicked, this, [this] { lbxPartListClick(); });
    // The arrow keys, Home, End and the paging keys move the selection as a
    // click does, so the map, the menus and every operation follow the row
    // the list shows; the display's own rebuild sets the row already chosen.
    connect(lbxPartList, &QListWidget::currentRowChanged, this, [this](int row) {
        // A row of -1 means that the list has no current row, as after it is cleared, and must not
        // count as a selection.
        if (row >= 0 && row != gCurPartition) lbxPartListClick();
    });
    // An item view reports the point in viewport coordinates, so it is the viewport that maps it
    // to the screen.
    connect(lbxPartList, &QListWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { mnuPartPopup->popup(lbxPartList->viewport()->mapToGlobal(p)); });
    // Keeps the list's columns under the header while a section is dragged. If Volume grows from
    // 119 to 139, Type moves from 118 to 138 and the columns after it move by 20 as well. The
    // update repaints rows that were drawn at the old positions.
    connect(HeaderControl1, &QHeaderView::sectionResized, this, [this](int, int, int) {
        int left = 0;
        for (int i = 0; i < 7 && i < LIST_COLUMNS - 1; ++i) {
            lbxPartList->SetColPosition(i, i == 0 ? left : left - 1);
            left += HeaderControl1->sectionSize(i);
        }
        lbxPartList->viewport()->update();
    });

    pnlBottom = new TiledPanel(frame);
    pnlBottom->setObjectName("pnlBottom");
    pnlBottom->setFixedHeight(60);
    outer->addWidget(pnlBottom);

    barStatus0 = new QLabel(this);
    barStatus0->setObjectName("barStatus0");
    barStatus1 = new QLabel(this);
    barStatus1->setObjectName("barStatus1");
    statusBar()->addWidget(barStatus0);
    statusBar()->addWidget(barStatus1, 1);

    // The timer is only prepared here. Once started, it fires a single time after a second and a
    // half.
    tmrInitMsg = new QTimer(this);
    tmrInitMsg->setObjectName("tmrInitMsg");
    tmrInitMsg->setSingleShot(true);
    tmrInitMsg->setInterval(1500);
    connect(tmrInitMsg, &QTimer::timeout, this, [this] { ShowReadOnlyNotice(); });
}

void TdlgMain::BuildToolbar() {
    tlbrMain = new QToolBar(this);
    tlbrMain->setObjectName("tlbrMain");
    tlbrMain->setAllowedAreas(Qt::TopToolBarArea | Qt::BottomToolBarArea);
    tlbrMain->setIconSize(QSize(16, 16));
    addToolBar(Qt::TopToolBarArea, tlbrMain);
    cbxDrives = new QComboBox(tlbrMain);
    cbxDrives->setObjectName("cbxDrives");
    cbxDrives->setFixedWidth(146);
    // A combo box does not take ownership of its delegate, so the delegate is given the combo as
    // its parent.
    cbxDrives->setItemDelegate(new DriveDelegate(cbxDrives));
    tlbrMain->addWidget(cbxDrives);
    // activated comes from a choice by the user and not from setCurrentIndex, so code that sets
    // the index does not land here. Choosing the current disk again returns before SelectDrive and
    // before a second notice.
    connect(cbxDrives, &QComboBox::activated, this, [this](int index) {
        if (index == gCurDisk) return;
        SelectDrive(index);
        ShowReadOnlyNotice();
    });
    connect(tlbrMain, &QToolBar::topLevelChanged, this, [this] { cbxDrives->setCurrentIndex(gCurDisk); });
    // A row with a null name stands for a separator. The menu field must match a name given in
    // BuildMenus exactly, or Action returns null and the button is connected to nothing.
    struct Tool {
        const char* name;
        const char* hint;
        const char* glyph;
        const char* menu;
    } tools[] = {{"tbbtnMove", "Resize / Move partition", "GLYPH_MOVE", "mnuMoveResize"},
                 {"tbbtnCreate", "Create partition", "GLYPH_CREATE", "mnuCreate"},
                 {"tbbtnDelete", "Delete partition", "GLYPH_DELETE", "mnuDelete"},
                 {"tbbtnLabel", "Set label for partition", "GLYPH_LABEL", "mnuLabel"},
                 {"tbbtnFormat", "Format partition", "GLYPH_FORMAT", "mnuFormat"},
                 {"tbbtnCopy", "Copy partition", "GLYPH_COPY", "mnuCopy"},
                 {"tbbtnCheck", "Check partition", "GLYPH_CHECK", "mnuCheck"},
                 {"tbbtnInfo", "Partition information", "GLYPH_INFO", "mnuInfo"},
                 {nullptr, nullptr, nullptr, nullptr},
                 {"ttbtnApply", "Apply changes", "GLYPH_APPLY", "mnuApplyChanges"},
                 {"ttbtnDiscard", "Discard changes", "GLYPH_DISCARD", "mnuDiscardChanges"}};
    for (const Tool& t : tools) {
        if (!t.name) {
            tlbrMain->addSeparator();
            continue;
        }
        QAction* menu = Action(t.menu);
        auto* a = new QAction(QIcon(ResourceBitmap(t.glyph)), t.hint, this);
        a->setObjectName(t.name);
        a->setToolTip(t.hint);
        a->setStatusTip(t.hint);
        // Only the trigger is passed on. The enabled state is not shared, so a button and its menu
        // item have to be enabled and disabled separately.
        connect(a, &QAction::triggered, menu, &QAction::trigger);
        // Buttons share the map with the menu items, so their names must not collide.
        actions_[t.name] = a;
        tlbrMain->addAction(a);
    }
}

void TdlgMain::BuildBottom() {
    // Makes a picture and its text act as one button: both get the same hint and handler, and each
    // links to the other. button and text are references to pointers, so the call fills in the
    // caller's variables. The text stands 44 to the right and 8 below: with x at 330 the picture
    // is at 330, 8 and the text at 374, 16.
    auto make = [this](TWizardButton*& button, TWizardTextButton*& text, const char* name, const char* picture,
                       const char* resource, const char* hint, int x, std::function<void()> handler) {
        button = new TWizardButton(pnlBottom);
        button->setObjectName(name);
        button->SetFocusBitmap(ResourceBitmap(QString(picture) + "_HOT"));
        button->SetNoFocusBitmap(ResourceBitmap(picture));
        button->setToolTip(hint);
        button->setStatusTip(hint);
        button->move(x, 8);
        text = new TWizardTextButton(pnlBottom);
        text->setObjectName(QString(name) + "Text");
        text->ResourceName = resource;
        text->AutoSize = true;
        // The callback takes the resource name from the control, so ResourceName must be set
        // before the callback runs.
        text->OnLoadRes = [](TWizardTextButton* t) { t->SetPicture(ResourceBitmap(t->ResourceName)); };
        text->Loaded();
        text->LinkedControl = button;
        button->LinkedControl = text;
        text->setToolTip(hint);
        text->setStatusTip(hint);
        text->move(x + 44, 16);
        connect(button, &TWizardButton::clicked, this, handler);
        connect(text, &TWizardTextButton::clicked, this, handler);
    };
    make(btnApply, btnApplyText, "btnApply", "BTN_APPLY", "IDB_APL_TEXT", "Apply the changes that are pending", 330,
         [this] { mnuApplyChangesClick(); });
    make(btnExit, btnExitText, "btnExit", "BTN_EXIT", "IDB_EXT_TEXT", "Exit Ardentix", 470, [this] { mnuExitClick(); });
    // The wizard controls exist but are never offered.
    const char* wizards[][3] = {{"btnWizCreate", "IDB_CRT_TEXT", "mnuWizCreate"},
                                {"btnWizAnalyze", "IDB_ANL_TEXT", "mnuWizAnalyze"},
                                {"btnRebalance", "IDB_RDS_TEXT", "mnuWizRebalance"},
                                {"btnWizReclaim", "IDB_RCL_TEXT", "mnuWizReclaim"},
                                {"btnWizPrepare", "IDB_POS_TEXT", "mnuWizPrepare"}};
    for (auto& w : wizards) {
        // These pointers are dropped after each pass. The controls live on because pnlBottom is
        // their parent.
        TWizardButton* b;
        TWizardTextButton* t;
        QAction* menu = Action(w[2]);
        make(b, t, w[0], "BTN_WIZARD", w[1], "", 0, [menu] { menu->trigger(); });
        b->hide();
        t->hide();
    }
}

// At most one branch runs for an event. Each tests the object before the type, since a press or a
// paint means something else on another widget. Returning true from a branch would keep the widget
// from handling the event itself.
bool TdlgMain::eventFilter(QObject* watched, QEvent* e) {
    if (watched == Panel6 && e->type() == QEvent::MouseButtonPress) {
        auto* m = static_cast<QMouseEvent*>(e);
        if ((m->modifiers() & Qt::ShiftModifier) && (m->modifiers() & Qt::ControlModifier)) {
            Services().MessageBox("Easter egg enabled", "You've managed to enable the easter egg. Now go find it!",
                                  MsgButtons::ok, MsgIcon::warning);
            Action("mnuConvertFATtoMuscle")->setVisible(true);
        }
    } else if (watched == pnlDiskMapBase && e->type() == QEvent::Resize) {
        // Block widths are worked out from the width of this widget, so the map has to be laid out
        // again when it changes.
        RefreshDisplay();
    } else if (watched == lbxPartList && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut)) {
        // The map is framed while the list has the focus. The frame is drawn
        // over the border: a style sheet would take the map's colour with it.
        mapFramed_ = e->type() == QEvent::FocusIn;
        pnlDiskMap->update();
    } else if (watched == pnlDiskMap && e->type() == QEvent::Paint && mapFramed_) {
        // The background is already filled when the filter sees the paint event, and a plain
        // QWidget draws nothing afterwards, so the frame stays visible.
        QPainter painter(pnlDiskMap);
        painter.setPen(Qt::black);
        // A one-pixel pen draws one pixel beyond the rectangle's width and height. Without the -1
        // the right and bottom edges would fall outside the widget.
        painter.drawRect(pnlDiskMap->rect().adjusted(0, 0, -1, -1));
    } else if (watched == lbxPartList->viewport() && e->type() == QEvent::MouseButtonPress) {
        auto* m = static_cast<QMouseEvent*>(e);
        if (m->button() == Qt::RightButton) {
            // Selects the row under the pointer on the press, so that the context menu that
            // follows acts on it. Below the last row the current row is kept.
            int line = lbxPartList->LineAt(m->position().toPoint());
            if (line >= 0) lbxPartList->setCurrentRow(line);
            lbxPartListClick();
        }
    }
    return QMainWindow::eventFilter(watched, e);
}

// Hints go to the first panel of the status bar.
bool TdlgMain::event(QEvent* e) {
    // Returning true keeps QMainWindow from showing the tip as a temporary message, which would
    // cover both labels. An empty tip, sent when the pointer leaves an item, clears the text.
    if (e->type() == QEvent::StatusTip) {
        barStatus0->setText(static_cast<QStatusTipEvent*>(e)->tip());
        return true;
    }
    return QMainWindow::event(e);
}
