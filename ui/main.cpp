// ardentix: the windowed partition manager.
#include <QApplication>
#include <csignal>
#include <pthread.h>
#include <string>
#include <vector>

#include "uiforms/appsetup.h"
#include "uiforms/startup.h"
#include "uiwizards/rebalance.h"

int main(int argc, char** argv) {
    // Threads Qt starts take the mask in force: interrupt and terminate must
    // reach only this thread, which holds them while it writes a disk.
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &held, nullptr);
    QApplication app(argc, argv);
    pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
    SetUpLook();
    RegisterWizards();
    std::vector<std::string> args(argv + 1, argv + argc);
    return RunArdentix(args);
}
