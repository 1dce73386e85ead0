/*
 * Turns a drive's layout list into a row of blocks in a host widget, with logical partitions
 * nested in their container's block. A sizer sets each block's width from the list and the host's
 * width. Blocks are created and measured first, then the leading spacer is sized from their total,
 * and only then is the row placed and shown.
 */
#include "uiwidgets/drivemap.h"

#include <QCoreApplication>
#include <vector>

#include "uilogic/layoutmap.h"
#include "uiwidgets/partpanel.h"
#include "vmodel/commands.h"
#include "vmodel/vdrive.h"
#include "vmodel/vengine.h"
#include "wizards/layout.h"

namespace {

constexpr int kBlockSpacer = 3;

QWidget* Spacer(QWidget* parent, int width) {
    auto* s = new QWidget(parent);
    s->setProperty("spacer", true);
    s->resize(width, 10);
    return s;
}

QString Ansi(const std::string& text) { return QString::fromLatin1(text.data(), static_cast<int>(text.size())); }

}  // namespace

// The map itself is never seen; it sits hidden among the host's children and only builds into it.
TDriveMap::TDriveMap(QWidget* owner) : QWidget(owner), Host(owner) { hide(); }

// Does nothing without an engine, list, drive or host. It adds widgets and removes none, so the
// host should hold no blocks from an earlier run.
void TDriveMap::Build() {
    VDrive* drive = gVEngine && LayoutList ? gVEngine->GetDrive(static_cast<u32>(DriveIndex)) : nullptr;
    if (!drive || !Host) return;
    const int hostWidth = Host->width();
    MapSizer sizer(kLayoutRow, MapEntriesOf(LayoutList), drive->knownEnd, hostWidth);
    Host->setUpdatesEnabled(false);
    Host->hide();
    // Its width is unknown until all blocks are measured, but it must come first in the row.
    QWidget* lead = Spacer(Host, 0);
    std::vector<QWidget*> row = {lead};
    TPartPanel* container = nullptr;
    int containerLogicals = 0, rowWidth = 0, index = 0;
    for (const VLayoutItem* p = LayoutList; p; p = p->next, ++index) {
        // A logical item goes into the latest container seen, so the list must name the container
        // first; without one it joins the host's row.
        const bool inside = p->logical && container;
        // Spacers go between logical blocks only, not before the first.
        if (inside && containerLogicals++ > 0) Spacer(container, kBlockSpacer);
        auto* block = new TPartPanel(inside ? static_cast<QWidget*>(container) : Host);
        block->setObjectName(QString("MapBlock%1").arg(index));
        block->resize(sizer.SizePanel(MapEntryOf(p)), 10);
        block->Tag = index;
        block->SetCaption(Ansi(LayoutCaption(p)));
        block->SetFSType(FSTypeForCode(p->type));
        // Reads the type just set, so it must follow SetFSType.
        block->IsContainer = block->FSType() == fsExtended;
        std::string hint = GetPartHintText(p);
        for (char& c : hint)
            if (c == '\r') c = '\n';
        block->setToolTip(Ansi(hint));
        if (block->IsContainer) {
            container = block;
            containerLogicals = 0;
            block->SetBorderWidth(kBlockSpacer);
        }
        if (!inside) {
            row.push_back(block);
            row.push_back(Spacer(Host, kBlockSpacer));
            // Logical blocks don't count, as they lie within their container's width. Two blocks
            // of 100 and 50 give 156, spacers included.
            rowWidth += block->width() + kBlockSpacer;
        }
        QCoreApplication::processEvents();
    }
    lead->resize(LeadingSpacerWidth(kLayoutRow, hostWidth, rowWidth), 10);
    int x = 0;
    for (QWidget* w : row) {
        w->setGeometry(x, 0, w->width(), Host->height());
        x += w->width();
    }
    for (QObject* o : Host->children())
        if (auto* w = qobject_cast<QWidget*>(o); w && w != this) w->show();
    for (QObject* o : Host->children())
        if (auto* b = qobject_cast<TPartPanel*>(o); b && b->IsContainer) {
            // Containers arrange their children only now, once their own geometry is final.
            b->LayoutChildren();
            for (QObject* c : b->children())
                if (auto* w = qobject_cast<QWidget*>(c)) w->show();
        }
    Host->setUpdatesEnabled(true);
    Host->show();
}
