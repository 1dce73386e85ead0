// One boot-time run: skip a batch file already processed, give the user five
// seconds to abort, start the engine, take the options, read and run the
// batch file, rebuild the disk registry, report errors and restart when the
// run needs it.
#pragma once

#include <cstddef>

#include "core/kxfile.h"
#include "core/prefs.h"

class BTTY_UIBRIDGE;

// An option value of up to 255 characters and its terminator.
inline constexpr std::size_t BTTY_NAME_SIZE = 256;
// The batch file's first line: up to 1023 characters and the terminator.
inline constexpr std::size_t BTTY_LINE_SIZE = 1024;

inline constexpr KXRESULT KX_ERR_PARAMETER_PREFIX = 955;  // no "/" or "-", or no BAT=
inline constexpr KXRESULT KX_ERR_PARAMETER_UNKNOWN = 956;
inline constexpr KXRESULT KX_ERR_LOG_FILE_OPEN = 957;
inline constexpr KXRESULT KX_ERR_PATH_INVALID = 984;  // an option value too long for its field

class BTTYMain {
public:
    BTTYMain() = default;
    ~BTTYMain();
    BTTYMain(const BTTYMain&) = delete;
    BTTYMain& operator=(const BTTYMain&) = delete;

    // 0 go on, 7 stop quietly, else an error.
    KXRESULT Init(int argc, char** argv);
    // 0, 3, 955, 956, 957, or 984 for a value over 255 characters.
    KXRESULT ParseCmdLine(int argc, char** argv);
    // The options alone, without the log file: what ParseCmdLine answers
    // before it opens that file.
    KXRESULT ParseOptions(int argc, char** argv);
    // Copies up to a blank, "/", "-" or the end; false (destination empty)
    // when that is more than BTTY_NAME_SIZE - 1 characters.
    static bool CopyArgFileName(const char* source, char* destination);
    KXRESULT Execute();

    char batchFileName[BTTY_NAME_SIZE] = {};
    char logFileName[BTTY_NAME_SIZE] = {};
    char prefsName[BTTY_NAME_SIZE] = {};
    char debugFileName[BTTY_NAME_SIZE] = {};
    KXSTREAM* logFile = nullptr;
};

extern BTTYMain* BTTY;
extern PREFERENCES* prefs;

namespace ardboot {
// The run's driver: 0 after a run, -1 when BTTYMain cannot be made.
int main(int argc, char** argv);
}  // namespace ardboot

// Whether the batch file's first line is the processed tag. `rest`, when
// given, holds BTTY_LINE_SIZE and receives the text behind the tag. 0, 602
// (no name), 301 (cannot be opened), 304 (the line does not end with CR LF,
// or is longer than BTTY_LINE_SIZE - 1), or a read error.
KXRESULT IsBatchFileTagged(int* tagged, char* rest);

void PressAnyKeyPrompt();

// "--help", "/?" and their like.
bool IsHelpRequest(const char* arg);
// The options and what the program is, on the screen.
void PrintUsage();

// The bridge of the run (ui as the boot-time bridge), or null.
BTTY_UIBRIDGE* BttyBridge();
