// The order of one boot-time run and what each result leads to.
#include <new>

#include "bootexec/bttybridge.h"
#include "bootexec/bttymain.h"
#include "bootexec/console.h"
#include "bootexec/ntregistry.h"
#include "bootexec/ntsystem.h"
#include "core/kxdebug.h"
#include "core/kxerrormgr.h"
#include "engine/enapi.h"
#include "model/textformat.h"

BTTYMain* BTTY = nullptr;
PREFERENCES* prefs = nullptr;

namespace {

constexpr u32 kAbortWaitMs = 5000;

// The boot-time host of the engine: no inspection log, no registry rebuild
// at stop (the run rebuilds it itself), the native restart.
const ENGINE_HOST kBootHost{1, nullptr, nullptr};

const char* Text(int id) {
    BTTY_UIBRIDGE* bridge = BttyBridge();
    return bridge ? bridge->GetString(id) : BttyStringText(id);
}

// A table text with one value; the text is data, never a format.
void PrintText(int id, TextArg arg) { ShowStr(kxFormatText(Text(id), {arg}).c_str()); }

}  // namespace

BTTY_UIBRIDGE* BttyBridge() { return dynamic_cast<BTTY_UIBRIDGE*>(ui); }

KXRESULT BTTYMain::Init(int argc, char** argv) {
    prefs = new PREFERENCES;
    if (!prefs) return KX_ERR_NO_MEMORY;
    ui = new (std::nothrow) BTTY_UIBRIDGE(prefs);
    if (!ui) return KX_ERR_NO_MEMORY;
    logFile = nullptr;

    // The options first, so that the tag check looks at the file the run
    // reads (BAT=). Their errors are reported after the engine start; with
    // them no file is checked, since none will be read.
    KXRESULT options = ParseOptions(argc, argv);
    if (options == KX_ERR_NO_MEMORY) return options;
    // A command line that names no batch file or an option this program does
    // not know runs nothing: it is said at once, with no wait for a key. The
    // machine boots as it did before the hand-over.
    if (options == KX_ERR_PARAMETER_PREFIX || options == KX_ERR_PARAMETER_UNKNOWN) {
        kxPrintf(options == KX_ERR_PARAMETER_UNKNOWN ? "ardboot: an option it does not know (error %u)\n"
                                                     : "ardboot: no /BAT= batch file, or an argument without / or - "
                                                       "(error %u)\n",
                 static_cast<unsigned>(options));
        PrintUsage();
        ntQuickBootRestore();
        return KX_ERR_CANCELLED;
    }

    int tagged = 0;
    KXRESULT r = options == KX_OK ? IsBatchFileTagged(&tagged, nullptr) : KX_OK;
    if (r == KX_ERR_FILE_OPEN || r == KX_ERR_FILE_READ) {
        ntBootDisplaySplashScreen(SPLASH_START);
        // The file may lie on a partition that a change cut short left with
        // the marker type: the engine's start gives it back, whose files the
        // next start can reach.
        enSetEngineHost(&kBootHost);
        u32 unused = 0;
        if (enStartEngine(EN_START_ARGLIST, nullptr, argc, argv, &unused) != KX_OK) enStopEngine();
        kxPrintf("\n%s\n", Text(BTS_CANNOT_READ_BATCH));
        PressAnyKeyPrompt();
        kxPrintf("\n");
        ntQuickBootRestore();
        return KX_ERR_CANCELLED;
    }
    if (r != KX_OK) {
        ntBootDisplaySplashScreen(SPLASH_START);
        ntQuickBootRestore();
        return r;
    }
    if (tagged) return KX_ERR_CANCELLED;

    ntBootDisplaySplashScreen(SPLASH_START);
    kxPrintf("\n");
    ShowStr(Text(BTS_PREPARING));
    kxPrintf("\n");
    if (kxNtKbhit(kAbortWaitMs, '.')) {
        ntQuickBootRestore();
        return KX_ERR_CANCELLED;
    }

    kxPrintf("\n");
    enSetEngineHost(&kBootHost);
    u32 out = 0;
    r = enStartEngine(EN_START_ARGLIST, nullptr, argc, argv, &out);
    if (r != KX_OK) {
        kxPrintf("\n");
        PrintText(BTS_ERROR_INITIALIZING, TextArg(r));
        // Nothing will run: the machine must boot as it did before.
        ntQuickBootRestore();
        return r;
    }
    r = ParseCmdLine(argc, argv);
    if (r != KX_OK) ntQuickBootRestore();
    return r;
}

BTTYMain::~BTTYMain() {
    if (logFile) kxFileClose(logFile);
    logFile = nullptr;
    enStopEngine();
    delete[] BatchFilePath;
    BatchFilePath = nullptr;
    delete ui;
    ui = nullptr;
    delete prefs;
    prefs = nullptr;
    enSetEngineHost(nullptr);
}

namespace ardboot {

int main(int argc, char** argv) {
    BTTY = new (std::nothrow) BTTYMain;
    if (!BTTY) return -1;
    KXRESULT r = BTTY->Init(argc, argv);
    if (r == KX_OK) {
        // The engine start made the error manager.
        r = G_pErrorList ? static_cast<KXRESULT>(G_pErrorList->SetupErrorList(100, 30, 96)) : KX_ERR_NO_MEMORY;
    }
    if (r == KX_OK) r = BTTY->Execute();

    if (r != KX_OK && r != KX_ERR_CANCELLED) {
        BTTY_UIBRIDGE* bridge = BttyBridge();
        int saved = bridge ? bridge->GetSavedErrorCount() : 0;
        if (saved && r == static_cast<KXRESULT>(KX_ERR_TOO_MANY_ERRORS))
            r = static_cast<KXRESULT>(bridge->GetSavedError(0)->code);
        kxPrintf("\n\n");
        PrintText(BTS_ERROR_EXECUTING, TextArg(r));
        if (bridge) {
            if (saved) bridge->ShowErrors();
            else bridge->ShowError(static_cast<int>(r));
        }
        if (nt2ndRebootNeeded()) ShowStr(Text(BTS_WILL_NOW_REBOOT));
        PressAnyKeyPrompt();
        kxPrintf("\n");
    }
    if (nt2ndRebootNeeded()) {
        if (r == KX_OK) {
            ShowStr(Text(BTS_REBOOTING_DOTS));
            ntQuickBoot();
        } else {
            enReboot(Text(BTS_NOW_REBOOTING));
        }
    }
    delete BTTY;
    BTTY = nullptr;
    return 0;
}

}  // namespace ardboot
