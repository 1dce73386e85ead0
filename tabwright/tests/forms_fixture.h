// The editor's forms on ntsim machines, driven through their named controls
// on Qt's offscreen platform. Message boxes and modal forms go to a scripted
// desktop that records them and answers as the test says.
#pragma once

#include "diskfixture.h"
#include "disklib/kxsystem.h"
#include "field_edit.h"
#include "main_form.h"
#include "testsupport.h"
#include "ui_services.h"
#include "win32/win32.h"

#include <QDialog>
#include <QPushButton>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace twforms {

struct Shown {
    std::string caption, text;
    forms::Buttons buttons;
    forms::Icon icon;
};

class ScriptedDesktop : public forms::UiServices {
public:
    int Message(QWidget*, const QString& caption, const QString& text, forms::Buttons buttons,
                forms::Icon icon) override {
        shown.push_back({caption.toStdString(), text.toStdString(), buttons, icon});
        if (buttons == forms::Buttons::ok) return forms::kIdOk;
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected question: " << text.toStdString();
            return forms::kIdNo;
        }
        int a = answers.front();
        answers.pop_front();
        return a;
    }
    // The form is shown, the next step of the script acts on it, and its
    // result is what the step left.
    int RunModal(QDialog& form) override {
        modal.push_back(form.objectName().toStdString());
        if (steps.empty()) {
            ADD_FAILURE() << "unexpected form: " << form.objectName().toStdString();
            return 2;
        }
        auto step = steps.front();
        steps.pop_front();
        form.setResult(0);
        form.show();
        step(form);
        return form.result();
    }

    std::vector<std::string> texts() const {
        std::vector<std::string> t;
        for (const Shown& s : shown) t.push_back(s.text);
        return t;
    }

    std::vector<Shown> shown;
    std::deque<int> answers;
    std::vector<std::string> modal;
    std::deque<std::function<void(QDialog&)>> steps;
};

class FormTest : public testing::Test {
protected:
    void SetUp() override { forms::SetUi(&desktop); }
    void TearDown() override {
        form.reset();
        forms::SetUi(nullptr);
        StopDiskSystem();
        win32::ResetForTests();
        EXPECT_TRUE(desktop.answers.empty()) << "answers left unused";
        EXPECT_TRUE(desktop.steps.empty()) << "form steps left unused";
    }

    // An ntsim machine; `patch` may change it before the editor starts.
    std::filesystem::path makeMachine(const std::string& layout) {
        machine = dir.path() / "m";
        testsupport::make_machine(machine, layout);
        use();
        return machine;
    }
    void use() {
        testsupport::use_machine(machine);
        win32::ResetForTests();
    }
    void appendIni(const std::string& text) {
        std::vector<std::uint8_t> ini = testsupport::read_file(machine / "machine.ini");
        ini.insert(ini.end(), text.begin(), text.end());
        testsupport::write_file(machine / "machine.ini", ini);
        win32::ResetForTests();
    }
    std::filesystem::path image(int disk) const { return machine / ("disks/disk" + std::to_string(disk) + ".img"); }

    void open() {
        form = std::make_unique<forms::TMainForm>();
        form->show();
        QApplication::setActiveWindow(form.get());
    }

    template <class T = forms::FieldEdit>
    static T* child(QWidget* w, const char* name) {
        T* c = w->findChild<T*>(name);
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    forms::FieldEdit* edit(const char* name) { return child(form.get(), name); }
    QPushButton* button(const char* name) { return child<QPushButton>(form.get(), name); }

    // Types over the whole text of an edit, as a user does.
    static void type(QLineEdit* e, const QString& text) {
        e->setFocus();
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        QTest::keyClicks(e, text);
    }
    static void click(QPushButton* b) {
        ASSERT_TRUE(b->isEnabled()) << b->objectName().toStdString() << " is disabled";
        QTest::mouseClick(b, Qt::LeftButton);
    }

    testsupport::TempDir dir;
    std::filesystem::path machine;
    ScriptedDesktop desktop;
    std::unique_ptr<forms::TMainForm> form;
};

}  // namespace twforms
