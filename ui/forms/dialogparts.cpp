#include "uiforms/dialogparts.h"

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
