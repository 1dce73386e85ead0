// TPartitionType: the modal list of common partition types; it reads the
// caller's type byte when it opens and replaces it when it closes with OK.
#pragma once

#include "modal_form.h"

#include <cstdint>

class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace forms {

class TPartitionType : public ModalForm {
    Q_OBJECT
public:
    TPartitionType(QWidget* owner, std::uint8_t* type);

    QListWidget* ListBox1;
    QPushButton* Button1;  // "&Ok"
    QPushButton* Button2;  // "&Cancel"

public slots:
    void Button1Click();
    void Button2Click();
    void OnDblClick(QListWidgetItem* item);

private:
    std::uint8_t* type_;
};

}  // namespace forms
