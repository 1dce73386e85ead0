// What the editor's forms ask of the user's desktop: message boxes and modal
// runs of other forms. One instance serves every form; tests put in their
// own, which answers by script, so no test ever waits on a box.
#pragma once

#include <QString>

class QDialog;
class QWidget;

namespace forms {

enum class Buttons { ok, yesNo };
enum class Icon { none, information, question, warning };

// Answers, as the system's message boxes give them.
inline constexpr int kIdOk = 1;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// The title of the program, the caption of its boxes without one of their own.
extern const char* const kApplicationTitle;

class UiServices {
public:
    virtual ~UiServices() = default;
    virtual int Message(QWidget* parent, const QString& caption, const QString& text, Buttons buttons, Icon icon);
    // Shows a form modally and returns its result.
    virtual int RunModal(QDialog& form);
};

UiServices& Ui();
// Null puts the desktop's own back.
void SetUi(UiServices* services);

}  // namespace forms
