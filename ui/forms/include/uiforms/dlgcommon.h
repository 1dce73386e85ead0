// What the operation dialogs share: controls placed where the form puts
// them, the partition's name and sizes as the main window writes them, the
// error box of a code, the Help button, and the typing filter of label
// edits that never lets an edit hold a label its command refuses.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <functional>
#include <string>

#include "core/kxtypes.h"
#include "uiforms/lngform.h"

class CI_LABEL;
class VL_GUI;
class VPartition;
struct PROCESS_INFORMATION;

QLabel* PlaceLabel(QWidget* parent, const char* name, const QString& text, const QRect& r);
QPushButton* PlaceButton(QWidget* parent, const char* name, const QString& text, const QRect& r);
// A read-only memo without a frame, as the advisory texts use.
QPlainTextEdit* PlaceMemo(QWidget* parent, const char* name, const QRect& r);
// OK (default), Cancel and Help in a row or a column from r's corner.
void ConnectCancelAndHelp(TlngForm* form, QPushButton* cancel, QPushButton* help);

// The main window's formatter, or a plain one without the main window.
VL_GUI& Gui();
QString PartName(VPartition* p);
QString SizeText(double mb, bool grouped);
// DisplayError through ui with severity 96; nothing for 0.
void ShowCode(long long code);
// The memo keeps its text when the command's message is the same.
void ShowMessage(QPlainTextEdit* memo, u32 messageId);

// The text the edit would hold once ch replaces the selection at the caret.
QString TextAfterKey(const QLineEdit* edit, const QString& ch);

// Drops a typed character whose label the command refuses, with a beep.
// fsType gives the type to check against at the moment of the key.
class LabelKeyFilter : public QObject {
public:
    LabelKeyFilter(QLineEdit* edit, CI_LABEL* cmd, std::function<u8()> fsType, bool restoreOnRefusal);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QLineEdit* edit_;
    CI_LABEL* cmd_;
    std::function<u8()> fsType_;
    bool restore_;
};

// The label edit's length by the type: 0 is no label at all.
void SetLabelLimit(QLineEdit* edit, int maxLength);
int LabelLimit(const QLineEdit* edit);

// Starts a command line as the outside tools are started: the program by
// the line's first word, no inherited handles, its window shown normally.
bool StartCommandLine(const std::string& commandLine, PROCESS_INFORMATION* started);
