/*
 * Builds the main window in code and starts the disk library for it. The controls come first,
 * because the drive list must exist before drives can be added and the start error needs a window
 * to belong to. After a successful start the list is filled and the first drive selected; after a
 * failed one the constructor returns early, with the list empty. started_ carries that outcome to
 * the destructor, so the library is stopped only if it was started.
 */
#include "main_form.h"

#include "disklib/kxsystem.h"
#include "field_edit.h"
#include "ui_services.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace forms {
namespace {

// Indexed by the codec's field numbers, as are the widths below and the column heads in
// BuildControls, so the order of all three must agree. With the row number added these become
// object names, Boot1 to Size4.
const char* const kFieldNames[codec::kGridFields] = {"Boot", "Type", "BC", "BH", "BS", "EC", "EH", "ES", "SB", "Size"};
const int kFieldWidths[codec::kGridFields] = {40, 40, 52, 44, 52, 52, 44, 52, 96, 96};

QLabel* head(QWidget* parent, const char* text) {
    auto* l = new QLabel(text, parent);
    l->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    return l;
}

QPushButton* button(QWidget* parent, const char* name, const char* caption) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    // Keeps Enter in a grid field from pressing a button, which could otherwise start a save.
    b->setAutoDefault(false);
    return b;
}

}  // namespace

TMainForm::TMainForm() {
    setObjectName("TMainForm");
    setWindowTitle("Tolvane Partition Table Editor");
    BuildControls();

    // OnCreate: the library without partition lists, then the first drive.
    const u32 r = StartDiskSystem(KXD_OPT_NO_PARTITIONS, 0);
    if (r != KXD_OK) {
        QString text = QString("Error #%1 starting the Tolvane Engine.").arg(r);
        // Operating system errors come back as KXD_OS_ERROR_BASE plus the Windows code, so this
        // sum means that a file was not found.
        if (r == KXD_OS_ERROR_BASE + ERROR_FILE_NOT_FOUND) text += "\nUnable to load the KXVXD.VXD file.";
        Ui().Message(this, kApplicationTitle, text, Buttons::ok, Icon::warning);
        return;
    }
    started_ = true;
    // The list index and the library's drive index run together from 0, while the caption counts
    // from 1.
    for (u16 i = 0; i < gDiskSystem->driveCount; ++i) {
        const KXDrive* d = GetDrive(i);
        DriveList->addItem(QString("Drive %1 (%2 MB)").arg(d->number + 1).arg(d->SizeMB()));
    }
    DriveList->setCurrentIndex(0);
    // Setting the index in code does not emit activated, the signal OnSelectDrive listens to, so
    // the first drive has to be selected by hand.
    SelectDrive(0);
}

TMainForm::~TMainForm() {
    if (started_) StopDiskSystem();
}

