// The main window on a fresh machine of a layout, its boxes answered by
// script.
#pragma once

#include <QApplication>
#include <QTest>
#include <memory>
#include <sstream>

#include "core/prefs.h"
#include "entest.h"
#include "uiforms/dlgmain.h"
#include "uiforms/uiservices.h"
#include "vmodel/commands.h"
#include "vmodel/vdrive.h"
#include "vmodel/vengine.h"
#include "vmodel/vpartition.h"

namespace formstest {

class WindowTest : public entest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        // The preferences sector is searched again on each machine.
        PreferencesSector = 0;
        SetServices(&services);
    }
    void TearDown() override {
        window.reset();
        SetServices(nullptr);
        MachineTest::TearDown();
    }
    void Open(const std::vector<std::string>& args = {}) {
        window = std::make_unique<TdlgMain>(args);
        ASSERT_FALSE(window->Terminated()) << (services.boxes.empty() ? "" : services.boxes[0].text);
        window->show();
        QApplication::processEvents();
        window->RefreshDisplay();
    }
    // A partition of the table as sfdisk reads it: start and size.
    struct Entry {
        u32 start, size;
        std::string type;
    };
    std::vector<Entry> SfdiskEntries(int disk) {
        auto r = testsupport::run({"sfdisk", "--dump", Image(disk).string()});
        std::vector<Entry> out;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            auto s = line.find("start="), z = line.find("size="), t = line.find("type=");
            if (s == std::string::npos || z == std::string::npos) continue;
            out.push_back({static_cast<u32>(std::stoul(line.substr(s + 6))), static_cast<u32>(std::stoul(line.substr(z + 5))),
                           line.substr(t + 5, line.find_first_of(", \n", t + 5) - t - 5)});
        }
        return out;
    }

    ScriptedServices services;
    std::unique_ptr<TdlgMain> window;
};

}  // namespace formstest
