// CMD.EXE of the simulated machine, for "/c" command lines of the built-in
// PAUSE and of CHKDSK, joined by "&". CHKDSK checks the volume of a drive
// letter with the engine's own check, reading only, and reports what it
// found. Nothing is ever handed to a host shell. What the console would
// show goes to standard output and to state/console.txt of the machine.
// Exit code: the last command's; 1 for a command line it cannot run.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/kxdisk.h"
#include "core/kxpart.h"
#include "core/uibridge.h"
#include "engine/enapi.h"
#include "model/errortable.h"
#include "model/textformat.h"

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

class Console {
public:
    // An unset or empty NTSIM_MACHINE falls back to the folder "machine" under the current
    // directory. The error_code overload keeps a failed create_directories from throwing; if the
    // transcript then cannot be opened, writes to it do nothing and standard output still gets the
    // text.
    Console() {
        const char* m = std::getenv("NTSIM_MACHINE");
        std::filesystem::path dir = std::filesystem::path(m && *m ? m : "machine") / "state";
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        transcript_.open(dir / "console.txt", std::ios::app);
    }
    // Both outputs are flushed at once, so a prompt without a line end, such as that of Pause,
    // shows before the program waits.
    void Write(const std::string& text) {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
        transcript_ << text;
        transcript_.flush();
    }

private:
    std::ofstream transcript_;
};

Console& Out() {
    static Console c;
    return c;
}

// Findings are listed, never fixed: the check reads only.
class CheckBridge : public UIBRIDGE {
public:
    // The argument count picks how the text is built: with none it is taken as it stands, not as a
    // format. Each call counts as one finding, which later decides Chkdsk's exit code.
    int DisplayError(int code, u32, int argCount, u32 arg1, u32 arg2) override {
        ++findings;
        const char* text = GetErrorString(code);
        std::string line = argCount >= 2 ? kxFormatText(text, {arg1, arg2})
                           : argCount == 1 ? kxFormatText(text, {arg1})
                                           : std::string(text);
        Out().Write(kxFormatText("  Error #%d: %s\n", {code, line.c_str()}));
        return 0;
    }
    // Goes through DisplayError, so an error that offers a fix is listed and counted like one that
    // does not. The answer is no fix, and chosen may be null.
    int GetFixOption(int code, u32 severity, int argCount, u32 arg1, u32 arg2, u32*, u32, u32* chosen) override {
        DisplayError(code, severity, argCount, arg1, arg2);
        if (chosen) *chosen = 0;
        return UI_FIX_NONE;
    }
    int Progress(progress_info_tag*, u32) override { return 0; }
    int Operation(current_op_tag*) override { return 0; }
    int YesNo(u32, u32, int, u32) override { return UI_ANSWER_CANCEL; }
    int OKCancel(u32, u32, u32) override { return UI_ANSWER_CANCEL; }
    int MessageBox(u32, u32, u32) override { return 0; }
    int findings = 0;
};

// Null means a kind that Chkdsk reports as one it cannot check.
const char* KindName(u8 kind) {
    switch (kind) {
        case FS_FAT: return "FAT";
        case FS_FAT32: return "FAT32";
        case FS_NTFS: return "NTFS";
        case FS_HPFS: return "HPFS";
        default: return nullptr;
    }
}

