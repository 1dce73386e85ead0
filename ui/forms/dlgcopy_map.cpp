// The copy dialog's map of the target disk: one block per partition, grey
// where the copy cannot go, a logical partition's block inside the
// extended partition's; a block's tag is its line in the list.
#include "uiforms/dlgcopy.h"
#include "uilogic/mapsizer.h"
#include "vmodel/vdrive.h"
#include "vmodel/vengine.h"
#include "vmodel/vfilesystem.h"
#include "vmodel/vpartition.h"

namespace {

constexpr int kSpacerTag = 200, kSpacer = 6, kExtendedBorder = 6;

QWidget* Spacer(QWidget* parent, int width) {
    auto* s = new QWidget(parent);
    s->setProperty("tag", kSpacerTag);
    s->resize(width, 10);
    return s;
}

TFSType BlockKind(VPartition* p) {
    switch (p->GetFSCategory()) {
        case VCAT_FAT: return p->FS()->GetFSType() == 13 ? fsFAT32 : fsFAT;
        case VCAT_NTFS: return fsNTFS;
        case VCAT_HPFS: return fsHPFS;
        case VCAT_UNFORMATTED: return fsUnformatted;
        case VCAT_FREE: return fsFree;
        case VCAT_EXTENDED: return fsExtended;
        case VCAT_LINUX: return fsLinux;
        default: return fsOther;
    }
}

// The blocks of a map in line order: a container's blocks follow it.
template <class Visit>
void ForEachBlock(QWidget* base, Visit visit) {
    for (QObject* o : base->children()) {
        auto* block = qobject_cast<TPartPanel*>(o);
        if (!block) continue;
        if (!visit(block)) return;
        if (block->IsContainer)
            for (QObject* c : block->children())
                if (auto* inner = qobject_cast<TPartPanel*>(c); inner && !visit(inner)) return;
    }
}

}  // namespace

void TdlgCopy::BuildDiskMap() {
    if (!gVEngine) return;
    for (QObject* o : pnlDiskMapBase->children())
        if (auto* w = qobject_cast<QWidget*>(o)) {
            w->hide();
            w->deleteLater();
            w->setParent(nullptr);
        }
    lbxPartList->clear();
    const int disk = cmd_ ? cmd_->GetTargetDrive() : 0;
    VDrive* drive = gVEngine->GetDrive(static_cast<u32>(disk));
    if (!drive) return;

    const int host = pnlDiskMapBase->width();
    MapSizer sizer(kModelRow, MapEntriesOf(*drive), drive->knownEnd, host);
    pnlDiskMapBase->setUpdatesEnabled(false);
    QWidget* lead = Spacer(pnlDiskMapBase, 0);
    std::vector<QWidget*> row = {lead};
    int rowWidth = 0;
    TPartPanel* container = nullptr;
    int containerLogicals = 0;
    const int target = cmd_ ? cmd_->GetTargetIndex() : CI_NO_TARGET;
    for (s16 j = 0; j < drive->GetPartitionCount(); ++j) {
        VPartition* p = drive->GetPartition(j);
        const bool holds = cmd_ && cmd_->FindTargetForward(disk, j) == j;
        lbxPartList->Add(GetPartListText(p), holds ? 1 : 0);

        const bool inside = p->Kind() == VPART_LOGICAL && container;
        if (inside && containerLogicals++ > 0) Spacer(container, kSpacer);
        auto* block = new TPartPanel(inside ? static_cast<QWidget*>(container) : pnlDiskMapBase);
        block->setObjectName(QString("CopyPanel%1").arg(j));
        block->resize(sizer.SizePanel(MapEntryOf(p)), 10);
        block->Tag = j;
        block->SetFSType(holds ? BlockKind(p) : fsNone);
        block->IsContainer = p->IsContainer();
        if (char letter = p->FS()->GetDriveLetter(); letter != '*') block->SetCaption(QString("%1:").arg(letter));
        connect(block, &TPartPanel::clicked, this, [this](TPartPanel* b) { PanelSelected(b); });
        connect(block, &TPartPanel::OnSelect, this, [this](TPartPanel* b) { PanelSelected(b); });
        if (block->IsContainer) {
            block->SetBorderWidth(kExtendedBorder);
            container = block;
            containerLogicals = 0;
        }
        if (!inside) {
            row.push_back(block);
            row.push_back(Spacer(pnlDiskMapBase, kSpacer));
            rowWidth += block->width() + kSpacer;
        }
        if (j == target) block->SetIsSelected(true);
    }
    if (drive->GetPartitionCount() > 0 && target != CI_NO_TARGET) lbxPartList->setCurrentRow(target);
    lead->resize(LeadingSpacerWidth(kModelRow, host, rowWidth), 10);
    int x = 0;
    for (QWidget* w : row) {
        w->setGeometry(x, 0, w->width(), pnlDiskMapBase->height());
        x += w->width();
    }
    if (container) container->LayoutChildren();
    for (QObject* o : pnlDiskMapBase->children())
        if (auto* w = qobject_cast<QWidget*>(o)) w->show();
    if (container)
        for (QObject* o : container->children())
            if (auto* w = qobject_cast<QWidget*>(o)) w->show();
    pnlDiskMapBase->setUpdatesEnabled(true);
}

TPartPanel* TdlgCopy::PanelForLine(int line) const {
    TPartPanel* found = nullptr;
    int n = 0;
    ForEachBlock(pnlDiskMapBase, [&](TPartPanel* b) {
        if (n++ != line) return true;
        found = b;
        return false;
    });
    return found;
}

void TdlgCopy::PanelSelected(TPartPanel* block) {
    if (!block || !cmd_ || block->FSType() == fsNone) return;
    if (cmd_->GetTargetIndex() != block->Tag) cmd_->SetTargetIndex(block->Tag);
    if (block->IsSelected()) return;
    TPartPanel* old = nullptr;
    ForEachBlock(pnlDiskMapBase, [&](TPartPanel* b) {
        if (!b->IsSelected()) return true;
        old = b;
        return false;
    });
    if (old) old->SetIsSelected(false);
    if (lbxPartList->currentRow() != block->Tag) {
        lbxPartList->setFocus();
        lbxPartList->setCurrentRow(block->Tag);
    }
    block->SetIsSelected(true);
}
