/*
 * Shows the engine's disks and partitions and keeps the views of the selection in step.
 * RefreshDisplay rebuilds the partition menu, list and disk map from the engine for gCurDisk, then
 * marks the block of gCurPartition. Clicks in the menu, list or map meet in PartPanelClick, which
 * moves the selection without a rebuild. UpdateMenuState turns the flags of the selected block
 * into enabled and disabled commands. The code relies on list rows, menu entries and map blocks
 * sharing one partition index.
 */
#include <QComboBox>

#include "uiforms/dlgmain.h"
#include "model/textformat.h"
#include "uiforms/diskmap.h"
#include "uilogic/partrows.h"
#include "uilogic/vl_gui.h"
#include "vmodel/commands.h"
#include "vmodel/vdrive.h"
#include "vmodel/vengine.h"
#include "vmodel/vpartition.h"

namespace {

constexpr int kOnePending = 587, kPending = 796, kNonePending = 586;

}  // namespace

void TdlgMain::FillDriveLists() {
    if (!engine_) return;
    cbxDrives->clear();
    mnuDrives->clear();
    for (u16 i = 0; i < engine_->GetDriveCount(); ++i) {
        VDrive* d = engine_->GetDrive(i);
        cbxDrives->addItem(AnsiText(DiskEntryText(i, d->geometry)));
        // A copy for the lambda below, which runs long after the loop variable is gone.
        const int index = i;
        QAction* a = mnuDrives->addAction(AnsiText(DriveMenuCaption(i)));
        a->setObjectName(QString("mnuDrive%1").arg(i));
        a->setData(index);
        a->setCheckable(true);
        a->setChecked(i == gCurDisk);
        connect(a, &QAction::triggered, this, [this, index] { MenuDriveClick(index); });
    }
    // The box starts on disk 0, matching the gCurDisk that FormCreate sets before this call.
    cbxDrives->setCurrentIndex(0);
}

// Makes a menu of separate checkable entries behave like a radio group. An index that matches no
// entry, such as -1, clears all the ticks.
void TdlgMain::CheckOnlyMenuItem(QMenu* menu, int index) {
    const QList<QAction*> items = menu->actions();
    for (int i = 0; i < items.size(); ++i) {
        items[i]->setCheckable(true);
        items[i]->setChecked(i == index);
    }
}

void TdlgMain::SelectDrive(int index) {
    gCurDisk = index;
    // A partition number means nothing on another disk, so the selection goes back to the first
    // one before the redraw.
    gCurPartition = 0;
    RefreshDisplay();
    // RefreshDisplay touches neither the drive box nor the drive menu, so both are brought in line
    // here.
    cbxDrives->setCurrentIndex(index);
    CheckOnlyMenuItem(mnuDrives, index);
}

void TdlgMain::MenuDriveClick(int index) {
    if (index == gCurDisk) {
        // Triggering a checkable entry flips its tick, so choosing the current disk again would
        // leave it unticked; the tick is put back and nothing is redrawn.
        CheckOnlyMenuItem(mnuDrives, index);
        return;
    }
    SelectDrive(index);
    ShowReadOnlyNotice();
}

