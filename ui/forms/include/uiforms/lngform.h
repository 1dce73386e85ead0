// The base of every form: its texts come from the string table by id, and
// it keeps the old modal results: a result set while the form's work runs
// closes the form only once that work has returned, and every close asks
// the form first.
#pragma once

#include <QDialog>
#include <string>

#include "uitext/strings.h"

inline constexpr int mrNone = 0;
inline constexpr int mrOK = 1;
inline constexpr int mrCancel = 2;

class TlngForm : public QDialog {
    Q_OBJECT
public:
    explicit TlngForm(QWidget* owner = nullptr);

    static std::string GetString(int id) { return ::GetString(id); }
    static QString Text(int id);
    static std::string MakeString(const char* text) { return ::MakeString(text); }

    int ModalResult() const { return modalResult_; }
    void SetModalResult(int r);
    // A close request that arrives once the current event is handled.
    void PostClose();
    int helpContext = 0;

protected:
    // Runs once, when the form is first shown.
    virtual void FormActivate() {}
    virtual bool FormCloseQuery() { return true; }
    // While the work of FormActivate runs, results are only recorded.
    bool InWork() const { return inWork_; }
    // For the close question: the result a close ends with.
    void SetModalResultQuietly(int r) { modalResult_ = r; }

    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void reject() override;

private:
    void TryClose(int r);
    int modalResult_ = mrNone;
    bool activated_ = false;
    bool inWork_ = false;
};
