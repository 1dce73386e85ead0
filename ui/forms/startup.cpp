/*
 * Decides whether the program may start, then runs its main window. RunArdentix gives
 * SystemQuestions to PassStartupChecks, which lets DecideStartup judge the answers and shows any
 * refusal or warning. Only after that do the splash and TdlgMain follow. The splash is the global
 * gSplash, deleted and set to null after a normal run, a terminated load or a caught exception.
 */
#include "uiforms/startup.h"

#include <QApplication>

#include "engine/ntlayer.h"
#include "uiforms/dlgmain.h"
#include "uiforms/dlgsmall.h"
#include "uiforms/uiservices.h"
#include "win32/user.h"
#include "win32/win32.h"

u32 SystemQuestions::VersionMask() { return osGetVersion(); }
bool SystemQuestions::IsServer() { return osIsServer() != 0; }
bool SystemQuestions::IsAdmin() { return ntIsAdmin() != 0; }

bool SystemQuestions::OtherInstance() {
    HWND other = FindWindowA("KXArdentix", nullptr);
    if (!other) return false;
    // The flags make the call ignore the zeros for position and size.
    SetWindowPos(other, HWND_TOP, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE);
    SetActiveWindow(other);
    return true;
}

bool SystemQuestions::DiskAdministratorOpen() {
    return FindWindowA("fdFrame", GetStringText(918)) != nullptr;
}

std::string SystemQuestions::ServicePack() {
    OSVERSIONINFOA info{};
    // GetVersionExA wants the structure's size first: five 4-byte fields and 128 characters make
    // 148.
    info.dwOSVersionInfoSize = 148;
    if (!GetVersionExA(&info)) return {};
    return std::string(info.szCSDVersion, strnlen(info.szCSDVersion, sizeof info.szCSDVersion));
}

u32 SystemQuestions::Sessions() {
    // A failing call reports no one, not whatever the count held before.
    DWORD read = 0, total = 0;
    BYTE* buffer = nullptr;
    NetSessionEnum(nullptr, nullptr, nullptr, 1, &buffer, 1, &read, &total, nullptr);
    return total;
}

bool PassStartupChecks(StartupQuestions& q) {
    StartupDecision d = DecideStartup(q);
    if (d.outcome == StartupOutcome::raiseOther) return false;
    if (d.outcome == StartupOutcome::refuse) {
        Services().MessageBox(d.caption, d.text, MsgButtons::ok, MsgIcon::stop);
        return false;
    }
    if (d.warning) Services().MessageBox(d.caption, d.text, MsgButtons::ok, MsgIcon::information);
    return true;
}

int RunArdentix(const std::vector<std::string>& args) {
    SystemQuestions q;
    if (!PassStartupChecks(q)) return 0;
    gSplash = new TdlgSplash;
    gSplash->show();
    // Lets the splash paint before the main window's constructor occupies this thread.
    QCoreApplication::processEvents();
    QApplication::setApplicationDisplayName("Ardentix");
    try {
        TdlgMain main(args);
        // A failed load has already shown its message.
        if (main.Terminated()) {
            delete gSplash;
            gSplash = nullptr;
            return 0;
        }
        main.show();
        QApplication::exec();
    } catch (const std::exception& e) {
        Services().MessageBox("Ardentix", e.what(), MsgButtons::ok, MsgIcon::stop);
    }
    delete gSplash;
    gSplash = nullptr;
    return 0;
}