// Returns 0 with no findings, 2 with findings, 1 for a bad parameter, and 3 when the engine does
// not start, the letter is not found or the file system's kind is not listed in KindName.
int Chkdsk(const std::vector<std::string>& args) {
    // The sizes are tested before the characters are read. "c:" passes; "c:\", a missing drive or
    // a second argument does not.
    if (args.size() != 1 || args[0].size() != 2 || !std::isalpha(static_cast<unsigned char>(args[0][0])) ||
        args[0][1] != ':') {
        Out().Write("Invalid parameter.\n");
        return 1;
    }
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(args[0][0])));
    CheckBridge bridge;
    // The global ui points at a local object from here on, so every later return has to put the
    // old pointer back first.
    UIBRIDGE* before = ui;
    ui = &bridge;
    char program[] = "C:\\WINNT\\system32\\chkdsk.exe";
    char* argv[] = {program, nullptr};
    u32 out = 0;
    int status = 3;
    if (KXRESULT r = enStartEngine(EN_START_ARGLIST, nullptr, 1, argv, &out)) {
        Out().Write(kxFormatText("Cannot open the disks: error #%lu.\n", {r}));
        ui = before;
        return status;
    }
    disk_info_tag* disks = nullptr;
    partition_info_tag* found = nullptr;
    // Both loops end at the first partition with the letter, so found is the first match in list
    // order.
    if (enGetDiskInfo(&disks) == 0)
        for (disk_info_tag* d = disks; d && !found; d = d->next)
            for (partition_info_tag* p = d->firstPi; p && !found; p = p->next)
                if (std::toupper(static_cast<unsigned char>(p->driveLetter)) == letter) found = p;
    const char* kind = found ? KindName(found->fsKind) : nullptr;
    if (!found) {
        Out().Write(kxFormatText("The drive %c: does not exist.\n", {letter}));
    } else if (!kind) {
        Out().Write(kxFormatText("The type of the file system on %c: cannot be checked.\n", {letter}));
    } else {
        Out().Write(kxFormatText("The type of the file system is %s.\nChecking %c: (%lu sectors) ...\n",
                                 {kind, letter, found->sectorCount}));
        const KXRESULT r = kxCheckFs(found, nullptr, 1);
        // A result other than 0 or 7 that came without a listed error is listed here itself. That
        // raises findings to 1, so the test below gives status 2 instead of reporting no problems.
        if (r != 0 && r != 7 && bridge.findings == 0) bridge.DisplayError(static_cast<int>(r), 96, 0, 0, 0);
        if (bridge.findings == 0) {
            Out().Write("No problems were found on the file system.\n");
            status = 0;
        } else {
            Out().Write(kxFormatText("%d problem(s) found; nothing was changed. Run a check with fixes to repair "
                                     "them.\n",
                                     {bridge.findings}));
            status = 2;
        }
    }
    // The engine is stopped while ui still points at the live bridge; only then is the old one
    // restored.
    enStopEngine();
    ui = before;
    return status;
}

int Pause() {
    Out().Write("Press any key to continue . . . ");
    // Without a terminal (a test, a run in the background) nobody answers.
    if (isatty(STDIN_FILENO)) std::getchar();
    Out().Write("\n");
    return 0;
}

// Needs at least one word, which main ensures by skipping empty commands.
int Run(const std::vector<std::string>& words) {
    std::string name = lower(words[0]);
    // "CHKDSK.EXE" becomes "chkdsk"; a bare ".exe" is kept, since more than four characters are
    // needed.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
    const std::vector<std::string> args(words.begin() + 1, words.end());
    if (name == "chkdsk") return Chkdsk(args);
    if (name == "pause" && args.empty()) return Pause();
    Out().Write("'" + words[0] + "' is not recognized as an internal or external command,\noperable program or batch "
                "file.\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The count is tested first, so argv[1] is read only when it exists.
    if (argc < 3 || lower(argv[1]) != "/c") {
        Out().Write("This command interpreter runs only \"/c\" command lines.\n");
        return 1;
    }
    int status = 0;
    std::vector<std::string> words;
    // Runs one step past the last word, so the last command is started by the same branch as one
    // ended by "&". For "/c chkdsk c: & pause" argc is 6: chkdsk runs at i = 4, pause at i = 6,
    // and the status is that of pause. Testing i == argc first keeps the null argv[argc] out of
    // the std::string. Only an "&" that is an argument of its own separates commands.
    for (int i = 2; i <= argc; ++i) {
        if (i == argc || std::string(argv[i]) == "&") {
            if (!words.empty()) status = Run(words);
            words.clear();
            continue;
        }
        words.push_back(argv[i]);
    }
    return status;
}
