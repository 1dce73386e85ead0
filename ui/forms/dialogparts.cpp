#include "uiforms/dialogparts.h"

#include "core/uibridge.h"
#include "uiforms/uiservices.h"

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
