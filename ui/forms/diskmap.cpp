/*
 * Draws a drive's partitions as a row of panels inside a host widget and lists those panels again
 * on request. BuildDiskMap empties the host, makes one panel per partition in the drive's order,
 * lets the caller's dress callback finish each one, and only then places the row from left to
 * right. Logical partitions become children of the container panel met before them, so the map is
 * two levels deep, and MapBlocks flattens it again.
 */
#include "uiforms/diskmap.h"

#include "uilogic/mapsizer.h"
#include "vmodel/vdrive.h"
#include "vmodel/vpartition.h"

namespace {

constexpr int kSpacer = 6, kExtendedBorder = 6;

// A spacer between blocks: it takes its parent's colour and counts as no block.
QWidget* Spacer(QWidget* parent, int width) {
    auto* s = new QWidget(parent);
    s->setProperty("spacer", true);
    s->resize(width, 10);
    return s;
}

// A widget added to a parent already on screen stays hidden until it is shown. This reaches direct
// children only, so the container needs a call of its own.
void ShowChildren(QObject* parent) {
    for (QObject* o : parent->children())
        if (auto* w = qobject_cast<QWidget*>(o)) w->show();
}

}  // namespace

void ClearDiskMap(QWidget* host) {
    for (QObject* o : host->children())
        if (auto* w = qobject_cast<QWidget*>(o)) {
            w->hide();
            w->deleteLater();
            w->setParent(nullptr);
        }
}

void BuildDiskMap(QWidget* host, VDrive& drive, const QString& namePrefix, const DressBlock& dress) {
    ClearDiskMap(host);
    const int width = host->width();
    MapSizer sizer(kModelRow, MapEntriesOf(drive), drive.knownEnd, width);
    host->setUpdatesEnabled(false);
    QWidget* lead = Spacer(host, 0);
    std::vector<QWidget*> row = {lead};
    TPartPanel* container = nullptr;
    int containerLogicals = 0;
    int rowWidth = 0;
    for (s16 j = 0; j < drive.GetPartitionCount(); ++j) {
        VPartition* p = drive.GetPartition(j);
        const bool inside = p->Kind() == VPART_LOGICAL && container;
        // The spacer goes in front of the second and later logicals, so three logicals get two
        // spacers.
        if (inside && containerLogicals++ > 0) Spacer(container, kSpacer);
        auto* block = new TPartPanel(inside ? static_cast<QWidget*>(container) : host);
        block->setObjectName(namePrefix + QString::number(j));
        block->resize(sizer.SizePanel(MapEntryOf(p)), 10);
        block->Tag = j;
        dress(*block, p, j);
        // IsContainer is read after dress has run, so dress has to have set it by then for the
        // logicals that follow to nest in this block.
        if (block->IsContainer) {
            container = block;
            containerLogicals = 0;
            block->SetBorderWidth(kExtendedBorder);
        }
        if (!inside) {
            row.push_back(block);
            row.push_back(Spacer(host, kSpacer));
            // Every block in the row brings its spacer, the last one too: blocks of 100 and 200
            // give 100 + 6 + 200 + 6 = 312. The leading spacer can be sized only from this total,
            // which is why it starts at width 0.
            rowWidth += block->width() + kSpacer;
        }
    }
    lead->resize(LeadingSpacerWidth(kModelRow, width, rowWidth), 10);
    int x = 0;
    for (QWidget* w : row) {
        w->setGeometry(x, 0, w->width(), host->height());
        x += w->width();
    }
    // This has to follow the loop above, which gives the container its final height.
    if (container) container->LayoutChildren();
    ShowChildren(host);
    if (container) ShowChildren(container);
    host->setUpdatesEnabled(true);
}

// A container is followed directly by its inner blocks. Spacers are left out because they are
// plain widgets and fail the cast.
std::vector<TPartPanel*> MapBlocks(const QWidget* host) {
    std::vector<TPartPanel*> out;
    for (QObject* o : host->children()) {
        auto* block = qobject_cast<TPartPanel*>(o);
        if (!block) continue;
        out.push_back(block);
        if (block->IsContainer)
            for (QObject* c : block->children())
                if (auto* inner = qobject_cast<TPartPanel*>(c)) out.push_back(inner);
    }
    return out;
}