void TMainForm::BuildControls() {
    auto* driveLabel = new QLabel("Hard Disk:", this);
    DriveList = new QComboBox(this);
    DriveList->setObjectName("DriveList");
    DriveList->setMinimumWidth(200);
    driveLabel->setBuddy(DriveList);
    DriveGeometry = new QLabel(this);
    DriveGeometry->setObjectName("DriveGeometry");
    auto* driveRow = new QHBoxLayout;
    driveRow->addWidget(driveLabel);
    driveRow->addWidget(DriveList);
    driveRow->addSpacing(16);
    driveRow->addWidget(DriveGeometry, 1);

    PartitionTable = new QGroupBox(this);
    PartitionTable->setObjectName("PartitionTable");
    auto* grid = new QGridLayout(PartitionTable);
    grid->setHorizontalSpacing(6);
    // Two rows of heads: this one spans the three CHS columns of the start, 3 to 5, and of the
    // end, 6 to 8; the next has one head per field. Fields sit one column to the right of their
    // number because column 0 holds the row labels.
    grid->addWidget(head(PartitionTable, "Starting"), 0, 3, 1, 3);
    grid->addWidget(head(PartitionTable, "Ending"), 0, 6, 1, 3);
    grid->addWidget(head(PartitionTable, "Sectors"), 0, 9);
    const char* heads[] = {"Boot", "Type", "Cyl", "Head", "Sector", "Cyl", "Head", "Sector", "Before", "Sectors"};
    for (int f = 0; f < codec::kGridFields; ++f) grid->addWidget(head(PartitionTable, heads[f]), 1, f + 1);
    for (int r = 0; r < 4; ++r) {
        // The ampersand makes Alt+1 to Alt+4 shortcuts; the buddy set at the end of the loop sends
        // the focus to that row's Boot field.
        RowLabel[r] = new QLabel(QString("&%1").arg(r + 1), PartitionTable);
        RowLabel[r]->setObjectName(QString("Row%1").arg(r + 1));
        grid->addWidget(RowLabel[r], r + 2, 0);
        for (int f = 0; f < codec::kGridFields; ++f) {
            const bool upper = f == codec::kBoot || f == codec::kType;
            // The 0 means no length limit. Only Boot and Type are upper-cased as typed.
            auto* e = new FieldEdit(PartitionTable, QString("%1%2").arg(kFieldNames[f]).arg(r + 1), 0, upper);
            e->setFixedWidth(kFieldWidths[f]);
            e->installEventFilter(this);
            // Fires for texts set by the program as well as for typing, so OnChange cannot take
            // each call for an edit by the user.
            connect(e, &QLineEdit::textChanged, this, &TMainForm::OnChange);
            Grid[r][f] = e;
            grid->addWidget(e, r + 2, f + 1);
        }
        RowLabel[r]->setBuddy(Grid[r][codec::kBoot]);
    }
    // An empty column after the last field takes the spare width, so the fixed-width fields stay
    // together on the left.
    grid->setColumnStretch(codec::kGridFields + 1, 1);

    EpbrButton = button(this, "EpbrButton", "Goto &EPBR");
    WriteButton = button(this, "WriteButton", "&Save Changes");
    ParentButton = button(this, "ParentButton", "Goto &Parent");
    BootRecordButton = button(this, "BootRecordButton", "&Boot Record");
    DiscardButton = button(this, "DiscardButton", "&Discard Changes");
    btnSetType = button(this, "btnSetType", "Set &Type");
    // These three start disabled because no partition is chosen while the window is being built.
    BootRecordButton->setEnabled(false);
    DiscardButton->setEnabled(false);
    btnSetType->setEnabled(false);
    auto* buttons = new QGridLayout;
    buttons->addWidget(EpbrButton, 0, 0);
    buttons->addWidget(WriteButton, 0, 1);
    buttons->addWidget(ParentButton, 1, 0);
    buttons->addWidget(DiscardButton, 1, 1);
    buttons->addWidget(BootRecordButton, 0, 2);
    buttons->addWidget(btnSetType, 1, 2);
    buttons->setColumnStretch(3, 1);

    auto* info = new QGroupBox("Partition Information", this);
    info->setObjectName("PartitionInformation");
    Description = new QLabel(info);
    Description->setObjectName("Description");
    Description->setMinimumHeight(20);
    (new QVBoxLayout(info))->addWidget(Description);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(driveRow);
    layout->addWidget(PartitionTable);
    layout->addLayout(buttons);
    layout->addWidget(info);

    // activated comes only from a choice by the user, so filling the list or setting its index in
    // code does not run OnSelectDrive.
    connect(DriveList, &QComboBox::activated, this, &TMainForm::OnSelectDrive);
    connect(EpbrButton, &QPushButton::clicked, this, &TMainForm::EpbrButtonClick);
    connect(ParentButton, &QPushButton::clicked, this, &TMainForm::ParentButtonClick);
    connect(WriteButton, &QPushButton::clicked, this, &TMainForm::WriteButtonClick);
    connect(BootRecordButton, &QPushButton::clicked, this, &TMainForm::EditBootRecord);
    connect(DiscardButton, &QPushButton::clicked, this, &TMainForm::DiscardButtonClick);
    connect(btnSetType, &QPushButton::clicked, this, &TMainForm::btnSetTypeClick);
}

}  // namespace forms
