// Modal dialogs driven as a user would: each dialog shown runs the steps
// its test gave for its name, one after the other, each tried again on
// every turn of the dialog's loop until it reports itself done.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forms_fixture.h"
#include "uiforms/uiservices.h"
#include "uilogic/partrows.h"
#include "uilogic/vl_gui.h"
#include "uiwidgets/partpanel.h"

namespace opdialogs {

class DialogDriver : public ScriptedServices {
public:
    using Step = std::function<bool(QDialog&)>;

    int RunModal(QDialog& d) override {
        const std::string name = d.objectName().toStdString();
        shown.push_back(name);
        std::vector<Step> steps = scripts[name];
        scripts.erase(name);
        std::size_t next = 0;
        QTimer timer;
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (next < steps.size() && d.isVisible() && steps[next](d)) ++next;
        });
        timer.start();
        const int r = d.exec();
        results.push_back(r);
        return r;
    }
    // The steps of the next dialog of that name.
    void On(const std::string& name, std::vector<Step> steps) { scripts[name] = std::move(steps); }

    std::map<std::string, std::vector<Step>> scripts;
    std::vector<std::string> shown;
    std::vector<int> results;
};

// The main window whose dialogs are driven by script.
class DialogTest : public formstest::WindowTest {
protected:
    void SetUp() override {
        formstest::WindowTest::SetUp();
        SetServices(&driver);
    }
    VPartition* Labelled(const std::string& label) {
        for (VPartition* p = gVEngine->GetFirstPartition(); p; p = gVEngine->GetNextPartition(p))
            if (PartitionLabel(p).rfind(label, 0) == 0) return p;
        ADD_FAILURE() << "no partition " << label;
        return nullptr;
    }
    // The partition chosen in the main window as a user does: its disk, then its block.
    void Select(VPartition* p) {
        window->SelectDrive(p->Drive()->diskNumber);
        QTest::mouseClick(window->GetPartPanel(p->Index()), Qt::LeftButton, {}, QPoint(3, 3));
        ASSERT_EQ(gCurPartition, p->Index());
    }
    // Apply of the queue at once: its question answered Yes, its progress
    // dialog ended with OK; the boxes shown after the question are kept.
    void ApplyAtOnce() {
        driver.On("TdlgProgress", {[](QDialog& d) {
            auto* ok = d.findChild<QPushButton*>("btnOK");
            if (!ok || !ok->isEnabled()) return false;
            ok->click();
            return true;
        }});
        const std::size_t before = driver.boxes.size();
        driver.answers = {MsgAnswer::yes};
        window->mnuApplyChangesClick();
        ASSERT_GT(driver.boxes.size(), before);
        EXPECT_EQ(driver.boxes[before].text, "Apply changes now?");
        driver.boxes.erase(driver.boxes.begin() + static_cast<std::ptrdiff_t>(before));
    }
    DialogDriver driver;
};

template <class T>
T* Child(QDialog& d, const char* name) {
    T* w = d.findChild<T*>(name);
    if (!w) ADD_FAILURE() << "no control " << name << " in " << d.objectName().toStdString();
    return w;
}

// The window's picture, kept in the build folder for people to look at.
inline void Screenshot(QWidget& w, const std::string& name) {
    std::filesystem::create_directories(ARDENTIX_SCREENSHOTS);
    w.grab().save(QString::fromStdString(std::string(ARDENTIX_SCREENSHOTS) + "/" + name + ".png"));
}

}  // namespace opdialogs
