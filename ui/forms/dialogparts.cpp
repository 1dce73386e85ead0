/*
 * Builds plain labels, buttons and list headers for dialogs, lines list columns up with a header,
 * and runs a dialog's work while it is hidden. The widgets belong to the parent passed in, which
 * deletes them. A list is set up by making its header first and then passing header and list to
 * the follow step, which has to run again whenever section widths change.
 */
#include "uiforms/dialogparts.h"

#include <QStandardItemModel>

#include "core/uibridge.h"
#include "uiforms/uiservices.h"
#include "uiwidgets/columnlist.h"

QLabel* PlainLabel(QWidget* parent, const QString& name, const QString& text, const QRect& at, bool right) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setTextFormat(Qt::PlainText);
    l->setGeometry(at);
    l->setAlignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    return l;
}

QPushButton* DialogButton(QWidget* parent, const char* name, const char* text, int x, int y) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setGeometry(x, y, 80, 25);
    b->setAutoDefault(false);
    return b;
}

// Messages are processed after the hide so the dialog leaves the screen before the work starts. A
// nonzero result ends it with mrCancel, zero with mrOK.
void ApplyOutOfSight(TlngForm& dialog, const std::function<KXRESULT()>& apply) {
    dialog.hide();
    Services().ProcessMessages();
    if (KXRESULT r = apply()) {
        if (ui) ui->DisplayError(static_cast<int>(r), 96, 0, 0, 0);
        dialog.SetModalResult(mrCancel);
        return;
    }
    dialog.SetModalResult(mrOK);
}

QHeaderView* ListHeader(QWidget* parent, const char* name, const std::vector<std::pair<const char*, int>>& sections) {
    auto* model = new QStandardItemModel(0, static_cast<int>(sections.size()), parent);
    for (std::size_t i = 0; i < sections.size(); ++i)
        model->setHorizontalHeaderItem(static_cast<int>(i), new QStandardItem(sections[i].first));
    auto* h = new QHeaderView(Qt::Horizontal, parent);
    h->setObjectName(name);
    h->setModel(model);
    h->setSectionsClickable(false);
    h->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    h->setMinimumSectionSize(10);
    // Widths come last: sections exist only once the model is set.
    for (std::size_t i = 0; i < sections.size(); ++i) h->resizeSection(static_cast<int>(i), sections[i].second);
    return h;
}

void FollowHeader(const QHeaderView& header, TColumnListBase& list) {
    for (int i = 0; i < header.count() && i < LIST_COLUMNS; ++i) {
        const int left = header.sectionPosition(i);
        // Later columns start one pixel early: a section at 100 puts its column at 99.
        list.SetColPosition(i, i == 0 ? left : left - 1);
    }
    list.viewport()->update();
}
