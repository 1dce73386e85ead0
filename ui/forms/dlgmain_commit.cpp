// Committing the queued operations, discarding them, closing while some are
// queued or a restart is due, and the outside tools with the system's disk
// checker.
#include <QApplication>

#include "core/restart.h"
#include "engine/enapi.h"
#include "uiforms/dlgcommon.h"
#include "uiforms/dlglaunch.h"
#include "uiforms/dlgmain.h"
#include "uiforms/dlgsmall.h"
#include "uiforms/uiservices.h"
#include "vmodel/commands.h"
#include "vmodel/vengine.h"
#include "vmodel/vfilesystem.h"
#include "vmodel/vpartition.h"
#include "win32/process.h"
#include "win32/registry.h"
#include "win32/system.h"

namespace {

constexpr int kApplyNow = 589, kApplyCaption = 763, kDiscardNow = 611, kDiscardCaption = 760,
              kNoActiveCaption = 884, kNoActive = 883, kRepairDisk = 889, kInformation = 876,
              kChangesMade = 833, kConfirm = 834, kRestartCaption = 904, kRestartForLetters = 892,
              kToolCaption = 903, kToolApplyFirst = 900, kToolLiveNot = 901, kToolRestart = 902;

// One argument of a command line, quoted when it holds a blank, so that a
// folder with blanks in its name stays one argument.
std::string Argument(const std::string& a) {
    return a.find_first_of(" \t") == std::string::npos ? a : "\"" + a + "\"";
}

bool FileExists(const std::string& path) {
    const DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

bool TdlgMain::RestartNeeded() const {
    return kxQueryForceRebootFlag() != 0 || (engine_ && engine_->lettersNoticeShown);
}

void TdlgMain::mnuApplyChangesClick() {
    if (!engine_ || !engine_->HasPendingOperations()) return;
    if (Services().MessageBox(GetString(kApplyCaption), GetString(kApplyNow), MsgButtons::yesNo, MsgIcon::question) ==
        MsgAnswer::yes)
        ApplyChanges();
}

bool TdlgMain::ApplyChanges() {
    commitFailed_ = false;
    if (!engine_) return false;
    if (!engine_->HasActivePartition(1) &&
        (!ui || ui->YesNo(kNoActiveCaption, kNoActive, 0, UI_ICON_QUESTION) != UI_ANSWER_OK))
        return false;
    if (engine_->CanCommitLive()) {
        CI_BATCH batch;
        batch.Apply();
        // The progress dialog has shown a failure already.
        commitFailed_ = bridge_->LastBatchResult() != 0;
    } else {
        const KXRESULT r = engine_->CommitChanges();
        if (r != 0 && r != 7) ShowError(r);
        commitFailed_ = r != 0;
    }
    // The model was read again from the disks, whatever the batch did.
    gCurPartition = 0;
    RefreshDisplay();
    return true;
}

void TdlgMain::mnuDiscardChangesClick() {
    if (!engine_) return;
    if (Services().MessageBox(GetString(kDiscardCaption), GetString(kDiscardNow), MsgButtons::yesNo,
                              MsgIcon::question) != MsgAnswer::yes)
        return;
    engine_->Clear();
    if (KXRESULT r = engine_->Load(1)) {
        // Nothing may be offered on a model that could not be read again.
        ShowError(r);
        terminated_ = true;
        close();
        return;
    }
    gCurPartition = 0;
    RefreshDisplay();
    CheckOnlyMenuItem(mnuDrives, gCurDisk);
}

void TdlgMain::ShowRepairDiskReminder() {
    if (engine_ && engine_->disksChanged)
        Services().MessageBox(GetString(kInformation), GetString(kRepairDisk), MsgButtons::ok, MsgIcon::information);
}

bool TdlgMain::FormCloseQuery() {
    if (enQueryInRebootProcess() || terminated_) return true;
    if (engine_ && engine_->HasPendingOperations()) {
        switch (Services().MessageBox(GetString(kConfirm), GetString(kChangesMade), MsgButtons::yesNoCancel,
                                      MsgIcon::question)) {
            case MsgAnswer::yes: {
                const bool restart = RestartNeeded();
                // A commit that failed keeps the window: the user has just
                // been shown why, and nothing is to be restarted for it.
                if (!ApplyChanges() || commitFailed_) return false;
                if (restart || RestartNeeded()) {
                    ShowRepairDiskReminder();
                    enReboot("");
                    return true;
                }
                break;
            }
            case MsgAnswer::no: break;
            default: return false;
        }
    }
    if (RestartNeeded()) {
        if (!ui || ui->OKCancel(kRestartCaption, kRestartForLetters, UI_ICON_WARNING) != UI_ANSWER_OK) return false;
        ShowRepairDiskReminder();
        enReboot("");
        return true;
    }
    ShowRepairDiskReminder();
    return true;
}

bool TdlgMain::ReadyToRunTool() {
    if (engine_ && engine_->HasPendingOperations()) {
        if (engine_->CanCommitLive()) {
            if (!ui || ui->OKCancel(kToolCaption, kToolApplyFirst, UI_ICON_QUESTION) != UI_ANSWER_OK) return false;
            if (!ApplyChanges()) return false;
        } else {
            if (ui) ui->MessageBox(kToolCaption, kToolLiveNot, UI_ICON_INFORMATION);
            return false;
        }
    }
    if (RestartNeeded()) {
        if (ui) ui->MessageBox(kToolCaption, kToolRestart, UI_ICON_INFORMATION);
        return false;
    }
    return true;
}

bool TdlgMain::LaunchProgram(const std::string& commandLine) {
    PROCESS_INFORMATION pi{};
    if (!StartCommandLine(commandLine, &pi)) return false;
    // Nobody waits for the tool: its handles are not kept.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

std::string TdlgMain::ToolPath(const char* relative) const { return programFolder_ + "\\" + relative; }

std::string TdlgMain::ExecutablePath() const { return programFolder_ + "\\" + programName_; }

bool TdlgMain::IsCorvexPresent() const { return FileExists(ToolPath("..\\utility\\nt\\corvexnt.exe")); }
bool TdlgMain::IsFennickPresent() const { return FileExists(ToolPath("..\\utility\\fennick32\\fennick.exe")); }
bool TdlgMain::IsRescueSetupPresent() const { return FileExists(ToolPath("..\\revivex\\setup.exe")); }

bool TdlgMain::IsLumbrelConfigPresent(std::string* program) const {
    HKEY key = HKEY_LOCAL_MACHINE;
    bool opened = true;
    for (const char* sub : {"Software", "Tolvane", "Lumbrel", "1.0", "UserInfo"}) {
        HKEY next = nullptr;
        const LONG e = RegOpenKeyExA(key, sub, 0, KEY_READ, &next);
        if (key != HKEY_LOCAL_MACHINE) RegCloseKey(key);
        if (e != ERROR_SUCCESS) {
            opened = false;
            break;
        }
        key = next;
    }
    if (!opened) return false;
    char value[260] = {};
    DWORD size = sizeof value - 1, type = 0;
    const LONG e = RegQueryValueExA(key, "ConfigExe", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(key);
    if (e != ERROR_SUCCESS || type != REG_SZ) return false;
    const std::string path(value);
    // The value names one program by its full path; nothing more may ride
    // along on the command line it goes into.
    if (path.size() < 3 || path[1] != ':' || path[2] != '\\' || path.find('"') != std::string::npos ||
        !FileExists(path))
        return false;
    if (program) *program = path;
    return true;
}

void TdlgMain::StartTool(const std::string& program, bool closeAfter) {
    const std::string line = Argument(ToolPath("..\\utility\\kxlaunch")) + " " + Argument(program) + " " +
                             Argument(ExecutablePath());
    if (LaunchProgram(line) && closeAfter) close();
}

void TdlgMain::mnuCorvexClick() {
    if (!ReadyToRunTool() || !IsCorvexPresent()) return;
    StartTool(ToolPath("..\\utility\\nt\\corvexnt.exe"), true);
}

void TdlgMain::mnuFennickClick() {
    if (!ReadyToRunTool() || !IsFennickPresent()) return;
    StartTool(ToolPath("..\\utility\\fennick32\\fennick.exe"), true);
}

void TdlgMain::mnuLMBRConfClick() {
    std::string program;
    if (!ReadyToRunTool() || !IsLumbrelConfigPresent(&program)) return;
    StartTool(program, true);
}

void TdlgMain::mnuCreateRescueDiskClick() {
    if (!ReadyToRunTool() || !IsRescueSetupPresent()) return;
    LaunchProgram(Argument(ToolPath("..\\revivex\\setup.exe")));
}

void TdlgMain::mnuScanDiskClick() {
    VPartition* p = holder_ ? holder_->SelectCurrentPartition() : nullptr;
    if (!p || !p->FS()) return;
    const char letter = p->FS()->GetDriveLetter();
    // Only a letter of the model goes into the line; a volume without one
    // cannot be named to the checker.
    if (letter < 'A' || letter > 'Z') return;
    HourGlass wait;
    char system[260] = {};
    GetSystemDirectoryA(system, sizeof system);
    const std::string line = std::string(system) + "\\cmd.exe /c chkdsk.exe " + letter + ": & pause";
    TdlgLaunchWait d(this, "CHKDSK", line);
    d.move(d.x(), 4000);
    if (d.Launched()) Services().RunModal(d);
}
