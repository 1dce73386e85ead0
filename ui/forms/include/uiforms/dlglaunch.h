// Starts an outside program and keeps the window alive until it ends; the
// about box; the credits.
#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <string>

#include "uiforms/lngform.h"

class TdlgLaunchWait : public TlngForm {
public:
    TdlgLaunchWait(QWidget* owner, const std::string& programName, const std::string& commandLine);
    ~TdlgLaunchWait() override;
    QLabel* LaunchIcon;
    QLabel* LaunchLabel;
    QTimer* Timer1;
    // Tells a failed start from a program that ended with 0: exitCode_ also begins at 0, so
    // ExitCode has a meaning only when this is true.
    bool Launched() const { return launched_; }
    unsigned long ExitCode() const { return exitCode_; }
    void OnTimer();

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void FormCreate(QWidget* owner);
    // Held by value, so the form does not depend on the lifetime of the strings the constructor
    // takes by reference.
    std::string commandLine_;
    std::string programName_;
    // Untyped pointers, so this header needs no system header for process types; null until a
    // process is started.
    void* process_ = nullptr;
    void* thread_ = nullptr;
    bool launched_ = false;
    unsigned long exitCode_ = 0;
};

class TAboutBox : public TlngForm {
public:
    explicit TAboutBox(QWidget* owner = nullptr);
    QLabel* ProductName;
    QLabel* Version;
    // A button rather than a label, so that it can take a click.
    QPushButton* VersionNum;
    QLabel* Warning;
    QPushButton* OKButton;
    QPushButton* Button1;
    void VersionNumClick();
    void Button1Click();
};

class TdlgCredits : public TlngForm {
public:
    explicit TdlgCredits(QWidget* owner = nullptr);
    QPlainTextEdit* Memo1;
    QPushButton* btnClose;
};

// The lines of the credits, in their order.
int CreditLineCount();
const char* CreditLine(int i);
