#include <QComboBox>

#include "uiforms/dlgmain.h"
#include "model/textformat.h"
#include "uilogic/mapsizer.h"
#include "uilogic/partrows.h"
#include "uilogic/vl_gui.h"
#include "vmodel/commands.h"
#include "vmodel/vdrive.h"
#include "vmodel/vengine.h"
#include "vmodel/vpartition.h"

namespace {

constexpr int kOnePending = 587, kPending = 796, kNonePending = 586;
constexpr int kSpacer = 6, kExtendedBorder = 6;

// A spacer between blocks: it takes its parent's colour and counts as no block.
QWidget* Spacer(QWidget* parent, int width) {
    auto* s = new QWidget(parent);
    s->setProperty("spacer", true);
    s->resize(width, 10);
    return s;
}

}  // namespace

void TdlgMain::FillDriveLists() {
    if (!engine_) return;
    cbxDrives->clear();
    mnuDrives->clear();
    for (u16 i = 0; i < engine_->GetDriveCount(); ++i) {
        VDrive* d = engine_->GetDrive(i);
        cbxDrives->addItem(AnsiText(DiskEntryText(i, d->geometry)));
        const int index = i;
        QAction* a = mnuDrives->addAction(AnsiText(DriveMenuCaption(i)));
        a->setObjectName(QString("mnuDrive%1").arg(i));
        a->setData(index);
        a->setCheckable(true);
        a->setChecked(i == gCurDisk);
        connect(a, &QAction::triggered, this, [this, index] { MenuDriveClick(index); });
    }
    cbxDrives->setCurrentIndex(0);
}

void TdlgMain::CheckOnlyMenuItem(QMenu* menu, int index) {
    const QList<QAction*> items = menu->actions();
    for (int i = 0; i < items.size(); ++i) {
        items[i]->setCheckable(true);
        items[i]->setChecked(i == index);
    }
}

void TdlgMain::SelectDrive(int index) {
    gCurDisk = index;
    gCurPartition = 0;
    RefreshDisplay();
    cbxDrives->setCurrentIndex(index);
    CheckOnlyMenuItem(mnuDrives, index);
}

void TdlgMain::MenuDriveClick(int index) {
    if (index == gCurDisk) {
        CheckOnlyMenuItem(mnuDrives, index);
        return;
    }
    SelectDrive(index);
    ShowReadOnlyNotice();
}

void TdlgMain::PlaceRow(const std::vector<QWidget*>& row, QWidget* host) {
    int x = 0;
    for (QWidget* w : row) {
        w->setGeometry(x, 0, w->width(), host->height());
        x += w->width();
    }
}

void TdlgMain::RefreshDisplay() {
    if (!engine_ || !gui_) return;
    const bool pending = engine_->HasPendingOperations() != 0;
    for (const char* a : {"ttbtnApply", "ttbtnDiscard", "mnuApplyChanges", "mnuDiscardChanges"})
        if (QAction* act = Action(a)) act->setEnabled(pending);
    btnApply->setVisible(pending);
    btnApplyText->setVisible(pending);
    const int count = pending ? static_cast<int>(engine_->Builder()->GetOperationCount()) : 0;
    barStatus1->setText(count == 0   ? TlngForm::Text(kNonePending)
                        : count == 1 ? TlngForm::Text(kOnePending)
                                     : AnsiText(kxFormatText(GetStringText(kPending), {count})));

    for (QObject* o : pnlDiskMapBase->children())
        if (auto* w = qobject_cast<QWidget*>(o)) {
            w->hide();
            w->deleteLater();
            w->setParent(nullptr);
        }
    mnuPartitions->clear();
    lbxPartList->clear();

    VDrive* drive = engine_->GetDrive(static_cast<u32>(gCurDisk));
    if (!drive) return;
    const int host = pnlDiskMapBase->width();
    MapSizer sizer(kModelRow, MapEntriesOf(*drive), drive->knownEnd, host);
    pnlDiskMapBase->setUpdatesEnabled(false);
    QWidget* lead = Spacer(pnlDiskMapBase, 0);
    std::vector<QWidget*> row = {lead};
    TPartPanel* container = nullptr;
    int containerLogicals = 0;
    int rowWidth = 0;
    TPartPanel* selected = nullptr;
    for (s16 j = 0; j < drive->GetPartitionCount(); ++j) {
        VPartition* p = drive->GetPartition(j);
        lbxPartList->Add(GetPartitionListText(p, *gui_), j);
        QAction* item = mnuPartitions->addAction(AnsiText(PartitionMenuCaption(p, j, *gui_)));
        item->setObjectName(QString("mnuPartition%1").arg(j));
        item->setCheckable(true);
        item->setChecked(j == gCurPartition);
        connect(item, &QAction::triggered, this, [this, j] { MenuPartitionClick(j); });

        const bool inside = p->Kind() == VPART_LOGICAL && container;
        if (inside && containerLogicals++ > 0) Spacer(container, kSpacer);
        auto* block = new TPartPanel(inside ? static_cast<QWidget*>(container) : pnlDiskMapBase);
        block->setObjectName(QString("PartPanel%1").arg(j));
        block->resize(sizer.SizePanel(MapEntryOf(p)), 10);
        block->Tag = j;
        PanelCapabilities caps = CapabilitiesOf(p);
        block->SetFSType(caps.kind);
        block->IsContainer = caps.isContainer;
        block->SetFlags(caps.flags);
        if (!caps.keepCaption) block->SetCaption(AnsiText(caps.caption));
        block->setToolTip(AnsiText(gui_->GetPartNameString(p)));
        block->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(block, &TPartPanel::clicked, this, [this](TPartPanel* b) { PartPanelClick(b); });
        connect(block, &TPartPanel::mousePressed, this, [this](TPartPanel* b, Qt::MouseButton button) {
            if (button == Qt::RightButton && b->Tag != gCurPartition) PartPanelClick(b);
        });
        connect(block, &TPartPanel::customContextMenuRequested, this,
                [this, block](const QPoint& at) { mnuPartPopup->popup(block->mapToGlobal(at)); });
        connect(block, &TPartPanel::OnSelect, this, [this](TPartPanel* b) { UpdateMenuState(b); });
        if (j == gCurPartition) selected = block;
        if (block->IsContainer) {
            container = block;
            containerLogicals = 0;
            block->SetBorderWidth(kExtendedBorder);
        }
        if (!inside) {
            row.push_back(block);
            row.push_back(Spacer(pnlDiskMapBase, kSpacer));
            rowWidth += block->width() + kSpacer;
        }
    }
    if (container) container->LayoutChildren();
    if (drive->GetPartitionCount() > 0 && gCurPartition < drive->GetPartitionCount())
        lbxPartList->setCurrentRow(gCurPartition);
    lead->resize(LeadingSpacerWidth(kModelRow, host, rowWidth), 10);
    PlaceRow(row, pnlDiskMapBase);
    if (container) container->LayoutChildren();
    for (QObject* o : pnlDiskMapBase->children())
        if (auto* w = qobject_cast<QWidget*>(o)) w->show();
    if (container)
        for (QObject* o : container->children())
            if (auto* w = qobject_cast<QWidget*>(o)) w->show();
    pnlDiskMapBase->setUpdatesEnabled(true);
    if (selected) {
        selected->SetIsSelected(true);
        UpdateMenuState(selected);
    }
}

