// tabwright: the partition-table editor, on the machine NTSIM_MACHINE names.
#include "app_setup.h"
#include "main_form.h"
#include "win32/win32.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    forms::SetUpApplication(app);
    forms::TMainForm form;
    // The load error is printed only when its text is not empty; either way the program ends with
    // status 1 before a window is shown.
    if (!form.Started()) {
        if (*win32::MachineLoadError()) std::fprintf(stderr, "tabwright: %s\n", win32::MachineLoadError());
        return 1;
    }
    form.show();
    return app.exec();
}
