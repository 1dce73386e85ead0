// The boot-time program's bridge to the user: the boot screen is its only
// output and nobody is there to answer, so every question gets its first
// answer, progress and operation banners are printed, and errors are kept
// (at most 30) to be printed together at the end of the run.
#pragma once

#include "core/kxtypes.h"
#include "core/uibridge.h"

inline constexpr int BTTY_MAX_SAVED_ERRORS = 30;
inline constexpr int BTTY_STRING_COUNT = 1262;

// Ids of the program's own string table that its start-up and driver show.
inline constexpr int BTS_ABOUT_TO_EXECUTE = 96;       // "About to execute batchfile %s\n\n"
inline constexpr int BTS_ERROR_INITIALIZING = 99;     // "\r\nError initializing Ardentix, return code=%d\n"
inline constexpr int BTS_ERROR_EXECUTING = 100;       // "Error %d while executing Batch.\n\n"
inline constexpr int BTS_ERROR_IN_BTTYMAIN = 104;     // "Error %lu in BTTYMAIN."
inline constexpr int BTS_NOW_REBOOTING = 106;         // "Now Rebooting\n"
inline constexpr int BTS_WILL_NOW_REBOOT = 112;       // "Will now reboot. "
inline constexpr int BTS_ERROR_NUMBER = 116;          // "\n\nError %lu."
inline constexpr int BTS_REBOOTING_DOTS = 117;        // "\n\nRebooting ..."
inline constexpr int BTS_PREPARING = 119;             // "... Press any key to abort."
inline constexpr int BTS_CANNOT_READ_BATCH = 120;     // "Ardentix is unable to read the batch file. ..."
inline constexpr int BTS_MANUAL_REBOOT = 566;         // "Please manually reboot your computer."
inline constexpr int BTS_BOOT_BANNER = 598;           // "Ardentix 3.00 Boot-Time application for Windows NT\r\n"
inline constexpr int BTS_REBOOTING = 599;             // "Rebooting..."
inline constexpr int BTS_BOOT_COMPLETE = 600;         // "\r\nArdentix Boot-Time application ... complete.\r\n\r\n"
inline constexpr int BTS_CHECKING_BAD_SECTORS = 637;  // "Checking for bad sectors"
inline constexpr int BTS_CREATING_STRUCTURES = 646;   // "Creating structures"
inline constexpr int BTS_PRESS_ANY_KEY = 1113;        // "Press Any Key to Continue"

struct BTTY_SAVED_ERROR {
    int code;
    u32 severity;
    int argCount;  // 0 to 2
    u32 arg1;
    u32 arg2;
};

class BTTY_UIBRIDGE : public UIBRIDGE {
public:
    explicit BTTY_UIBRIDGE(PREFERENCES* prefs);
    ~BTTY_UIBRIDGE() override;

    int Progress(progress_info_tag* record, u32 status) override;
    int Operation(current_op_tag* record) override;
    int MessageBox(u32 captionId, u32 textId, u32 icon) override;
    int OKCancel(u32 captionId, u32 textId, u32 icon) override;
    int YesNo(u32 captionId, u32 textId, int defaultAnswer, u32 icon) override;
    int InitProgress(CIBASE* command) override;
    int DisplayError(int code, u32 severity, int argCount, u32 arg1, u32 arg2) override;
    int GetFixOption(int code, u32 severity, int argCount, u32 arg1, u32 arg2, u32* values,
                     u32 valueCount, u32* chosen) override;
    void DisplayFixedStatus(int code, int fixed) override;
    virtual const char* GetFSTypeString(u8 fsType);
    virtual const char* GetLogPriString(u32 partClass);

    // Both return the one shared format buffer: valid until the next call of
    // either. An id outside the table gives the empty text.
    const char* GetString(int id);
    const char* GetErrorString(int code);

    // Keeps an error for ShowErrors; past BTTY_MAX_SAVED_ERRORS it is dropped.
    int SaveErrors(int code, u32 severity, int argCount, u32 arg1, u32 arg2);
    // Prints one code with its text.
    int ShowError(int code);
    // Prints every saved error with its severity and formatted text.
    int ShowErrors();

    int GetSavedErrorCount() const { return savedCount_; }
    // Null outside 0 .. GetSavedErrorCount() - 1.
    const BTTY_SAVED_ERROR* GetSavedError(int index) const;

private:
    // Copies a text into the format buffer, cut to its length.
    const char* Buffered(const char* text);
    void PrintProgressLine(bool newLine, u32 stepPercent, u32 total);
    // Something else is shown now: the next progress line starts afresh.
    void EndProgressLine();

    char* formatBuffer_ = nullptr;
    u32 formatBufferLength_ = 0;
    int savedCount_ = 0;
    BTTY_SAVED_ERROR saved_[BTTY_MAX_SAVED_ERRORS] = {};

    // Which progress line is drawn: 0 none, 1..4 the bar of that level, 50
    // the step just finished, 105 a total-only line to start, 100 running.
    u8 curProgField_ = 0;
    char lastSubStr_[256] = "";
    // A progress line is the last thing on the screen: only it is rewritten.
    bool lineOpen_ = false;
    char partTypeName_[64] = "";
    char logPriName_[64] = "";
};

// Bytes as whole megabytes and tenths, rounded half up to the tenth.
void FormatMBValues(double bytes, u32* whole, u32* tenths);

// Entry id of the program's string table, without the shared buffer; the
// empty text outside the table.
const char* BttyStringText(int id);
// The program's text of an error code (the line-broken ones for the
// 80-column screen where it has one); the empty text outside the index.
const char* BttyErrorText(int code);
// The program's id of a step label the engine names with the windowed
// program's id; ids that are already the program's own come back unchanged.
int BttyLabelId(u32 engineTextId);
