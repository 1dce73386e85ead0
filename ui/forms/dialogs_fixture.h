// The operation dialogs over the main window on a fresh machine: modal runs
// are answered by the test, the batch runs to its end in the progress
// dialog, and pictures of the dialogs are kept in the build folder.
#pragma once

#include <QTimer>
#include <filesystem>
#include <functional>

#include "forms_fixture.h"
#include "uiforms/dlgprogress.h"
#include "uilogic/vl_gui.h"
#include "uiwidgets/columnlist.h"
#include "uiwidgets/dlgcontrols.h"
#include "vmodel/vfilesystem.h"

namespace formstest {

// The control of that name in a dialog; a failure when it has none.
template <class W>
W* Named(QDialog& d, const char* name) {
    W* w = d.findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Types into an edit as a user leaves it.
inline void Enter(QDialog& d, const char* name, const QString& text) {
    auto* e = Named<TExitEdit>(d, name);
    if (!e) return;
    e->setText(text);
    emit e->textEdited(text);
    emit e->exited();
}

class DialogServices : public ScriptedServices {
public:
    int RunModal(QDialog& d) override {
        if (auto* progress = qobject_cast<TdlgProgress*>(&d)) {
            QTimer timer;
            timer.setInterval(0);
            QObject::connect(&timer, &QTimer::timeout, [progress] {
                if (progress->btnOK->isEnabled()) progress->btnOK->click();
            });
            timer.start();
            return d.exec();
        }
        modals.push_back(d.objectName().toStdString());
        if (onModal) return onModal(d);
        return mrCancel;
    }
    // Plays the user in a modal dialog and returns how it ended.
    std::function<int(QDialog&)> onModal;
    std::vector<std::string> modals;
};

class DialogTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        SetServices(&driver);
    }
    VPartition* Find(int disk, const std::function<bool(VPartition*)>& pred) {
        for (VPartition* p = gVEngine->GetDrive(static_cast<u32>(disk))->First(); p; p = p->Next())
            if (pred(p)) return p;
        return nullptr;
    }
    VPartition* ByLabel(int disk, const std::string& label) {
        return Find(disk, [&](VPartition* p) { return !p->IsFree() && PartitionLabel(p) == label; });
    }
    VPartition* FreeAt(int disk, u32 from) {
        return Find(disk, [&](VPartition* p) { return p->IsFree() && p->Start() >= from; });
    }
    void Select(VPartition* p) {
        ASSERT_NE(p, nullptr);
        const int disk = p->Drive()->diskNumber;
        const u32 start = p->Start();
        window->SelectDrive(disk);
        QApplication::processEvents();
        // The selection is by place: the drive's list was built again.
        VPartition* again = Find(disk, [&](VPartition* q) { return q->Start() == start && q->IsFree() == p->IsFree(); });
        ASSERT_NE(again, nullptr);
        window->PartPanelClick(window->GetPartPanel(again->Index()));
        ASSERT_EQ(gCurPartition, again->Index());
    }
    // Apply of a queue that needs the restart: the question answered Yes,
    // the warning about the restart OK.
    void ApplyForTheRestart() {
        driver.boxes.clear();
        driver.answers = {MsgAnswer::yes, MsgAnswer::ok};
        window->Action("mnuApplyChanges")->trigger();
        ASSERT_GE(driver.boxes.size(), 2u);
        EXPECT_EQ(driver.boxes[0].text, "Apply changes now?");
        EXPECT_EQ(driver.boxes[1].caption, "Warning");
    }
    // Each modal dialog in turn gets the next step; a step returns how the
    // dialog ended.
    std::vector<std::function<int(QDialog&)>> steps;
    void Script() {
        driver.onModal = [this](QDialog& d) {
            if (steps.empty()) {
                ADD_FAILURE() << "unexpected dialog " << d.objectName().toStdString();
                return int{mrCancel};
            }
            auto step = steps.front();
            steps.erase(steps.begin());
            return step(d);
        };
    }
    // The last box's text; empty when none was shown.
    std::string LastBox() const { return driver.boxes.empty() ? "" : driver.boxes.back().text; }
    static void Shoot(QWidget& w, const std::string& name) {
        std::filesystem::create_directories(ARDENTIX_SCREENSHOTS);
        w.show();
        QApplication::processEvents();
        w.grab().save(QString::fromStdString(std::string(ARDENTIX_SCREENSHOTS) + "/" + name + ".png"));
    }

    DialogServices driver;
};

}  // namespace formstest