// Safe to call early in the window's life, for example from a resize: without an engine or gui_ it
// does nothing.
void TdlgMain::RefreshDisplay() {
    if (!engine_ || !gui_) return;
    const bool pending = engine_->HasPendingOperations() != 0;
    for (const char* a : {"ttbtnApply", "ttbtnDiscard", "mnuApplyChanges", "mnuDiscardChanges"})
        if (QAction* act = Action(a)) act->setEnabled(pending);
    btnApply->setVisible(pending);
    btnApplyText->setVisible(pending);
    // The builder is asked only when something is queued. A count of 0 or 1 has a fixed text; 3 is
    // formatted into the kPending text.
    const int count = pending ? static_cast<int>(engine_->Builder()->GetOperationCount()) : 0;
    barStatus1->setText(count == 0   ? TlngForm::Text(kNonePending)
                        : count == 1 ? TlngForm::Text(kOnePending)
                                     : AnsiText(kxFormatText(GetStringText(kPending), {count})));

    // Emptied before the drive is looked up, so that a missing drive leaves no rows or entries of
    // the previous one behind.
    mnuPartitions->clear();
    lbxPartList->clear();
    VDrive* drive = engine_->GetDrive(static_cast<u32>(gCurDisk));
    if (!drive) {
        ClearDiskMap(pnlDiskMapBase);
        return;
    }
    for (s16 j = 0; j < drive->GetPartitionCount(); ++j) {
        VPartition* p = drive->GetPartition(j);
        lbxPartList->Add(GetPartitionListText(p, *gui_), j);
        QAction* item = mnuPartitions->addAction(AnsiText(PartitionMenuCaption(p, j, *gui_)));
        item->setObjectName(QString("mnuPartition%1").arg(j));
        item->setCheckable(true);
        item->setChecked(j == gCurPartition);
        connect(item, &QAction::triggered, this, [this, j] { MenuPartitionClick(j); });
    }
    // Remembered during the build and marked only after the whole map and the list stand.
    TPartPanel* selected = nullptr;
    BuildDiskMap(pnlDiskMapBase, *drive, "PartPanel", [&](TPartPanel& block, VPartition* p, s16 j) {
        PanelCapabilities caps = CapabilitiesOf(p);
        block.SetFSType(caps.kind);
        block.IsContainer = caps.isContainer;
        // The flags stay with the block; UpdateMenuState reads them from there when the block is
        // selected.
        block.SetFlags(caps.flags);
        if (!caps.keepCaption) block.SetCaption(AnsiText(caps.caption));
        block.setToolTip(AnsiText(gui_->GetPartNameString(p)));
        block.setContextMenuPolicy(Qt::CustomContextMenu);
        TPartPanel* b = &block;
        connect(b, &TPartPanel::clicked, this, [this](TPartPanel* c) { PartPanelClick(c); });
        connect(b, &TPartPanel::mousePressed, this, [this](TPartPanel* c, Qt::MouseButton button) {
            // A right press moves the selection first, so that the popup menu acts on the block
            // under the pointer.
            if (button == Qt::RightButton && c->Tag != gCurPartition) PartPanelClick(c);
        });
        connect(b, &TPartPanel::customContextMenuRequested, this,
                [this, b](const QPoint& at) { mnuPartPopup->popup(b->mapToGlobal(at)); });
        connect(b, &TPartPanel::OnSelect, this, [this](TPartPanel* c) { UpdateMenuState(c); });
        if (j == gCurPartition) selected = b;
    });
    if (drive->GetPartitionCount() > 0 && gCurPartition < drive->GetPartitionCount())
        lbxPartList->setCurrentRow(gCurPartition);
    if (selected) {
        selected->SetIsSelected(true);
        UpdateMenuState(selected);
    }
}

// An index outside the map gives null, which PartPanelClick accepts and SelectedPanel uses as its
// end mark.
TPartPanel* TdlgMain::GetPartPanel(int index) const {
    const std::vector<TPartPanel*> blocks = MapBlocks(pnlDiskMapBase);
    return index >= 0 && static_cast<std::size_t>(index) < blocks.size() ? blocks[static_cast<std::size_t>(index)]
                                                                          : nullptr;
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
    // The global and the menu tick are already right at this point, so a click on the selected
    // block still restores a flipped tick.
    if (panel->IsSelected()) return;
    // The old block must be released before the new one is marked, because SelectedPanel returns
    // the first selected block it meets.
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

// A row with no block, such as -1, yields a null panel and the click is ignored.
void TdlgMain::lbxPartListClick() { PartPanelClick(GetPartPanel(lbxPartList->currentRow())); }

void TdlgMain::UpdateMenuState(TPartPanel* b) {
    if (!b) return;
    for (const MenuEnable& m : MenuEnableTable()) {
        bool on = false;
        // One matching flag is enough; an entry whose flag list is empty ends up disabled.
        for (PartFlag f : m.anyOf) on = on || b->Flag(f);
        for (const char* name : m.names)
            if (QAction* a = Action(name); a && a->isEnabled() != on) a->setEnabled(on);
    }
    HideItems hide = HideItemsFor(b->Flags());
    Action("mnuHidePart")->setText(TlngForm::Text(hide.menuCaptionId));
    Action("mnuHidePartPup")->setText(TlngForm::Text(hide.popupCaptionId));
    Action("mnuHidePart")->setEnabled(hide.enabled);
    Action("mnuHidePartPup")->setEnabled(hide.enabled);
    // While the entry is disabled, the earlier value is kept.
    if (hide.enabled) hideIsUnhide_ = hide.unhide;
    // A submenu is offered when one of its items is both enabled and shown.
    auto parent = [](QMenu* menu, QMenu* popup) {
        bool any = false;
        for (QAction* a : menu->actions()) any = any || (a->isEnabled() && a->isVisible() && !a->isSeparator());
        menu->menuAction()->setEnabled(any);
        popup->menuAction()->setEnabled(any);
    };
    // This must follow the changes above, since it reads the items' new states. The popup takes
    // the main menu's result; its own items are not examined.
    parent(mnuConvert, mnuConvertPup);
    parent(mnuAdvanced, mnuAdvancedPup);
}
