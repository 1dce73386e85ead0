// The fixer's run: letters, patterns, the log, progress, scan and apply.
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>

#include "core/kxdebug.h"
#include "core/kxfile.h"
#include "core/progress.h"
#include "core/restart.h"
#include "core/uibridge.h"
#include "engine/batchdir.h"
#include "engine/letterfix.h"
#include "win32/win32.h"

namespace {

constexpr char kPatternFile[] = "KXMAP.DAT";
constexpr const char* kDefaultPatterns[] = {"*.LNK", "*.GRP", "*.INI", "*.REG", "*.STF", "*.INF",
                                            "*.BAT", "*.PIF", "*.CFG", "*.BIF", "WPUS.DTT", "*.SYS"};
// Characters of a pattern line that are looked at; the rest of a longer line is dropped, not taken
// as another line.
constexpr u32 kPatternLine = 299;

}  // namespace

ChangeApp::ChangeApp(const char* programFolder) {
    ReadPatternFile(programFolder);
    char root[4] = "A:\\";
    for (int i = 0; i < 26; ++i) {
        root[0] = static_cast<char>('A' + i);
        driveType[i] = GetDriveTypeA(root);
        include[i] = 1;
        if (driveType[i] == DRIVE_CDROM && cdromLetter == ' ') cdromLetter = root[0];
        if (driveType[i] == DRIVE_FIXED) fixedDrives += root[0];
    }
    // The log lives beside the program, wherever the run was started from.
    logPath = std::string(programFolder ? programFolder : "") + "CorvexLog .txt";
}

ChangeApp::~ChangeApp() {
    list.Clear();
    if (log) kxFileClose(log);
}

// Starts over for another letter: the items found for the previous one are deleted and its log is
// closed. A null or empty text gives the letter ' ', which the search and the apply step take as
// no letter, and then no log is opened.
void ChangeApp::SetOldLetter(const char* text) {
    list.Clear();
    oldText = text ? text : "";
    oldLetter = oldText.empty() ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(oldText[0])));
    oldUpper = LetterFixUpper(oldText);
    if (log) kxFileClose(log);
    log = nullptr;
    if (oldLetter != ' ') {
        // The fifth character from the end stands just before ".txt": at first the blank in
        // "CorvexLog .txt", later the previous letter. For C the name becomes "CorvexLogC.txt", so
        // each letter has its own log.
        logPath[logPath.size() - 5] = oldLetter;
        log = kxFileOpen(logPath.c_str(), "w");
        if (!log) dprintf("\nChangeApp: the log %s cannot be made", logPath.c_str());
    }
}

void ChangeApp::SetNewLetter(const char* text) { newText = text ? text : ""; }

void ChangeApp::ReadPatternFile(const char* programFolder) {
    patterns.clear();
    const std::string path = std::string(programFolder ? programFolder : "") + kPatternFile;
    KXSTREAM* f = kxFileOpen(path.c_str(), "r");
    if (!f) {
        patterns.assign(std::begin(kDefaultPatterns), std::end(kDefaultPatterns));
        return;
    }
    std::string text;
    char buf[512];
    for (u32 n; (n = kxFileRead(f, buf, sizeof buf)) > 0;) text.append(buf, n);
    kxFileClose(f);
    // The text is cut at '\n'; a '\r' before it counts as white space below. Reading ends at the
    // last line or at LF_MAX_PATTERNS patterns, whichever comes first.
    for (std::size_t at = 0; at < text.size() && patterns.size() < LF_MAX_PATTERNS;) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, std::min<std::size_t>(end - at, kPatternLine));
        at = end + 1;
        std::size_t p = line.find_first_not_of(" \t\r");
        if (p == std::string::npos || line.compare(p, 2, "//") == 0) continue;
        // Only the first word of a line is the pattern: "  *.ini  settings" gives "*.INI". Upper
        // case is needed because names are compared in upper case.
        std::size_t q = line.find_first_of(" \t\r", p);
        if (q == std::string::npos) q = line.size();
        patterns.push_back(LetterFixUpper(line.substr(p, std::min<std::size_t>(q - p, LF_PATTERN_LEN))));
    }
}

bool ChangeApp::MatchesPattern(const std::string& upperName) const {
    return LetterFixPatternMatches(patterns, upperName);
}

void ChangeApp::Log(const char* format, ...) {
    if (!log) return;
    char line[2048];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had, so a message of 3000 characters
    // is written as the 2047 that fit, without the closing NUL.
    if (n > 0) kxFileWrite(log, line, static_cast<u32>(std::min(n, static_cast<int>(sizeof line) - 1)));
}

// Passes progress on only when the percent or the phase has changed, so a walk over thousands of
// entries does not call the interface for each one. A nonzero answer from it sets stop, which the
// file walk and the apply loop check between entries.
void ChangeApp::Progress(u32 percent, u32 status) {
    if (static_cast<int>(percent) == lastPercent && status == lastStatus) return;
    lastPercent = static_cast<int>(percent);
    lastStatus = status;
    progress_info_tag record{};
    record.overall = static_cast<u8>(std::min<u32>(percent, 100));
    if (ui && ui->Progress(&record, status) != 0) stop = true;
}

// Clears a stop left by an earlier run, then fills the list from files and registry. The outcome
// is kept in scanCancelled for ApplyChanges.
void ChangeApp::Scan() {
    stop = false;
    std::fputs("ScanFiles\n", stdout);
    ScanFiles();
    std::fputs("ScanRegistry\n", stdout);
    ScanRegistry();
    scanCancelled = stop;
}

void ChangeApp::ApplyChanges() {
    // What a cancelled search found is not what the user asked to change.
    if (scanCancelled) {
        Log("Search cancelled: nothing changed.\n");
        return;
    }
    list.ApplyChanges(this, oldText.c_str(), newText.c_str());
}

void CreateChangeApp(ChangeApp** out, const char* programFolder, const char* oldText, const char* newText) {
    *out = new (std::nothrow) ChangeApp(programFolder);
    // Allocation is nothrow, so the caller must check the pointer for null.
    if (!*out) return;
    (*out)->SetOldLetter(oldText);
    (*out)->SetNewLetter(newText);
}

// Runs the whole fix for one pair of letters: search, then change. The app is owned here, so its
// list and log are released on every return.
KXRESULT enFixLetterReferences(char oldLetter, char newLetter) {
    dprintf("\nenFixLetterReferences (%c -> %c) ...", oldLetter, newLetter);
    char folder[KX_MAX_PATH] = {};
    kxGetLaunchPath(folder, sizeof folder);
    const char oldText[2] = {oldLetter, '\0'}, newText[2] = {newLetter, '\0'};
    ChangeApp* app = nullptr;
    CreateChangeApp(&app, folder, oldText, newText);
    std::unique_ptr<ChangeApp> owned(app);
    if (!app) return KX_ERR_NO_MEMORY;
    PROGRESS* scope = PROGRESS::Current();
    if (scope) scope->SetRange(0, 90);
    app->Scan();
    // ApplyChanges counts its percent afresh from its first item, hence a range of its own after
    // the search's.
    if (scope) scope->SetRange(91, 99);
    app->ApplyChanges();
    // Covers a cancel in either phase. One that comes during the changes ends the loop but does
    // not undo the items already changed.
    const KXRESULT r = app->Stopped() ? KX_ERR_CANCELLED : KX_OK;
    dprintf("\nenFixLetterReferences complete (kxRet == %lu)", static_cast<unsigned long>(r));
    return r;
}
