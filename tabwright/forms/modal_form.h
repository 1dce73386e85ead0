// The base of the editor's modal forms: results as the system's forms give
// them (1 OK, 2 Cancel), Escape and the close box answering Cancel, and a
// fixed size centred on the screen.
#pragma once

#include <QDialog>

namespace forms {

inline constexpr int kResultOk = 1;
inline constexpr int kResultCancel = 2;

class ModalForm : public QDialog {
    Q_OBJECT
public:
    explicit ModalForm(QWidget* owner);
    // Through Ui(), so tests can take the form's part.
    virtual int ShowModal();
    void reject() override { done(kResultCancel); }

protected:
    // Fixes the size the layout asks for and centres the form.
    void FitAndCentre();
};

}  // namespace forms
