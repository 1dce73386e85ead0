/*
 * Shows the partition types in a list with the caller's current one selected, and runs until a
 * button or a double click ends it. Button1Click turns the text of the chosen item back into a
 * byte and stores it through type_, while Cancel leaves the byte alone. The form keeps only the
 * pointer, so the byte must outlive it.
 */
#include "type_picker.h"

#include "codec/type_names.h"
#include "ui_services.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace forms {

TPartitionType::TPartitionType(QWidget* owner, std::uint8_t* type) : ModalForm(owner), type_(type) {
    setObjectName("TPartitionType");
    setWindowTitle("Partition Types");
    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName("ListBox1");
    ListBox1->setMinimumSize(330, 260);
    Button1 = new QPushButton("&Ok", this);
    Button1->setObjectName("Button1");
    Button1->setDefault(true);
    Button2 = new QPushButton("&Cancel", this);
    Button2->setObjectName("Button2");
    Button2->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ListBox1);
    layout->addLayout(buttons);

    connect(Button1, &QPushButton::clicked, this, &TPartitionType::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TPartitionType::Button2Click);
    connect(ListBox1, &QListWidget::itemDoubleClicked, this, &TPartitionType::OnDblClick);

    // OnCreate: the items, the one naming the current byte selected.
    ListBox1->clear();
    for (const std::string& item : codec::PartitionTypeItems()) ListBox1->addItem(QString::fromStdString(item));
    ListBox1->setCurrentRow(static_cast<int>(codec::PartitionTypeSelection(*type_)));
    // Comes last, because the size is fixed from the finished layout.
    FitAndCentre();
}

void TPartitionType::Button1Click() {
    QList<QListWidgetItem*> chosen = ListBox1->selectedItems();
    // With nothing selected the form stays open after the message.
    if (chosen.isEmpty()) {
        Ui().Message(this, "Information", "Please select a partition type.", Buttons::ok, Icon::information);
        return;
    }
    // A text that yields no type leaves the caller's byte as it was, yet the form still closes
    // with OK.
    if (std::optional<std::uint8_t> t = codec::PartitionTypeOfItem(chosen.front()->text().toStdString())) *type_ = *t;
    done(kResultOk);
}

void TPartitionType::Button2Click() { done(kResultCancel); }

void TPartitionType::OnDblClick(QListWidgetItem*) { Button1Click(); }

}  // namespace forms
