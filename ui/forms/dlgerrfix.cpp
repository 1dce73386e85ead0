/*
 * Builds the two forms that ask how to deal with cross-linked files and with lost clusters. Each
 * constructor stacks its controls in a vertical layout and finishes with the shared button row,
 * whose clicks store mrOK or mrCancel as the form's modal result. Nothing is repaired here: the
 * choice stays in the radio buttons, none of which is checked at the start.
 */
#include "uiforms/dlgerrfix.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

template <class T>
T* Named(T* w, const char* name) {
    w->setObjectName(name);
    return w;
}

// The new buttons are handed back through the reference parameters, so each form's own members
// point to them.
void AddButtons(TlngForm* form, QVBoxLayout* l, QPushButton*& ok, QPushButton*& cancel) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    ok = Named(new QPushButton("&Fix", form), "btnOK");
    cancel = Named(new QPushButton("&Ignore", form), "btnCancel");
    ok->setDefault(true);
    row->addWidget(ok);
    row->addWidget(cancel);
    l->addLayout(row);
    // The form is also the context object of the connection, so Qt drops the handler when the form
    // is destroyed. The lambda copies the form pointer and keeps no reference to the caller's
    // button variables.
    QObject::connect(ok, &QPushButton::clicked, form, [form] { form->SetModalResult(mrOK); });
    QObject::connect(cancel, &QPushButton::clicked, form, [form] { form->SetModalResult(mrCancel); });
}

}  // namespace

TdlgErrCrssLnk::TdlgErrCrssLnk() {
    setObjectName("TdlgErrCrssLnk");
    setWindowTitle("Error - Cross-linked files");
    auto* l = new QVBoxLayout(this);
    l->addWidget(new QLabel("The following files or folders are cross-linked:", this));
    lbxFiles = Named(new TListBoxInt(this), "lbxFiles");
    l->addWidget(lbxFiles);
    auto* memo = new QPlainTextEdit(this);
    memo->setReadOnly(true);
    memo->setPlainText("A crosslink occurs when two or more files use the same cluster (area of a disk) at the same "
                       "time.  Except in unusual circumstances, the data in the crosslinked clusters(s) is correct for "
                       "only one of the files.");
    memo->setFixedHeight(60);
    l->addWidget(memo);
    // The three radio buttons share one parent, which makes them mutually exclusive in Qt without
    // a button group. A parent of its own for one of them would let two be checked at once.
    rbtnSaveAll = Named(new QRadioButton("&Give each file a separate copy of the shared cluster(s).", this), "rbtnSaveAll");
    rbtnDeleteAll = Named(new QRadioButton("&Delete all affected files.", this), "rbtnDeleteAll");
    rbtnSaveOne = Named(new QRadioButton("&Keep selected file and delete others", this), "rbtnSaveOne");
    l->addWidget(rbtnSaveAll);
    l->addWidget(rbtnDeleteAll);
    l->addWidget(rbtnSaveOne);
    AddButtons(this, l, btnOK, btnCancel);
}

TdlgErrLstClust::TdlgErrLstClust() {
    setObjectName("TdlgErrLstClust");
    setWindowTitle("Error - Lost clusters");
    auto* l = new QVBoxLayout(this);
    l->addWidget(new QLabel("Lost clusters were found on the drive", this));
    rbtnSave = Named(new QRadioButton("&Save lost clusters to a file", this), "rbtnSave");
    rbtnDelete = Named(new QRadioButton("&Delete lost clusters", this), "rbtnDelete");
    l->addWidget(rbtnSave);
    l->addWidget(rbtnDelete);
    AddButtons(this, l, btnOK, btnCancel);
}
