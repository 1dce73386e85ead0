// A panel that hosts one page at a time, a label that takes its parent's
// font face, and an edit that accepts only a floating-point number.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <functional>

class TFormPanel : public QWidget {
    Q_OBJECT
public:
    explicit TFormPanel(QWidget* parent = nullptr);
    void SetNewForm(QWidget* form);
    void ClearForm();
    QWidget* CurrentForm() const { return current_; }
    bool DestroyForms = false;

private:
    QPointer<QWidget> current_;
};

class TIntlLabel : public QLabel {
    Q_OBJECT
public:
    explicit TIntlLabel(const QString& text = {}, QWidget* parent = nullptr);
    // Takes the parent's font face, keeping its own style and size.
    void Loaded();
};

class TDoubleEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TDoubleEdit(QWidget* parent = nullptr) : QLineEdit(parent) {}
    // The user is told of a text that is no number; tests answer it.
    std::function<void(const QString& text, const QString& caption)> ShowError;
    // Whether leaving the field passed the check.
    bool CheckValue();

signals:
    void exited();

protected:
    void focusOutEvent(QFocusEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
};
