// The editor's edit fields: an optional upper-casing of what is typed (text
// put in by the program stays as it is, so a field left alone reads back
// the bytes it showed), a length limit where 0 means none, and the black or
// red text of an unchanged or changed field.
#pragma once

#include <QLineEdit>

namespace forms {

class FieldEdit : public QLineEdit {
    Q_OBJECT
public:
    FieldEdit(QWidget* parent, const QString& name, int maxLength, bool upperCase);
    void SetChangedLook(bool changed);
};

}  // namespace forms
