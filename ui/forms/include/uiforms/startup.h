// The start of the windowed program: the refusals before any window, the
// splash form, the main window and the message loop.
#pragma once

#include <string>
#include <vector>

#include "uilogic/startup.h"

// The questions asked of the running system.
class SystemQuestions : public StartupQuestions {
public:
    u32 VersionMask() override;
    bool IsServer() override;
    bool IsAdmin() override;
    bool OtherInstance() override;
    bool DiskAdministratorOpen() override;
    std::string ServicePack() override;
    u32 Sessions() override;
};

// Runs the checks; shows a refusal or the connected-users warning. False
// when the program must end now.
bool PassStartupChecks(StartupQuestions& q);

// The whole run after QApplication exists; returns the exit code.
int RunArdentix(const std::vector<std::string>& args);
