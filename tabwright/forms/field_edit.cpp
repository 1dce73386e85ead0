#include "field_edit.h"

namespace forms {

// Only what the user types: a validator would also change the text the
// program puts in.
FieldEdit::FieldEdit(QWidget* parent, const QString& name, int maxLength, bool upperCase) : QLineEdit(parent) {
    setObjectName(name);
    setMaxLength(maxLength > 0 ? maxLength : 32767);
    if (upperCase) {
        connect(this, &QLineEdit::textEdited, this, [this](const QString& typed) {
            const QString upper = typed.toUpper();
            if (upper == typed) return;
            const int cursor = cursorPosition();
            setText(upper);
            setCursorPosition(cursor);
        });
    }
    SetChangedLook(false);
}

void FieldEdit::SetChangedLook(bool changed) {
    QPalette p = palette();
    p.setColor(QPalette::Text, changed ? Qt::red : Qt::black);
    setPalette(p);
}

}  // namespace forms