TPartPanel* TdlgMain::GetPartPanel(int index) const {
    int n = 0;
    for (QObject* o : pnlDiskMapBase->children()) {
        auto* block = qobject_cast<TPartPanel*>(o);
        if (!block) continue;
        if (n++ == index) return block;
        if (block->FSType() == fsExtended)
            for (QObject* c : block->children())
                if (auto* inner = qobject_cast<TPartPanel*>(c))
                    if (n++ == index) return inner;
    }
    return nullptr;
}

TPartPanel* TdlgMain::SelectedPanel() const {
    for (int i = 0;; ++i) {
        TPartPanel* p = GetPartPanel(i);
        if (!p) return nullptr;
        if (p->IsSelected()) return p;
    }
}

void TdlgMain::PartPanelClick(TPartPanel* panel) {
    if (!panel) return;
    gCurPartition = panel->Tag;
    CheckOnlyMenuItem(mnuPartitions, panel->Tag);
    if (panel->IsSelected()) return;
    if (TPartPanel* old = SelectedPanel()) old->SetIsSelected(false);
    lbxPartList->setFocus();
    if (lbxPartList->currentRow() != panel->Tag) lbxPartList->setCurrentRow(panel->Tag);
    panel->SetIsSelected(true);
}

void TdlgMain::MenuPartitionClick(int index) {
    if (index == gCurPartition) {
        CheckOnlyMenuItem(mnuPartitions, index);
        return;
    }
    gCurPartition = index;
    PartPanelClick(GetPartPanel(index));
}

void TdlgMain::lbxPartListClick() { PartPanelClick(GetPartPanel(lbxPartList->currentRow())); }

void TdlgMain::UpdateMenuState(TPartPanel* b) {
    if (!b) return;
    for (const MenuEnable& m : MenuEnableTable()) {
        bool on = false;
        for (PartFlag f : m.anyOf) on = on || b->Flag(f);
        for (const char* name : m.names)
            if (QAction* a = Action(name); a && a->isEnabled() != on) a->setEnabled(on);
    }
    HideItems hide = HideItemsFor(b->Flags());
    Action("mnuHidePart")->setText(TlngForm::Text(hide.menuCaptionId));
    Action("mnuHidePartPup")->setText(TlngForm::Text(hide.popupCaptionId));
    Action("mnuHidePart")->setEnabled(hide.enabled);
    Action("mnuHidePartPup")->setEnabled(hide.enabled);
    if (hide.enabled) hideIsUnhide_ = hide.unhide;
    // A submenu is offered when one of its items is both enabled and shown.
    auto parent = [](QMenu* menu, QMenu* popup) {
        bool any = false;
        for (QAction* a : menu->actions()) any = any || (a->isEnabled() && a->isVisible() && !a->isSeparator());
        menu->menuAction()->setEnabled(any);
        popup->menuAction()->setEnabled(any);
    };
    parent(mnuConvert, mnuConvertPup);
    parent(mnuAdvanced, mnuAdvancedPup);
}
