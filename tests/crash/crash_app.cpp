// The windowed program's own changes over a machine, for the power cuts:
//
//   crash_app ROW MACHINE run|start
//
// starts the engine as the program starts it (its recovery runs), then
// with "run" makes the row's change. Exit status 0 when all went.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/enapi.h"
#include "harness_app.h"
#include "recording_bridge.h"
#include "testsupport.h"
#include "win32/system.h"
#include "win32/win32.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: crash_app ROW MACHINE run|start\n", stderr);
        return 2;
    }
    const crash::AppRow* row = crash::FindAppRow(argv[1]);
    const std::string what = argv[3];
    if (!row || (what != "run" && what != "start")) {
        std::fprintf(stderr, "crash_app: no row %s or no step %s\n", argv[1], argv[3]);
        return 2;
    }
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    testsupport::use_machine(argv[2]);
    win32::ResetForTests();
    testsupport::RecordingBridge bridge;
    static char program[] = "C:\\ARDENTIX\\ardentix.exe";
    char* args[] = {program, nullptr};
    if (KXRESULT r = enStartEngine(EN_START_ARGLIST, nullptr, 1, args, nullptr)) {
        std::fprintf(stderr, "crash_app: the engine does not start (%lu)\n", static_cast<unsigned long>(r));
        return 1;
    }
    const int status = what == "run" ? row->run() : 0;
    if (what == "start" && row->started) std::printf("records: %s\n", row->started().c_str());
    enStopEngine();
    if (status != 0) std::fprintf(stderr, "crash_app: %s failed (%d)\n%s", argv[1], status,
                                  win32::OutputDebugStringCapture(true));
    return status;
}
