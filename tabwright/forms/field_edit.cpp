#include "field_edit.h"

#include <QValidator>

namespace forms {
namespace {

// Upper-cases typed input; setText bypasses validators.
class UpperCase : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        input = input.toUpper();
        return Acceptable;
    }
};

}  // namespace

FieldEdit::FieldEdit(QWidget* parent, const QString& name, int maxLength, bool upperCase) : QLineEdit(parent) {
    setObjectName(name);
    setMaxLength(maxLength > 0 ? maxLength : 32767);
    if (upperCase) setValidator(new UpperCase(this));
    SetChangedLook(false);
}

void FieldEdit::SetChangedLook(bool changed) {
    QPalette p = palette();
    p.setColor(QPalette::Text, changed ? Qt::red : Qt::black);
    setPalette(p);
}

}  // namespace forms
