// What the forms ask of the desktop: message boxes, help, the wait cursor
// and the message queue. One object serves the program; tests put in one
// that answers by script and records what was shown, so no box blocks.
#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

enum class MsgButtons { ok, okCancel, yesNo, yesNoCancel };
enum class MsgIcon { none, information, warning, question, stop };
enum class MsgAnswer { ok, cancel, yes, no };

class UiServices {
public:
    virtual ~UiServices() = default;
    virtual MsgAnswer MessageBox(const std::string& caption, const std::string& text, MsgButtons buttons,
                                 MsgIcon icon) = 0;
    virtual void Help(const std::string& file, int command, int context) = 0;
    virtual void SetWaitCursor(bool on) = 0;
    virtual void ProcessMessages();
    // The system's default beep.
    virtual void Beep();
    // Qt's modal run of a dialog; tests may drive it instead.
    virtual int RunModal(class QDialog& d);
};

// The service in use; never null once the program or a test set it.
UiServices& Services();
void SetServices(UiServices* s);

// Real message boxes on the desktop.
class QtUiServices : public UiServices {
public:
    MsgAnswer MessageBox(const std::string& caption, const std::string& text, MsgButtons buttons,
                         MsgIcon icon) override;
    void Help(const std::string& file, int command, int context) override;
    void SetWaitCursor(bool on) override;
};

// Answers in turn from a script (then the first button), records every box.
class ScriptedServices : public UiServices {
public:
    struct Box {
        std::string caption, text;
        MsgButtons buttons;
        MsgIcon icon;
    };
    MsgAnswer MessageBox(const std::string& caption, const std::string& text, MsgButtons buttons,
                         MsgIcon icon) override;
    void Help(const std::string& file, int command, int context) override;
    void SetWaitCursor(bool on) override { waitCursor = on; }
    void Beep() override { ++beeps; }

    std::vector<MsgAnswer> answers;
    std::vector<Box> boxes;
    std::vector<int> helpContexts;
    bool waitCursor = false;
    int beeps = 0;
    // Called while a box is "shown", before it is answered.
    std::function<void(const Box&)> onBox;
};
