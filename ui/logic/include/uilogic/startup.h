// The refusals before the program's first window: the system, the user and
// the situations in which the partition manager must not run.
#pragma once

#include <string>

#include "core/kxtypes.h"

// What the checks ask of the system; each is asked only once the checks
// before it passed.
class StartupQuestions {
public:
    virtual ~StartupQuestions() = default;
    virtual u32 VersionMask() = 0;
    virtual bool IsServer() = 0;
    virtual bool IsAdmin() = 0;
    virtual bool OtherInstance() = 0;
    virtual bool DiskAdministratorOpen() = 0;
    virtual std::string ServicePack() = 0;
    virtual u32 Sessions() = 0;
};

enum class StartupOutcome { run, refuse, raiseOther };

struct StartupDecision {
    StartupOutcome outcome = StartupOutcome::run;
    std::string text;   // the refusal, or the connected-users warning
    std::string caption;
    bool warning = false;  // run after showing text with the information icon
};

StartupDecision DecideStartup(StartupQuestions& q);
